// SPDX-License-Identifier: MIT
#include "winapi/modules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

namespace winapi {
namespace {

// KERNEL32's load address on the platform family this layer stands in for.
constexpr HMODULE kKernel32 = 0xBFF70000u;
constexpr char kKernel32Name[] = "KERNEL32.DLL";

struct Export {
  const char* name;
  FARPROC address;
};

const Export kKernel32Exports[] = {
    {"OpenVxDHandle", reinterpret_cast<FARPROC>(&OpenVxDHandle)},
};

struct State {
  std::mutex mutex;
  bool kernel32Loaded = true;
  bool openVxDHandleExported = true;
};

State& TheState() {
  static State state;
  return state;
}

// The length test comes first so that std::equal never reads past the end of b: "kernel32.dll"
// matches, "KERNEL32" (8 characters against 12) does not.
bool SameText(const char* a, const char* b) {
  std::size_t n = std::strlen(a);
  return n == std::strlen(b) && std::equal(a, a + n, b, [](char x, char y) {
           // A plain char may be negative, and toupper is undefined for negative values other than
           // EOF, hence the casts.
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName == nullptr) return 0;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.kernel32Loaded && SameText(moduleName, kKernel32Name) ? kKernel32 : 0;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (module != kKernel32 || procName == nullptr) return nullptr;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  // The handle is a constant, so one obtained before the switch was cleared still passes the test
  // above.
  if (!s.kernel32Loaded) return nullptr;
  for (const Export& e : kKernel32Exports) {
    // Export names compare exactly, as the platform's loader compares them.
    if (std::strcmp(e.name, procName) == 0) {
      if (e.address == reinterpret_cast<FARPROC>(&OpenVxDHandle) && !s.openVxDHandleExported) {
        return nullptr;
      }
      return e.address;
    }
  }
  return nullptr;
}

void SetPlatformFeatures(bool kernel32Loaded, bool openVxDHandleExported) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.kernel32Loaded = kernel32Loaded;
  s.openVxDHandleExported = openVxDHandleExported;
}

PlatformFeatures CurrentPlatformFeatures() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return {s.kernel32Loaded, s.openVxDHandleExported};
}

void ResetPlatformFeatures() {
  SetPlatformFeatures(true, true);
}

}  // namespace winapi
