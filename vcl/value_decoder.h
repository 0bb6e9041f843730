// SPDX-License-Identifier: MIT
// TValueDecoder: decodes the tags and values of a binary form stream (vcl/filer.h), one at a
// time, from a buffer it never reads past.
//
// The decoder knows the stream's encoding and nothing of components: what a value means to a
// property is the form reader's policy (TReader, vcl/reader.h, which reads through a decoder),
// and how a whole value or object is walked is the value walker's (vcl/value_walker.h). Each
// Read function reads one thing at the current position and moves past it; one that finds a
// tag it does not accept throws EReadError and stays at that tag, so the error's offset names
// the value found. Every read checks the buffer's end first: a truncated or malformed stream
// throws EReadError ("... at offset N"), never reads outside the buffer. A decoder reads one
// buffer on one thread; the buffer must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vcl/filer.h"

namespace vcl {

// The tags of integer values, and of string values (byte strings and wide strings).
bool IsIntegerValue(TValueType value);
bool IsStringValue(TValueType value);

// What a stream says about one object before its properties.
struct TObjectHeader {
  std::size_t At = 0;         // the offset of the flags prefix, or of the class name without one
  bool Prefixed = false;      // whether a flags prefix (0xF0 | flags) is there
  std::uint8_t Flags = 0;     // TFilerFlag bits of the prefix
  std::int64_t ChildPos = 0;  // with ffChildPos
  std::size_t ClassNameAt = 0;
  std::string ClassName;
  std::size_t NameAt = 0;
  std::string Name;
};

class TValueDecoder {
 public:
  // How deep objects and values may nest; deeper is refused rather than recursed into.
  static constexpr int kMaxNesting = 64;

  explicit TValueDecoder(std::span<const std::uint8_t> stream);

  std::size_t Position() const { return FPos; }
  std::size_t Size() const { return FData.size(); }
  bool AtEnd() const { return FPos >= FData.size(); }

  // EReadError: what, at the current offset, or at offset at.
  [[noreturn]] void Error(const std::string& what) const;
  [[noreturn]] static void ErrorAt(std::size_t at, const std::string& what);
  // The tag's name ("vaInt8"), or "value tag N" for a byte that is no tag.
  static std::string ValueTypeName(TValueType type);

  // The signature "TPF0".
  void ReadSignature();
  // The optional object prefix: flags (TFilerFlag) and, with ffChildPos, the position.
  void ReadPrefix(std::uint8_t& flags, std::int64_t& childPos);
  // The prefix, the class name and the object name.
  TObjectHeader ReadObjectHeader();

  // The next tag, not moved past; EReadError at the end of the stream.
  TValueType NextValue() const;
  TValueType ReadValue();
  bool EndOfList() const { return NextValue() == TValueType::vaNull; }
  void ReadListBegin();
  void ReadListEnd();
  // Reads the tag and fails, naming what was expected, unless it is want.
  void ExpectValue(TValueType want, const char* what);

  bool ReadBoolean();
  // vaInt8, vaInt16, vaInt32.
  std::int32_t ReadInteger();
  // Any integer tag.
  std::int64_t ReadInt64();
  // vaString, vaLString, vaUTF8String; vaWString and vaUString as UTF-8.
  std::string ReadString();
  // vaWString and vaUString as UTF-16 code units; the byte strings widened one byte a unit.
  std::u16string ReadWideString();
  // vaIdent; vaFalse, vaTrue, vaNil and vaNull as "False", "True", "nil", "Null".
  std::string ReadIdent();
  TBytes ReadBinary();
  // The element names of a vaSet.
  std::vector<std::string> ReadSet();
  // A short string: a length byte and that many bytes.
  std::string ReadStr();
  // Skips one value of any supported kind (vcl/value_walker.h walks it).
  void SkipValue();

  // Raw little-endian reads.
  std::uint8_t ReadByte();
  std::uint32_t ReadUInt32();
  std::span<const std::uint8_t> ReadBytes(std::size_t count);

 private:
  bool AtPrefix() const;

  std::span<const std::uint8_t> FData;
  std::size_t FPos = 0;
};

}  // namespace vcl
