// SPDX-License-Identifier: MIT
// Runs sigrok-cli's UART decoder over a VCD file, for tests that check recorded serial lines
// with a decoder of someone else's making.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vcdtest {

inline bool HaveSigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

struct UartDecode {
  std::vector<std::uint8_t> bytes;
  std::size_t parityErrors = 0;
  std::string output;  // what sigrok-cli printed, for failure messages
};

// Decodes channel (a VCD variable's name, "TX") of file as a UART's transmit line with the
// decoder's options ("baudrate=9600:data_bits=8:parity=none").
inline UartDecode DecodeUart(const std::string& file, const std::string& channel,
                             const std::string& options) {
  const std::string command = "sigrok-cli -I vcd -i '" + file + "' -P uart:tx=" + channel + ":" +
                              options + ":format=hex -A uart=tx-data:tx-parity-err 2>&1";
  UartDecode decode;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return decode;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string line(buffer);
    decode.output += line;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string text = line.substr(colon + 2);
    if (text.find("arity") != std::string::npos) {
      ++decode.parityErrors;
      continue;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (end != text.c_str() && (*end == '\n' || *end == '\0')) {
      decode.bytes.push_back(static_cast<std::uint8_t>(value));
    }
  }
  ::pclose(pipe);
  return decode;
}

}  // namespace vcdtest
