// SPDX-License-Identifier: MIT
#include "drivers/sim/flash_image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

// Reads the whole file; false with errno set on failure.
bool ReadAll(int fd, std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // A pread that returns 0 leaves errno untouched, so EIO is stored for Open, which builds its
    // message from errno.
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the file shrank under us
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string SpiFlashPartList() {
  std::string list;
  for (const SpiFlashPart& part : SpiFlashParts()) {
    if (!list.empty()) list += ", ";
    list += std::string(part.name) + " (" + std::to_string(part.size) + " bytes)";
  }
  return list;
}

// Resolves a given part name before touching the file, then opens the file and checks it through
// the descriptor. Each refusal after a successful open closes fd first; on success fd passes to
// the new object, whose destructor closes it.
std::shared_ptr<FlashImageFile> FlashImageFile::Open(const std::string& path,
                                                     const std::string& partName,
                                                     std::string& error) {
  const SpiFlashPart* named = nullptr;
  if (!partName.empty()) {
    named = SpiFlashPartNamed(partName);
    if (named == nullptr) {
      error = "unknown flash chip '" + partName + "': expects one of " + SpiFlashPartList();
      return nullptr;
    }
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the string building below may change errno.
    const int why = errno;
    if (why == EACCES || why == EROFS || why == EPERM) {
      error = "flash image " + path + " cannot be written (" + std::strerror(why) +
              "): the chip's writes would be lost";
    } else {
      error = "cannot open flash image " + path + ": " + std::strerror(why);
    }
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "flash image " + path + " is not a regular file";
    return nullptr;
  }
  // The write bits, not the open: root opens a read-only file for writing all the same.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    ::close(fd);
    error = "flash image " + path + " is read-only: the chip's writes would be lost";
    return nullptr;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A named part takes precedence over the lookup by size but must still match exactly: a
  // 262144-byte file opened as W25X10 (131072 bytes) is refused. The match also lets contents be
  // sized from the part and filled completely.
  const SpiFlashPart* part = named != nullptr ? named : SpiFlashPartOfSize(size);
  if (part == nullptr || part->size != size) {
    ::close(fd);
    error = "flash image " + path + " holds " + std::to_string(size) + " bytes, " +
            (named != nullptr
                 ? std::string("not the ") + named->name + "'s " + std::to_string(named->size)
                 : "the size of no flash chip: expects " + SpiFlashPartList());
    return nullptr;
  }
  std::vector<std::uint8_t> contents(part->size);
  if (!ReadAll(fd, contents)) {
    // The message is built before close, which may overwrite errno.
    error = "cannot read flash image " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<FlashImageFile>(Passkey{}, fd, path, *part, std::move(contents));
}

FlashImageFile::FlashImageFile(Passkey, int fd, std::string path, const SpiFlashPart& part,
                               std::vector<std::uint8_t> contents)
    : fd_(fd), path_(std::move(path)), part_(part), contents_(std::move(contents)) {}

FlashImageFile::~FlashImageFile() {
  ::close(fd_);
}

// Write does not update contents_, so a chip made here starts from the file as opened, not from
// later writes. The handler's shared pointer keeps the descriptor open while the handler lives,
// and needs the object to be held by a shared_ptr, as Open arranges. The handler drops Write's
// result, so a failure shows only in Error().
SpiFlash FlashImageFile::Chip(SpiFlash::Timing timing) {
  SpiFlash chip(part_, contents_, timing);
  chip.SetStoreHandler(
      [self = shared_from_this()](std::uint32_t offset, const std::uint8_t* bytes,
                                  std::size_t count) { self->Write(offset, bytes, count); });
  return chip;
}

bool FlashImageFile::Write(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  // pwrite may take fewer bytes than asked: if 100 of 256 go, the next turn writes the remaining
  // 156 from bytes + 100 at offset + 100.
  while (done < count) {
    const ssize_t put =
        ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (error_.empty()) {
        error_ =
            "writing flash image " + path_ + " failed: " + std::strerror(put < 0 ? errno : EIO);
      }
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  // Reached only once all bytes are written; a write that fails halfway may have changed the file
  // but is not counted.
  ++writes_;
  return true;
}

std::string FlashImageFile::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::uint64_t FlashImageFile::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace sim
