// SPDX-License-Identifier: MIT
// The value walker: the one walk of the binary form's grammar, over a TValueDecoder
// (vcl/value_decoder.h), handing what it decodes to a TValueVisitor.
//
// Whatever walks whole values or objects walks them here: skipping a value the form reader
// does not read (TValueDecoder::SkipValue), the binary form's conversion to text
// (vcl/form_text.h), and any tool that lists what a stream holds; the text form's parser hands
// what it parses to a visitor too, the form writer's TValueEncoder (vcl/writer.h), so both
// directions of the conversion meet at this one interface. The walker decides the
// grammar (what follows what, where a list ends, how deep things may nest); the visitor decides
// what to do with each piece. The form reader's policy (TReader) reads objects and typed
// property values itself, because what it reads depends on the component it made, and calls on
// the walker only for values it skips.
//
// Grammar: an object is its header (TObjectHeader), name and value pairs up to a null tag, then
// child objects up to a null tag. A value is an integer (any width), False, True or nil, an
// identifier, a byte string, a wide string, binary data, a set, a list of values up to a null
// tag, or a collection: items up to a null tag, each an optional integer (its order) and name
// and value pairs up to a null tag. Any other tag is refused ("vaExtended values are not
// supported"). Objects nest at most TValueDecoder::kMaxNesting deep, and values as deep counted
// from the object that holds them (lists and collection items one level each); deeper is
// refused with EReadError, not recursed into. Any error of the decoder or the visitor ends the
// walk with the exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vcl/value_decoder.h"

namespace vcl {

// What the walker found, in stream order. Every function does nothing unless overridden, so a
// visitor names only what it uses. Offsets (at) are those of the piece's first byte: an
// identifier's or a set's tag, a property name's length byte.
class TValueVisitor {
 public:
  TValueVisitor() = default;
  TValueVisitor(const TValueVisitor&) = delete;
  TValueVisitor& operator=(const TValueVisitor&) = delete;
  virtual ~TValueVisitor() = default;

  // An object: its header, then its properties, their end, its children (objects again), then
  // its end.
  virtual void BeginObject(const TObjectHeader& /*header*/) {}
  virtual void EndProperties() {}
  virtual void EndObject() {}
  // A property's name, in an object or a collection item; its value follows.
  virtual void Property(std::string_view /*name*/, std::size_t /*at*/) {}

  virtual void Integer(std::int64_t /*value*/) {}
  // vaFalse, vaTrue or vaNil.
  virtual void Literal(TValueType /*value*/) {}
  virtual void Ident(std::string_view /*ident*/, std::size_t /*at*/) {}
  // vaString, vaLString and vaUTF8String: the bytes.
  virtual void String(std::string_view /*bytes*/) {}
  // vaWString and vaUString: the UTF-16 code units.
  virtual void WideString(std::u16string_view /*units*/) {}
  virtual void Binary(std::span<const std::uint8_t> /*data*/) {}
  virtual void Set(std::span<const std::string> /*elements*/, std::size_t /*at*/) {}
  virtual void BeginList() {}
  virtual void EndList() {}
  virtual void BeginCollection() {}
  // An item of a collection, with its order when the stream gives one; its properties follow.
  virtual void BeginItem(std::optional<std::int64_t> /*order*/) {}
  virtual void EndItem() {}
  virtual void EndCollection() {}
};

// One value at the decoder's position, nested depth levels already (see the introduction).
void WalkValue(TValueDecoder& decoder, TValueVisitor& visitor, int depth = 0);
// One object at the decoder's position, with its properties and children.
void WalkObject(TValueDecoder& decoder, TValueVisitor& visitor, int depth = 0);
// A whole form stream: the signature, the root object and nothing after it.
void WalkForm(TValueDecoder& decoder, TValueVisitor& visitor);

}  // namespace vcl
