#include "winapi/debug_output.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace winapi {
namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<const DebugOutputSink> sink;  // null: standard error
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

void OutputDebugStringA(LPCSTR outputString) {
  if (outputString == nullptr) return;
  std::shared_ptr<const DebugOutputSink> sink;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  }
  std::string_view text(outputString);
  if (sink) return (*sink)(text);
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  DebugOutputSink previous = s.sink ? *s.sink : DebugOutputSink{};
  s.sink = sink ? std::make_shared<const DebugOutputSink>(std::move(sink)) : nullptr;
  return previous;
}

}  // namespace winapi
