// SPDX-License-Identifier: MIT
// The results of a scenario, as lines a harness reads back from a console log.
//
//   KELVARA-CHECK <scenario> <check> PASS|FAIL <detail>
//   KELVARA-VALUE <scenario> <key> <value>
//
// A check is a verdict the scenario reaches itself; a value is a measurement or an observation
// that the harness compares across machines (the emulated PC and the simulated one) or reports.
// Names and keys are single words; a detail or value may hold spaces, and its line breaks are
// printed as " | ". Lines go to standard output, flushed one by one so that none is lost if the
// program dies.
//
// One Report is used from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scenarios {

class Report {
 public:
  explicit Report(std::string scenario);

  // Records a check; returns ok.
  bool Check(std::string_view check, bool ok, std::string_view detail = {});
  // Records a value.
  void Value(std::string_view key, std::string_view value);
  void Value(std::string_view key, std::uint64_t value);

  int Failures() const { return failures_; }
  const std::string& Scenario() const { return scenario_; }

 private:
  std::string scenario_;
  int failures_ = 0;
};

// 0x-prefixed lower-case hexadecimal with at least digits digits.
std::string Hex(std::uint64_t value, int digits = 0);

}  // namespace scenarios
