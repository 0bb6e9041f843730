// SPDX-License-Identifier: MIT
#include "vcl/form_file.h"

#include <fstream>

#include "vcl/form_text.h"
#include "vcl/text_utils.h"
#include "vcl/writer.h"

namespace vcl {
namespace {

constexpr std::uint8_t kResourceMarker = 0xFF;        // an ordinal, not a name, follows
constexpr std::uint16_t kRtRcdata = 10;               // resource type of form resources
constexpr std::uint16_t kFormResourceFlags = 0x1030;  // moveable, pure, discardable
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view AsText(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// A byte order mark and leading blanks are skipped, then one of the three keywords must be
// followed by a space or tab. "object Form1" passes; "objects" and a bare "object" at the end of
// the data do not.
bool LooksLikeText(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  for (std::string_view keyword : {"object", "inherited", "inline"}) {
    // The strict size comparison keeps the index of the character after the keyword in range.
    if (text.size() > keyword.size() && SameText(text.substr(0, keyword.size()), keyword) &&
        (text[keyword.size()] == ' ' || text[keyword.size()] == '\t')) {
      return true;
    }
  }
  return false;
}

}  // namespace

TBytes ReadFormFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EReadError("cannot open '" + path + "'");
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  TBytes data;
  while (in) {
    // The buffer grows by a full chunk and is cut back to what arrived. A file of 100,000 bytes
    // takes 65,536 in the first pass and 34,464 in the second, whose short read ends the loop.
    std::size_t at = data.size();
    data.resize(at + kChunk);
    in.read(reinterpret_cast<char*>(data.data() + at), static_cast<std::streamsize>(kChunk));
    data.resize(at + static_cast<std::size_t>(in.gcount()));
    // Checked after each chunk, so at most one chunk beyond the limit is ever held; a file of
    // exactly the limit is accepted.
    if (data.size() > kMaxFormFileSize) {
      throw EReadError("'" + path + "' is not a form file: larger than " +
                       std::to_string(kMaxFormFileSize >> 20) + " MiB");
    }
  }
  // A short last read sets the fail bit as well as the end-of-file bit, so only the bad bit tells
  // a real read error from the normal end.
  if (in.bad()) throw EReadError("cannot read '" + path + "'");
  return data;
}

TFormFormat DetectFormFormat(std::span<const std::uint8_t> data) {
  // The size test comes first because the comparison reads four bytes from data without a bound of
  // its own.
  if (data.size() >= sizeof kFilerSignature &&
      std::equal(std::begin(kFilerSignature), std::end(kFilerSignature), data.begin())) {
    return TFormFormat::Binary;
  }
  if (!data.empty() && data[0] == kResourceMarker) return TFormFormat::Resource;
  if (LooksLikeText(AsText(data))) return TFormFormat::Text;
  throw EReadError("Not a form file: neither a binary, a resource nor a text form");
}

TBytes FormStream(std::span<const std::uint8_t> data) {
  switch (DetectFormFormat(data)) {
    case TFormFormat::Binary:
      return TBytes(data.begin(), data.end());
    case TFormFormat::Text: {
      std::string_view text = AsText(data);
      if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
      return ObjectTextToBinary(text);
    }
    case TFormFormat::Resource:
      // Leaves the switch; the header is taken off below.
      break;
  }
  TReader r(data);
  // The marker byte, already matched by DetectFormFormat.
  r.ReadByte();
  std::uint8_t typeLo = r.ReadByte();
  std::uint8_t typeHi = r.ReadByte();
  if ((typeLo | (typeHi << 8)) != kRtRcdata) r.Error("Form resource of a type other than RCDATA");
  // Skips the resource name together with its closing 0 byte; the name itself is not looked at.
  while (r.ReadByte() != 0) {
  }
  r.ReadBytes(2);  // memory flags, not used
  std::uint32_t size = r.ReadUInt32();
  auto stream = r.ReadBytes(size);
  // The size field must account for the rest of the data exactly.
  if (!r.AtEnd()) r.Error("Unexpected data after the form resource");
  return TBytes(stream.begin(), stream.end());
}

TComponent* ReadForm(std::span<const std::uint8_t> data, TComponent* root,
                     const TReader::TFindMethodEvent& findMethod) {
  TBytes stream = FormStream(data);
  TReader reader(stream);
  reader.OnFindMethod = findMethod;
  return reader.ReadRootComponent(root);
}

TComponent* ReadForm(std::string_view data, TComponent* root,
                     const TReader::TFindMethodEvent& findMethod) {
  // The length is passed along, so binary data with 0 bytes inside arrives whole.
  return ReadForm(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), root,
                  findMethod);
}

TBytes WriteForm(TComponent& root) {
  TWriter writer;
  writer.WriteRootComponent(root);
  return writer.TakeBytes();
}

std::string WriteFormText(TComponent& root) {
  return ObjectBinaryToText(WriteForm(root));
}

TBytes WrapFormResource(std::span<const std::uint8_t> stream, std::string_view resourceName) {
  TWriter w;
  w.WriteRaw(std::span(&kResourceMarker, 1));
  // Low byte first: 10 becomes 0x0A, 0x00, the order in which FormStream puts it together again.
  const std::uint8_t type[] = {kRtRcdata & 0xFF, kRtRcdata >> 8};
  w.WriteRaw(type);
  w.WriteRaw(
      std::span(reinterpret_cast<const std::uint8_t*>(resourceName.data()), resourceName.size()));
  // The leading 0 ends the resource name; the flags follow as 0x30, 0x10.
  const std::uint8_t tail[] = {0, kFormResourceFlags & 0xFF, kFormResourceFlags >> 8};
  w.WriteRaw(tail);
  w.WriteUInt32(static_cast<std::uint32_t>(stream.size()));
  w.WriteRaw(stream);
  return w.TakeBytes();
}

}  // namespace vcl
