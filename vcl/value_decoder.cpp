// SPDX-License-Identifier: MIT
#include "vcl/value_decoder.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "vcl/text_utils.h"
#include "vcl/value_walker.h"

namespace vcl {
namespace {

// Decodes a binary component stream from a byte span, with FPos as the one cursor the readers
// share. Most values are a tag byte followed by a payload; names in object headers and sets are
// bare length-prefixed strings. Payload reads go through ReadByte and ReadBytes, which check the
// bounds before moving the cursor. Failures throw EReadError with an offset, and a reader that
// meets the wrong tag first steps back so that the offset is the tag's.
constexpr std::uint8_t kPrefixMask = 0xF0;
constexpr std::uint8_t kFlagsMask = 0x0F;

// ValueTypeName indexes this table with the tag's number, so the order must follow the values of
// TValueType.
constexpr std::string_view kValueTypeNames[] = {
    "vaNull",    "vaList",  "vaInt8",       "vaInt16",  "vaInt32",    "vaExtended",
    "vaString",  "vaIdent", "vaFalse",      "vaTrue",   "vaBinary",   "vaSet",
    "vaLString", "vaNil",   "vaCollection", "vaSingle", "vaCurrency", "vaDate",
    "vaWString", "vaInt64", "vaUTF8String", "vaUString"};

}  // namespace

bool IsIntegerValue(TValueType v) {
  return v == TValueType::vaInt8 || v == TValueType::vaInt16 || v == TValueType::vaInt32 ||
         v == TValueType::vaInt64;
}

bool IsStringValue(TValueType v) {
  return v == TValueType::vaString || v == TValueType::vaLString || v == TValueType::vaUTF8String ||
         v == TValueType::vaWString || v == TValueType::vaUString;
}

// Holds a view only: the bytes must outlive the decoder and the spans ReadBytes returns.
TValueDecoder::TValueDecoder(std::span<const std::uint8_t> stream) : FData(stream) {}

void TValueDecoder::Error(const std::string& what) const {
  ErrorAt(FPos, what);
}

// Throws unconditionally. Readers that return a value end in an Error call and rely on it not
// coming back.
void TValueDecoder::ErrorAt(std::size_t at, const std::string& what) {
  throw EReadError(what + " at offset " + std::to_string(at));
}

std::string TValueDecoder::ValueTypeName(TValueType type) {
  auto index = static_cast<std::size_t>(type);
  if (index < std::size(kValueTypeNames)) return std::string(kValueTypeNames[index]);
  return "value tag " + std::to_string(index);
}

std::uint8_t TValueDecoder::ReadByte() {
  if (FPos >= FData.size()) Error("Unexpected end of stream");
  return FData[FPos++];
}

std::span<const std::uint8_t> TValueDecoder::ReadBytes(std::size_t count) {
  // Compares with what is left instead of adding to FPos, since a huge count could wrap the sum.
  // This relies on FPos not exceeding the size.
  if (count > FData.size() - FPos) Error("Unexpected end of stream");
  auto bytes = FData.subspan(FPos, count);
  FPos += count;
  return bytes;
}

std::uint32_t TValueDecoder::ReadUInt32() {
  auto b = ReadBytes(4);
  // Low byte first. The bytes are widened before shifting, as a top byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void TValueDecoder::ReadSignature() {
  auto sig = ReadBytes(sizeof kFilerSignature);
  if (!std::equal(sig.begin(), sig.end(), std::begin(kFilerSignature))) {
    // Back to the start of the signature, so that the error names where it should have been.
    FPos -= sizeof kFilerSignature;
    Error("Invalid stream format: no TPF0 signature");
  }
}

// The prefix is optional: without one, both results are 0 and nothing is consumed. A byte of 0xF2
// gives flags 2, and a child position, when flagged, follows as an ordinary tagged integer.
void TValueDecoder::ReadPrefix(std::uint8_t& flags, std::int64_t& childPos) {
  flags = 0;
  childPos = 0;
  if (AtPrefix()) {
    flags = ReadByte() & kFlagsMask;
    if ((flags & ffChildPos) != 0) childPos = ReadInt64();
  }
}

bool TValueDecoder::AtPrefix() const {
  // The prefix stands where a class name's length byte would otherwise be, so a byte from 0xF0 up
  // is read as a prefix, not as a length.
  return FPos < FData.size() && (FData[FPos] & kPrefixMask) == kPrefixMask;
}

// Looks without consuming. The byte may match no known tag, which the callers' default branches
// and ValueTypeName cope with.
TValueType TValueDecoder::NextValue() const {
  if (FPos >= FData.size()) Error("Unexpected end of stream");
  return static_cast<TValueType>(FData[FPos]);
}

TValueType TValueDecoder::ReadValue() {
  return static_cast<TValueType>(ReadByte());
}

void TValueDecoder::ExpectValue(TValueType want, const char* what) {
  TValueType v = ReadValue();
  if (v != want) {
    --FPos;  // the error names the offset of the value found
    Error(std::string(what) + " expected, found " + ValueTypeName(v));
  }
}

void TValueDecoder::ReadListBegin() {
  ExpectValue(TValueType::vaList, "A list");
}

void TValueDecoder::ReadListEnd() {
  // The tag that ReadIdent reads as "Null" serves here as the list terminator.
  ExpectValue(TValueType::vaNull, "End of list");
}

bool TValueDecoder::ReadBoolean() {
  TValueType v = ReadValue();
  if (v == TValueType::vaTrue) return true;
  if (v == TValueType::vaFalse) return false;
  --FPos;
  Error("A Boolean expected, found " + ValueTypeName(v));
}

std::int32_t TValueDecoder::ReadInteger() {
  TValueType v = NextValue();
  // Decided by the tag, not the number: a vaInt64 holding 5 is refused too. Peeking leaves FPos on
  // the tag for the error message.
  if (v == TValueType::vaInt64) Error("An integer of at most 32 bits expected, found vaInt64");
  return static_cast<std::int32_t>(ReadInt64());
}

std::int64_t TValueDecoder::ReadInt64() {
  TValueType v = ReadValue();
  switch (v) {
    case TValueType::vaInt8:
      // The signed cast extends the sign, so the byte 0xFF reads as -1.
      return static_cast<std::int8_t>(ReadByte());
    case TValueType::vaInt16: {
      auto b = ReadBytes(2);
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8)));
    }
    case TValueType::vaInt32:
      return static_cast<std::int32_t>(ReadUInt32());
    case TValueType::vaInt64: {
      // The low half is stored first; two separate statements fix the order of the reads.
      std::uint64_t lo = ReadUInt32();
      std::uint64_t hi = ReadUInt32();
      return static_cast<std::int64_t>(lo | (hi << 32));
    }
    default:
      --FPos;
      Error("An integer expected, found " + ValueTypeName(v));
  }
}

// An untagged string of at most 255 bytes behind a length byte. Callers have already consumed the
// tag, if there is one.
std::string TValueDecoder::ReadStr() {
  std::uint8_t length = ReadByte();
  auto bytes = ReadBytes(length);
  return std::string(bytes.begin(), bytes.end());
}

std::string TValueDecoder::ReadString() {
  TValueType v = NextValue();
  // The tag is only peeked at, because ReadWideString reads it again. The two methods call each
  // other, but only for tags the other handles itself, so the recursion ends.
  if (v == TValueType::vaWString || v == TValueType::vaUString) {
    return Utf16ToUtf8(ReadWideString());
  }
  ReadValue();
  switch (v) {
    case TValueType::vaString:
      return ReadStr();
    case TValueType::vaLString:
    case TValueType::vaUTF8String: {
      std::uint32_t length = ReadUInt32();
      auto bytes = ReadBytes(length);
      return std::string(bytes.begin(), bytes.end());
    }
    default:
      --FPos;
      Error("A string expected, found " + ValueTypeName(v));
  }
}

std::u16string TValueDecoder::ReadWideString() {
  TValueType v = NextValue();
  if (v != TValueType::vaWString && v != TValueType::vaUString) {
    std::string s = ReadString();
    std::u16string wide;
    // Without the cast to unsigned char, a byte such as 0xE9 would sign-extend to 0xFFE9 where
    // char is signed.
    for (char c : s) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
  }
  ReadValue();
  std::uint32_t count = ReadUInt32();
  // The count is in 16-bit units. Dividing what is left avoids an overflowing product, and failing
  // here comes before the string is allocated.
  if (count > (FData.size() - FPos) / 2) Error("Unexpected end of stream");
  auto bytes = ReadBytes(std::size_t{count} * 2);
  std::u16string wide(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return wide;
}

// Some identifiers have tags of their own and no payload; they come back spelled out, so callers
// handle plain text alone.
std::string TValueDecoder::ReadIdent() {
  TValueType v = ReadValue();
  switch (v) {
    case TValueType::vaIdent:
      return ReadStr();
    case TValueType::vaFalse:
      return "False";
    case TValueType::vaTrue:
      return "True";
    case TValueType::vaNil:
      return "nil";
    case TValueType::vaNull:
      return "Null";
    default:
      --FPos;
      Error("An identifier expected, found " + ValueTypeName(v));
  }
}

TBytes TValueDecoder::ReadBinary() {
  ExpectValue(TValueType::vaBinary, "Binary data");
  std::uint32_t size = ReadUInt32();
  // The bounds check in ReadBytes comes before the copy, so a false size cannot cause a large
  // allocation.
  auto bytes = ReadBytes(size);
  return TBytes(bytes.begin(), bytes.end());
}

std::vector<std::string> TValueDecoder::ReadSet() {
  ExpectValue(TValueType::vaSet, "A set");
  std::vector<std::string> names;
  for (;;) {
    std::string name = ReadStr();
    // A zero length byte ends the set, so an empty set is the tag followed by one zero byte.
    if (name.empty()) return names;
    names.push_back(std::move(name));
  }
}

TObjectHeader TValueDecoder::ReadObjectHeader() {
  TObjectHeader header;
  // Each offset is taken before its part is read, so At points to the prefix when there is one and
  // NameAt to the name's length byte.
  header.At = FPos;
  header.Prefixed = AtPrefix();
  ReadPrefix(header.Flags, header.ChildPos);
  header.ClassNameAt = FPos;
  header.ClassName = ReadStr();
  header.NameAt = FPos;
  header.Name = ReadStr();
  return header;
}

void TValueDecoder::SkipValue() {
  // WalkValue does the traversal and moves this decoder along, so no second account of the value
  // layouts is needed here.
  TValueVisitor ignore;
  WalkValue(*this, ignore);
}

}  // namespace vcl
