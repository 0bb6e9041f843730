// SPDX-License-Identifier: MIT
#include "winapi/debug_output.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "winapi/internal/replaceable.h"

namespace winapi {
namespace {

// Empty: standard error.
Replaceable<DebugOutputSink>& TheSink() {
  static Replaceable<DebugOutputSink> sink;
  return sink;
}

}  // namespace

void OutputDebugStringA(LPCSTR outputString) {
  if (outputString == nullptr) return;
  // This reference keeps the sink alive through the call, even if it is replaced meanwhile.
  std::shared_ptr<const DebugOutputSink> sink = TheSink().Current();
  std::string_view text(outputString);
  if (sink) return (*sink)(text);
  std::string line(text);
  // The empty test comes first because back() on an empty string is undefined; empty text prints a
  // bare newline.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  return TheSink().Replace(std::move(sink));
}

}  // namespace winapi
