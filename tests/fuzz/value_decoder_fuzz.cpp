// SPDX-License-Identifier: MIT
// The binary form's value decoder alone, on any bytes: every read either gives a value and
// moves forward inside the buffer, or refuses with EReadError (and a refused tag leaves the
// decoder at that tag); nothing else is thrown and nothing outside the buffer is read (the
// sanitizers see that). What a read gives must agree with the other reads of the same bytes and
// survive being written by the form writer and read again.
//
// Input: a first byte N (its low five bits), then N operation bytes, then the stream. With no
// operations the stream is walked as a whole form; otherwise each operation byte picks the next
// read at the decoder's position, until the operations or the stream run out.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "vcl/filer.h"
#include "vcl/text_utils.h"
#include "vcl/value_decoder.h"
#include "vcl/value_walker.h"
#include "vcl/writer.h"

namespace {

constexpr std::uint8_t kOperationCountMask = 0x1F;

using vcl::TValueDecoder;
using vcl::TValueType;

enum class Read : std::uint8_t {
  Int64,
  Integer,
  String,
  WideString,
  Ident,
  Binary,
  Set,
  Boolean,
  Skip,
  Walk,
  Str,
  ObjectHeader,
  ListBegin,
  ListEnd,
  Count
};

// Counts what the walker hands over, so that every callback runs.
class CountingVisitor final : public vcl::TValueVisitor {
 public:
  void Integer(std::int64_t) override { ++values; }
  void Literal(TValueType) override { ++values; }
  void Ident(std::string_view, std::size_t) override { ++values; }
  void String(std::string_view) override { ++values; }
  void WideString(std::u16string_view) override { ++values; }
  void Binary(std::span<const std::uint8_t>) override { ++values; }
  void Set(std::span<const std::string>, std::size_t) override { ++values; }
  void BeginList() override { ++values; }
  void BeginCollection() override { ++values; }
  std::size_t values = 0;
};

// Whether the read takes one tag of its own first, so that refusing it leaves the decoder there.
bool ReadsOneTag(Read read) {
  return read != Read::Skip && read != Read::Walk && read != Read::Str &&
         read != Read::ObjectHeader;
}

// Every refusal names where it happened: " at offset N", N inside the buffer.
bool NamesOffsetInside(std::string_view what, std::size_t size) {
  constexpr std::string_view kAt = " at offset ";
  const std::size_t at = what.rfind(kAt);
  if (at == std::string_view::npos) return false;
  const std::string_view digits = what.substr(at + kAt.size());
  if (digits.empty() || digits.size() > 20) return false;
  std::size_t offset = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    offset = offset * 10 + static_cast<std::size_t>(c - '0');
  }
  return offset <= size;
}

// The stream as the form writer wrote it, for reading back.
TValueDecoder Decoding(const vcl::TWriter& writer) {
  return TValueDecoder(writer.Bytes());
}

// Reads the value at the decoder's position with the operation given and checks it against
// other reads of the same bytes (from here, a decoder of the rest of the stream) and against
// the form writer's encoding of it.
void ReadAndCheck(TValueDecoder& decoder, Read read, std::span<const std::uint8_t> here) {
  TValueDecoder again(here);
  vcl::TWriter writer;
  switch (read) {
    case Read::Int64: {
      const std::int64_t value = decoder.ReadInt64();
      writer.WriteInteger(value);
      FUZZ_CHECK(Decoding(writer).ReadInt64() == value, "an integer does not survive the writer");
      return;
    }
    case Read::Integer: {
      const std::int32_t value = decoder.ReadInteger();
      FUZZ_CHECK(again.ReadInt64() == value, "ReadInteger and ReadInt64 differ");
      return;
    }
    case Read::String: {
      const std::string value = decoder.ReadString();
      const TValueType tag = again.NextValue();
      if (tag == TValueType::vaWString || tag == TValueType::vaUString) {
        FUZZ_CHECK(vcl::Utf16ToUtf8(again.ReadWideString()) == value,
                   "a wide string read as UTF-8 is not its units' UTF-8");
      } else {
        writer.WriteString(value);
        FUZZ_CHECK(Decoding(writer).ReadString() == value, "a string does not survive the writer");
      }
      return;
    }
    case Read::WideString: {
      const std::u16string value = decoder.ReadWideString();
      writer.WriteWideString(value);
      FUZZ_CHECK(Decoding(writer).ReadWideString() == value,
                 "a wide string does not survive the writer");
      return;
    }
    case Read::Ident: {
      const std::string value = decoder.ReadIdent();
      writer.WriteIdent(value);
      FUZZ_CHECK(vcl::SameText(Decoding(writer).ReadIdent(), value),
                 "an identifier does not survive the writer");
      return;
    }
    case Read::Binary: {
      const vcl::TBytes value = decoder.ReadBinary();
      writer.WriteBinary(value);
      FUZZ_CHECK(Decoding(writer).ReadBinary() == value, "binary data does not survive the writer");
      return;
    }
    case Read::Set: {
      const std::vector<std::string> value = decoder.ReadSet();
      writer.WriteSet(value);
      FUZZ_CHECK(Decoding(writer).ReadSet() == value, "a set does not survive the writer");
      return;
    }
    case Read::Boolean: {
      const bool value = decoder.ReadBoolean();
      FUZZ_CHECK(again.ReadIdent() == (value ? "True" : "False"),
                 "a Boolean reads as another identifier");
      return;
    }
    case Read::Skip:
    case Read::Walk: {
      CountingVisitor visitor;
      if (read == Read::Skip) {
        decoder.SkipValue();
        vcl::WalkValue(again, visitor);
      } else {
        vcl::WalkValue(decoder, visitor);
        again.SkipValue();
      }
      FUZZ_CHECK(visitor.values > 0, "a value walked without a value found");
      FUZZ_CHECK(again.Position() == decoder.Position() - (decoder.Size() - here.size()),
                 "skipping and walking a value end in different places");
      return;
    }
    case Read::Str:
      decoder.ReadStr();
      return;
    case Read::ObjectHeader: {
      const vcl::TObjectHeader header = decoder.ReadObjectHeader();
      FUZZ_CHECK(header.At < header.ClassNameAt || !header.Prefixed,
                 "a prefixed header's class name is not after its prefix");
      FUZZ_CHECK(header.NameAt == header.ClassNameAt + 1 + header.ClassName.size(),
                 "an object name is not right after the class name");
      return;
    }
    case Read::ListBegin:
      decoder.ReadListBegin();
      return;
    case Read::ListEnd:
      decoder.ReadListEnd();
      return;
    case Read::Count:
      break;
  }
}

void WalkWholeForm(std::span<const std::uint8_t> stream) {
  TValueDecoder decoder(stream);
  CountingVisitor visitor;
  try {
    vcl::WalkForm(decoder, visitor);
    FUZZ_CHECK(decoder.AtEnd(), "a form walked whole left bytes behind");
  } catch (const vcl::EReadError& e) {
    FUZZ_CHECK(decoder.Position() <= decoder.Size(), "the decoder moved past its buffer");
    FUZZ_CHECK(NamesOffsetInside(e.what(), stream.size()),
               "a refusal names no offset in the stream");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t operations = std::min<std::size_t>(data[0] & kOperationCountMask, size - 1);
  const std::span<const std::uint8_t> reads(data + 1, operations);
  const std::span<const std::uint8_t> stream(data + 1 + operations, size - 1 - operations);
  if (operations == 0) {
    WalkWholeForm(stream);
    return 0;
  }
  TValueDecoder decoder(stream);
  for (std::uint8_t op : reads) {
    if (decoder.AtEnd()) break;
    const auto read = static_cast<Read>(op % static_cast<std::uint8_t>(Read::Count));
    const std::size_t before = decoder.Position();
    try {
      ReadAndCheck(decoder, read, stream.subspan(before));
      FUZZ_CHECK(decoder.Position() > before, "a read gave a value without moving on");
      FUZZ_CHECK(decoder.Position() <= decoder.Size(), "a read moved past the buffer");
    } catch (const vcl::EReadError& e) {
      FUZZ_CHECK(decoder.Position() <= decoder.Size(), "a refused read moved past the buffer");
      FUZZ_CHECK(NamesOffsetInside(e.what(), stream.size()),
                 "a refusal names no offset in the stream");
      if (ReadsOneTag(read) &&
          std::string_view(e.what()).find(" expected, found ") != std::string_view::npos) {
        FUZZ_CHECK(decoder.Position() == before, "a refused tag did not leave the decoder at it");
        continue;  // the decoder is still at a tag: the next read may take it
      }
      break;
    } catch (const vcl::EWriteError&) {
      FUZZ_CHECK(false, "the writer refused a value the decoder gave");
    }
  }
  return 0;
}
