/*
 * Moves whole files between disk and memory: reading goes through the form reader's capped loader,
 * and writing replaces what was there.
 */
#include "tools/form_files.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "vcl/form_file.h"

namespace tool {

std::string ReadFile(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw std::runtime_error("cannot read '" + path + "': it is a folder");
  }
  vcl::TBytes data = vcl::ReadFormFile(path);  // capped: an endless file is refused
  return std::string(data.begin(), data.end());
}

void WriteFile(const std::string& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closing flushes what is still buffered, so a full disk is noticed by the test below, as is an
  // earlier failed open.
  out.close();
  if (!out) throw std::runtime_error("cannot write '" + path + "'");
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace tool
