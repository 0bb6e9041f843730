// SPDX-License-Identifier: MIT
#include "tools/form_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "vcl/form_file.h"

namespace tool {

// Whole files pass through memory in one piece here: ReadFile's string goes to FormStreamOf, which
// views it through Bytes and hands that view to the vcl parser. FormStreamOf takes the path only
// to name the file in its error text.
std::string ReadFile(const std::string& path) {
  std::error_code ignored;
  // Opening a folder for reading can succeed on Linux, so the probe below would not catch it. A
  // missing path does not throw here; it falls through to the probe.
  if (std::filesystem::is_directory(path, ignored)) {
    throw std::runtime_error("cannot read '" + path + "': it is a folder");
  }
  if (std::ifstream probe(path, std::ios::binary); !probe) {
    throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
  }
  vcl::TBytes data = vcl::ReadFormFile(path);  // capped: an endless file is refused
  return std::string(data.begin(), data.end());
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> data) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffer, so a full disk that write did not notice still fails the test
  // below.
  out.close();
  if (!out) {
    const int error = errno;
    throw std::runtime_error("cannot write '" + path + "'" +
                             (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  }
}

vcl::TBytes FormStreamOf(const std::string& path, const std::string& data) {
  try {
    return vcl::FormStream(Bytes(data));
  } catch (const vcl::EFilerError& e) {
    // The parser says "Line N: ..."; after the file's name it reads as "FILE: line N: ...".
    std::string what = e.what();
    if (what.starts_with("Line ")) what[0] = 'l';
    throw std::runtime_error(path + ": " + what);
  }
}

// The span borrows s's buffer: it must not outlive s or a change to it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tool
