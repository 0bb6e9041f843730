// SPDX-License-Identifier: MIT
// Reads a fuzz input as a stream of request fields.
//
// The driver targets decode each input front to back into requests: a byte for the code and
// its flags, little-endian 32-bit words for lengths and block fields. Past the end of the input
// every read yields zero, so any input, however short, decodes to a complete run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint32_t Word32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz
