// SPDX-License-Identifier: MIT
// A flash chip's image file: the contents a simulated flash chip (spi_flash.h) starts from, and
// where each completed program and erase is written back at once.
//
//   std::string error;
//   auto image = sim::FlashImageFile::Open("bios.bin", "", error);  // the part by size
//   if (!image) { ... error says why ... }
//   sim::SpiFlash chip = image->Chip();   // its store handler writes to the file
//
// Open refuses, before anything runs, a file that cannot be read and written (a read-only image
// would lose every write the program makes): one that does not open for writing, and one with
// no write permission bit at all, which root opens all the same; one that is not a regular
// file; and one whose size no part has (or, with a part named, not that part's size). Each
// write goes to the file with pwrite as the chip completes it: once it has returned the bytes
// are the kernel's, so they survive the process being killed (not a power failure: there is
// no fsync).
//
// Threads: Write may be called from any thread; the handler the chip gets calls it under the
// chip owner's lock. A chip made with Chip() keeps the file open.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/sim/spi_flash.h"

namespace sim {

class FlashImageFile : public std::enable_shared_from_this<FlashImageFile> {
 public:
  // Opens path for reading and writing and chooses the part: partName's (letter case ignored)
  // or, with partName empty, the first of the image's size. Returns null and says why in error.
  static std::shared_ptr<FlashImageFile> Open(const std::string& path, const std::string& partName,
                                              std::string& error);
  ~FlashImageFile();
  FlashImageFile(const FlashImageFile&) = delete;
  FlashImageFile& operator=(const FlashImageFile&) = delete;

  const SpiFlashPart& Part() const { return part_; }
  const std::string& Path() const { return path_; }

  // A chip of the part holding the file's contents as opened, writing through to the file.
  SpiFlash Chip(SpiFlash::Timing timing = {});

  // Writes count bytes at offset. Returns false when the write failed (Error() says why).
  bool Write(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count);
  // Empty while every write has succeeded; else why the first failed.
  std::string Error() const;
  std::uint64_t Writes() const;  // writes that succeeded

 private:
  struct Passkey {};

 public:
  FlashImageFile(Passkey, int fd, std::string path, const SpiFlashPart& part,
                 std::vector<std::uint8_t> contents);

 private:
  const int fd_;
  const std::string path_;
  const SpiFlashPart part_;
  std::vector<std::uint8_t> contents_;  // as opened
  mutable std::mutex mutex_;
  std::string error_;
  std::uint64_t writes_ = 0;
};

// "W25X10 (131072 bytes), W25X20 (262144 bytes), ...": the parts, for an error message.
std::string SpiFlashPartList();

}  // namespace sim
