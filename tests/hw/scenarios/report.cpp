// SPDX-License-Identifier: MIT
#include "tests/hw/scenarios/report.h"

#include <cstdio>

namespace scenarios {
namespace {

// A report line stays one line: line breaks in a detail or value become " | ".
std::string OneLine(std::string_view text) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      line += " | ";
    } else if (c != '\r') {
      line += c;
    }
  }
  return line;
}

}  // namespace

Report::Report(std::string scenario) : scenario_(std::move(scenario)) {}

bool Report::Check(std::string_view check, bool ok, std::string_view detail) {
  if (!ok) ++failures_;
  std::string line = OneLine(detail);
  // A string_view need not end in a null, so the precision in %.*s bounds what is printed.
  std::printf("KELVARA-CHECK %s %.*s %s %s\n", scenario_.c_str(), static_cast<int>(check.size()),
              check.data(), ok ? "PASS" : "FAIL", line.c_str());
  std::fflush(stdout);
  return ok;
}

void Report::Value(std::string_view key, std::string_view value) {
  std::string line = OneLine(value);
  std::printf("KELVARA-VALUE %s %.*s %s\n", scenario_.c_str(), static_cast<int>(key.size()),
              key.data(), line.c_str());
  std::fflush(stdout);
}

void Report::Value(std::string_view key, std::uint64_t value) {
  Value(key, std::to_string(value));
}

std::string Hex(std::uint64_t value, int digits) {
  // A 64-bit value needs at most 19 bytes: 0x, 16 digits and the null. Hex(5, 2) gives 0x05.
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace scenarios
