// SPDX-License-Identifier: MIT
#include "winapi/system_directory.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace winapi {
namespace {

struct State {
  std::mutex mutex;
  std::string path{kDefaultSystemDirectory};
};

State& TheState() {
  static State state;
  return state;
}

std::atomic<std::uint64_t> reads{0};

}  // namespace

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  reads.fetch_add(1, std::memory_order_relaxed);
  std::string path = SystemDirectory();
  auto length = static_cast<UINT>(path.size());
  // With a 10-character path, size 10 returns 11 and writes nothing; size 11 copies text and
  // terminator and returns 10.
  if (buffer == nullptr || size <= length) return length + 1;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return length;
}

bool SetSystemDirectory(std::string_view path) {
  // Leaves room for the terminator, so a buffer of MAX_PATH bytes holds any path accepted here.
  if (path.size() >= MAX_PATH) return false;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.path = path.empty() ? std::string(kDefaultSystemDirectory) : std::string(path);
  return true;
}

std::string SystemDirectory() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.path;
}

std::uint64_t SystemDirectoryReads() {
  return reads.load(std::memory_order_relaxed);
}

}  // namespace winapi
