// SPDX-License-Identifier: MIT
// What the fuzz targets share: the entry point every target defines, and the check that stops
// the run on a broken property.
//
// A target is one function, LLVMFuzzerTestOneInput, called with one input at a time. Under
// libFuzzer it is linked with the fuzzing engine; in every other build it is linked with
// replay_main.cpp, which feeds it the target's seed corpus and its regression inputs, so that an
// input that once found a fault is checked by every build's test run.
//
// FUZZ_CHECK stops the process with a message (abort, which libFuzzer and the sanitizers report
// as a crash with the input that caused it) when a property the target checks does not hold.
// A fault the sanitizers see stops the run the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, what)                           \
  do {                                                        \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, what); \
  } while (false)
