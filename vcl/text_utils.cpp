// SPDX-License-Identifier: MIT
#include "vcl/text_utils.h"

#include <algorithm>
#include <cctype>

namespace vcl {
namespace {

// ASCII only, whatever the process's locale.
char Lower(char c) {
  // Bytes outside A to Z come back unchanged, so SameText compares UTF-8 letters beyond ASCII byte
  // for byte.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool IsValidIdent(std::string_view text) {
  // Testing for empty first makes front() and begin() + 1 valid. "_1" passes, "1a" does not.
  if (text.empty() || !IsIdentStart(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c));
  });
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  // The cast keeps the argument in the range std::toupper accepts, since a plain char may be
  // negative.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace vcl

namespace vcl {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects a code point up to U+10FFFF that is no surrogate, and tests neither. The lead byte
// carries the length and the top bits, each later byte six more: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
  if (cp < 0x80) {
    put(static_cast<unsigned>(cp));
  } else if (cp < 0x800) {
    put(0xC0u | static_cast<unsigned>(cp >> 6));
    put(0x80u | static_cast<unsigned>(cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0u | static_cast<unsigned>(cp >> 12));
    put(0x80u | static_cast<unsigned>((cp >> 6) & 0x3F));
    put(0x80u | static_cast<unsigned>(cp & 0x3F));
  } else {
    put(0xF0u | static_cast<unsigned>(cp >> 18));
    put(0x80u | static_cast<unsigned>((cp >> 12) & 0x3F));
    put(0x80u | static_cast<unsigned>((cp >> 6) & 0x3F));
    put(0x80u | static_cast<unsigned>(cp & 0x3F));
  }
}

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    // The bounds test precedes the look at the next unit, so a high surrogate at the end counts as
    // unpaired.
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                    (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      // Only this unit is replaced; the one after it is examined on its own in the next round.
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto b0 = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length. 0 marks a byte that cannot start a sequence: a
    // continuation byte or one from 0xF8 up.
    std::size_t len = b0 < 0x80           ? 1
                      : (b0 >> 5) == 0x6  ? 2
                      : (b0 >> 4) == 0xE  ? 3
                      : (b0 >> 3) == 0x1E ? 4
                                          : 0;
    char32_t cp = 0;
    // A sequence cut off by the end of the text is invalid, which also keeps the reads below in
    // range.
    bool valid = len != 0 && i + len <= text.size();
    if (valid) {
      cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
      for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0u) != 0x80u) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (b & 0x3Fu);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
      constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // C0 80, for example, decodes to 0, below the 0x80 that a two-byte form must reach.
      if (valid && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
        valid = false;
    }
    // Moves on by one byte only, so the bytes after a bad lead get their own chance: E9 41 becomes
    // U+00E9 and 'A'.
    if (!valid) {
      out.push_back(static_cast<char16_t>(b0));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: U+1F600 leaves 0xF600, giving D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace vcl
