// SPDX-License-Identifier: MIT
// TReader: reads a binary form stream (vcl/filer.h) into components.
//
// ReadRootComponent reads a whole form. The root object's class is created through the class
// registry, unless the caller passes a root of its own (a form instance), whose properties the
// stream then sets whatever class name the stream gives. Each child object is created through
// the class registry, owned by the root, and named from the stream; an object flagged inherited
// names a component the root already owns. Properties are applied as they come: each value is
// handed at once to the property's writer, so a writer's effects happen in stream order, while
// the form loads. An event property's value is a method name, resolved against the methods the
// root's class publishes (bound to the root), or else through OnFindMethod. Names the class
// does not publish are offered to the component's DefineProperties. Once everything is read,
// csReading is cleared and Loaded runs on every component read, root first, in stream order.
//
// Errors: a malformed or truncated stream, an unknown class, a property the class does not have,
// a value of the wrong kind or range, an unknown method, or an invalid or duplicate name throws
// EReadError (EClassNotFound for a class) naming the object, the property and the stream
// offset. Nothing read is kept then: every component the reader created is destroyed (a root
// passed in survives, with what its own properties were set to so far). The reader never reads
// outside its stream and refuses nesting deeper than kMaxNesting.
//
// The value primitives (ReadInteger, ReadString, ...) are the value decoder's
// (vcl/value_decoder.h): a reader is the object-reading policy over a decoder of its stream, and
// a DefineProperties reader reads its values through it; each reads one value and throws
// EReadError when the next value is not of a kind it accepts. A reader reads one stream on one
// thread; the stream must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/filer.h"
#include "vcl/method_pointer.h"
#include "vcl/value_decoder.h"

namespace vcl {

struct TTypeInfo;
class TPropInfo;

class TReader final : public TFiler, public TValueDecoder {
 public:
  // Finds a method the root does not publish: sets method and returns true, or returns false.
  using TFindMethodEvent =
      std::function<bool(std::string_view name, const TTypeInfo& type, TMethod& method)>;

  explicit TReader(std::span<const std::uint8_t> stream);

  // Reads a form stream, signature first, which must end with the root object. Returns root, or
  // the root it created (owned by the caller).
  TComponent* ReadRootComponent(TComponent* root);

  TFindMethodEvent OnFindMethod;

  // --- TFiler ---------------------------------------------------------------------------------
  void DefineProperty(std::string_view name, const TReaderProc& readData,
                      const TWriterProc& writeData, bool hasData) override;
  void DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData,
                            const TBinaryWriteProc& writeData, bool hasData) override;
  TComponent* Root() const override { return FRoot; }

 private:
  void ReadComponent(int depth);
  // Names c; a refused name is an error at offset at naming the object by path (the root when
  // path is null).
  void NameComponent(TComponent& c, const std::string& name, std::size_t at,
                     const std::string* path);
  // Marks c as being read and reads its properties and children.
  void ReadObjectBody(TComponent& c, const std::string& path, int depth);
  void ReadProperties(TComponent& instance, const std::string& path);
  void ReadProperty(TComponent& instance);
  void ReadPropValue(TComponent& instance, const TPropInfo& prop);
  TMethod FindMethod(const std::string& name, const TTypeInfo& type);

  TComponent* FRoot = nullptr;
  std::vector<TComponent*> FLoaded;   // root first, then in stream order
  std::vector<TComponent*> FCreated;  // what to destroy when reading fails
  std::string FPropName;              // the property DefineProperty is asked about
  bool FPropFound = false;
};

}  // namespace vcl
