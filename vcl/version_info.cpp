// SPDX-License-Identifier: MIT
#include "vcl/version_info.h"

#include "vcl/text_utils.h"

namespace vcl {
namespace {

// Writes and reads version data as nested nodes. BuildVersionInfo nests Node calls that append to
// one buffer, each patching in its own length once its children are written. ParseVersionInfo goes
// the other way through a Parser, whose NodeAt checks a node against its parent's end and whose
// Children lists the nodes inside it. Both sides place nodes at multiples of four from the start
// of the block, so the block has to begin at offset 0 of the buffer or span.
constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedStrucVersion = 0x00010000;
constexpr std::uint32_t kFixedFlagsMask = 0x3F;
constexpr std::uint16_t kBinary = 0;
constexpr std::uint16_t kText = 1;
constexpr std::size_t kFixedSize = 52;  // VS_FIXEDFILEINFO

void Put16(TResourceBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(TResourceBytes& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
// Pads with zeros until the distance from start is a multiple of 4: at 10 bytes two are added, at
// 8 none.
void Align(TResourceBytes& out, std::size_t start) {
  while ((out.size() - start) % 4 != 0) out.push_back(0);
}
void PutWide(TResourceBytes& out, std::string_view text) {
  for (char16_t c : Utf8ToUtf16(text)) Put16(out, c);
  Put16(out, 0);
}

// Writes one node: the header, the key, the value and the children the callback writes.
template <class Children>
void Node(TResourceBytes& out, std::string_view key, std::uint16_t type,
          std::span<const std::uint8_t> value, std::uint16_t valueLength, Children children) {
  // This padding comes before start, so it counts in the parent's length but in neither this
  // node's nor the previous sibling's.
  Align(out, 0);
  // An offset rather than a pointer, since the appends below may move the buffer.
  std::size_t start = out.size();
  Put16(out, 0);  // length, filled in below
  Put16(out, valueLength);
  Put16(out, type);
  PutWide(out, key);
  Align(out, start);
  out.insert(out.end(), value.begin(), value.end());
  children();
  std::size_t length = out.size() - start;
  // The length field has 16 bits. The check also covers the value lengths that BuildVersionInfo
  // narrows to 16 bits: a value too long for the cast makes its node too long as well.
  if (length > 0xFFFF) throw EResourceError("Version data too large");
  out[start] = static_cast<std::uint8_t>(length);
  out[start + 1] = static_cast<std::uint8_t>(length >> 8);
}

std::uint32_t VersionMS(const std::array<std::uint16_t, 4>& v) {
  return (static_cast<std::uint32_t>(v[0]) << 16) | v[1];
}
std::uint32_t VersionLS(const std::array<std::uint16_t, 4>& v) {
  return (static_cast<std::uint32_t>(v[2]) << 16) | v[3];
}

// Owns no bytes: d_ and the value of each Parsed view the caller's data, which must outlive them.
// Offsets count from the start of that data.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> data) : d_(data) {}

  struct Parsed {
    std::string key;
    std::uint16_t type;
    std::span<const std::uint8_t> value;
    std::size_t childrenAt;
    std::size_t end;
  };

  Parsed NodeAt(std::size_t at, std::size_t limit) const {
    std::size_t length = Get16(at);
    // Six bytes hold the three header fields. Refusing less also keeps Children moving: a length
    // of 0 would leave it at the same offset for good.
    if (length < 6 || at + length > limit) throw EResourceError("Malformed version data");
    Parsed p{};
    p.end = at + length;
    std::uint32_t valueLength = Get16(at + 2);
    p.type = static_cast<std::uint16_t>(Get16(at + 4));
    std::size_t pos = at + 6;
    std::u16string key;
    for (;;) {
      if (pos + 2 > p.end) throw EResourceError("Version key without end");
      char16_t c = static_cast<char16_t>(Get16(pos));
      pos += 2;
      if (c == 0) break;
      key.push_back(c);
    }
    p.key = Utf16ToUtf8(key);
    pos = AlignUp(pos, at);
    // Text lengths count UTF-16 units, binary lengths count bytes: a text node with length 4 has a
    // value of 8 bytes.
    std::size_t valueBytes = p.type == kText ? 2 * std::size_t{valueLength} : valueLength;
    if (pos + valueBytes > p.end) throw EResourceError("Version value past its node");
    p.value = d_.subspan(pos, valueBytes);
    // Can lie past end when the value closes the node; Children then returns an empty list.
    p.childrenAt = AlignUp(pos + valueBytes, at);
    return p;
  }

  std::vector<Parsed> Children(const Parsed& parent) const {
    std::vector<Parsed> out;
    std::size_t at = parent.childrenAt;
    // A rest of fewer than six bytes cannot hold a header and is passed over.
    while (at + 6 <= parent.end) {
      out.push_back(NodeAt(at, parent.end));
      at = AlignUp(out.back().end, 0);
    }
    return out;
  }

  std::uint32_t Get16(std::size_t at) const {
    if (at + 2 > d_.size()) throw EResourceError("Version data cut short");
    return static_cast<std::uint32_t>(d_[at] | (d_[at + 1] << 8));
  }
  // Makes no bounds check of its own: callers ensure that four bytes are there. The top byte is
  // widened before its shift because a signed int cannot hold values from 0x80000000 up.
  static std::uint32_t Get32(std::span<const std::uint8_t> v, std::size_t at) {
    return static_cast<std::uint32_t>(v[at] | (v[at + 1] << 8) | (v[at + 2] << 16)) |
           (static_cast<std::uint32_t>(v[at + 3]) << 24);
  }
  static std::size_t AlignUp(std::size_t pos, std::size_t base) {
    return base + (pos - base + 3) / 4 * 4;
  }

 private:
  std::span<const std::uint8_t> d_;
};

// Stops at the first null or the end of the value, so a missing terminator is accepted and text
// after one is dropped.
std::string TextValue(std::span<const std::uint8_t> value) {
  std::u16string s;
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    auto c = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return Utf16ToUtf8(s);
}

}  // namespace

// Searches the tables in order. The pointer leads into StringTables and may dangle once that is
// changed.
const std::string* TVersionInfo::Find(std::string_view key) const {
  for (const TVersionStringTable& t : StringTables) {
    for (const auto& [k, v] : t.Strings) {
      if (SameText(k, key)) return &v;
    }
  }
  return nullptr;
}

TResourceBytes BuildVersionInfo(const TVersionInfo& info) {
  TResourceBytes fixed;
  // Thirteen 32-bit words make the 52 bytes of kFixedSize. ParseVersionInfo fetches them by byte
  // offset, so their order must stay; it does not read the three closing zeros back.
  for (std::uint32_t v :
       {kFixedSignature, kFixedStrucVersion, VersionMS(info.FileVersion),
        VersionLS(info.FileVersion), VersionMS(info.ProductVersion), VersionLS(info.ProductVersion),
        kFixedFlagsMask, info.FileFlags, info.FileOS, info.FileType, 0u, 0u, 0u}) {
    Put32(fixed, v);
  }
  TResourceBytes out;
  Node(out, "VS_VERSION_INFO", kBinary, fixed, static_cast<std::uint16_t>(kFixedSize), [&] {
    Node(out, "StringFileInfo", kText, {}, 0, [&] {
      for (const TVersionStringTable& table : info.StringTables) {
        Node(out, table.Key, kText, {}, 0, [&] {
          for (const auto& [key, value] : table.Strings) {
            TResourceBytes text;
            PutWide(text, value);
            // The length is in UTF-16 units and counts the terminator: "abc" takes 8 bytes and
            // gives 4.
            Node(out, key, kText, text, static_cast<std::uint16_t>(text.size() / 2), [] {});
          }
        });
      }
    });
    Node(out, "VarFileInfo", kText, {}, 0, [&] {
      TResourceBytes pairs;
      for (auto [language, codePage] : info.Translations) {
        Put16(pairs, language);
        Put16(pairs, codePage);
      }
      Node(out, "Translation", kBinary, pairs, static_cast<std::uint16_t>(pairs.size()), [] {});
    });
  });
  return out;
}

TVersionInfo ParseVersionInfo(std::span<const std::uint8_t> block) {
  Parser p(block);
  Parser::Parsed root = p.NodeAt(0, block.size());
  // The size is tested before Get32, which relies on it here and in the fixed offsets below.
  if (root.key != "VS_VERSION_INFO" || root.value.size() != kFixedSize ||
      Parser::Get32(root.value, 0) != kFixedSignature) {
    throw EResourceError("Not a VS_VERSIONINFO block");
  }
  TVersionInfo info;
  auto split = [](std::uint32_t ms, std::uint32_t ls) {
    return std::array<std::uint16_t, 4>{
        static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms),
        static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls)};
  };
  info.FileVersion = split(Parser::Get32(root.value, 8), Parser::Get32(root.value, 12));
  info.ProductVersion = split(Parser::Get32(root.value, 16), Parser::Get32(root.value, 20));
  info.FileFlags = Parser::Get32(root.value, 28);
  info.FileOS = Parser::Get32(root.value, 32);
  info.FileType = Parser::Get32(root.value, 36);
  for (const Parser::Parsed& child : p.Children(root)) {
    if (child.key == "StringFileInfo") {
      for (const Parser::Parsed& table : p.Children(child)) {
        TVersionStringTable t{table.key, {}};
        for (const Parser::Parsed& s : p.Children(table))
          t.Strings.emplace_back(s.key, TextValue(s.value));
        info.StringTables.push_back(std::move(t));
      }
    } else if (child.key == "VarFileInfo") {
      for (const Parser::Parsed& var : p.Children(child)) {
        if (var.key != "Translation") continue;
        for (std::size_t i = 0; i + 3 < var.value.size(); i += 4) {
          // The language was written first, so it is the low half: 0x0409 with 0x04E4 reads as
          // 0x04E40409.
          std::uint32_t pair = Parser::Get32(var.value, i);
          info.Translations.emplace_back(static_cast<std::uint16_t>(pair),
                                         static_cast<std::uint16_t>(pair >> 16));
        }
      }
    }
  }
  return info;
}

}  // namespace vcl
