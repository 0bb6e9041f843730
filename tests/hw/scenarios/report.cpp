#include "tests/hw/scenarios/report.h"

#include <cstdio>

namespace scenarios {

Report::Report(std::string scenario) : scenario_(std::move(scenario)) {}

bool Report::Check(std::string_view check, bool ok, std::string_view detail) {
  if (!ok) ++failures_;
  std::printf("KELVARA-CHECK %s %.*s %s %.*s\n", scenario_.c_str(), static_cast<int>(check.size()),
              check.data(), ok ? "PASS" : "FAIL", static_cast<int>(detail.size()), detail.data());
  std::fflush(stdout);
  return ok;
}

void Report::Value(std::string_view key, std::string_view value) {
  std::printf("KELVARA-VALUE %s %.*s %.*s\n", scenario_.c_str(), static_cast<int>(key.size()),
              key.data(), static_cast<int>(value.size()), value.data());
  std::fflush(stdout);
}

void Report::Value(std::string_view key, std::uint64_t value) {
  Value(key, std::to_string(value));
}

std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace scenarios
