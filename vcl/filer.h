// SPDX-License-Identifier: MIT
// What the form reader and writer share: the value tags of the binary form stream, the filer
// errors, and TFiler, through which a component declares data it streams besides its published
// properties.
//
// The binary form stream: the signature "TPF0", then one object. An object is an optional flags
// byte (0xF0 | flags, followed by an integer value when ffChildPos is set), its class name and
// its object name as short strings (a length byte and that many bytes), its properties, a null
// tag, its child objects, and a null tag. A property is its name as a short string followed by
// one value: a tag byte and the tag's payload. Integers are little-endian and written in the
// smallest tag that holds them. A form file may also carry the stream inside a resource header
// (0xFF, the resource type 10 as a 16-bit word, the upper-case resource name ending in a 0 byte,
// the flags word 0x1030 and the stream's 32-bit size), as the framework's resource form files do.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vcl {

class TComponent;
class TReader;
class TWriter;

using TBytes = std::vector<std::uint8_t>;

// Base of the errors of reading, writing and converting forms.
class EFilerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A malformed or truncated stream, or a value a property refuses.
class EReadError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
// A component the writer cannot express (an event bound to no published method of the root).
class EWriteError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
// A stream that names a class the class registry does not know.
class EClassNotFound : public EFilerError {
 public:
  using EFilerError::EFilerError;
};
// Malformed text form.
class EParserError : public EFilerError {
 public:
  using EFilerError::EFilerError;
};

enum class TValueType : std::uint8_t {
  vaNull = 0,  // end of a list, of properties, of children
  vaList = 1,  // values up to vaNull
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,  // 80-bit float
  vaString = 6,    // short string: length byte, bytes
  vaIdent = 7,     // short string
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,   // 32-bit size, bytes
  vaSet = 11,      // short strings up to an empty one
  vaLString = 12,  // 32-bit length, bytes
  vaNil = 13,
  vaCollection = 14,  // items, each [order integer] vaList properties vaNull; then vaNull
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,  // 32-bit count, UTF-16LE code units
  vaInt64 = 19,
  vaUTF8String = 20,  // 32-bit length, UTF-8 bytes
  vaUString = 21,     // 32-bit count, UTF-16LE code units
};

// Object flags of the optional 0xF0 prefix.
enum TFilerFlag : std::uint8_t { ffInherited = 1, ffChildPos = 2, ffInline = 4 };

inline constexpr std::uint8_t kFilerSignature[4] = {'T', 'P', 'F', '0'};

// Declares data streamed besides published properties, from TComponent::DefineProperties. The
// reader calls readData when the stream holds a property of that name; the writer writes the
// name and calls writeData when hasData is true. Both run on the reading or writing thread.
class TFiler {
 public:
  using TReaderProc = std::function<void(TReader&)>;
  using TWriterProc = std::function<void(TWriter&)>;
  using TBinaryReadProc = std::function<void(std::span<const std::uint8_t>)>;
  using TBinaryWriteProc = std::function<TBytes()>;

  TFiler() = default;
  TFiler(const TFiler&) = delete;
  TFiler& operator=(const TFiler&) = delete;
  virtual ~TFiler() = default;

  virtual void DefineProperty(std::string_view name, const TReaderProc& readData,
                              const TWriterProc& writeData, bool hasData) = 0;
  // The same for a value kept as vaBinary data.
  virtual void DefineBinaryProperty(std::string_view name, const TBinaryReadProc& readData,
                                    const TBinaryWriteProc& writeData, bool hasData) = 0;

  // The root of the form being read or written.
  virtual TComponent* Root() const = 0;
};

}  // namespace vcl
