// SPDX-License-Identifier: MIT
// What a program file is, for `kelvara run` and its trap library: which of the run's mechanisms
// reaches it (the trap library for a dynamically linked x86 program, the tracer for a static
// one), and the run's environment variables an exec must keep.
//
// Header-only and free of the C++ library's run time: the trap library uses it in its exec
// wrappers, which may run in a vfork child.
#pragma once

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace run {

// The tracer's path, for an exec that needs it.
inline constexpr char kTracerVariable[] = "KELVARA_RUN_TRACER";
// The preload list the tool gives the program: the trap library of each word size.
inline constexpr char kPreloadVariable[] = "LD_PRELOAD";
// The directory word the dynamic loader replaces with the process's platform.
inline constexpr char kPlatformWord[] = "$PLATFORM";
inline constexpr char kPlatform64[] = "x86_64";
inline constexpr char kPlatform32[] = "i686";

// Longest argument or environment list an exec wrapper rebuilds; a longer one passes unchanged.
inline constexpr std::size_t kMaxExecStrings = 65536;

enum class ProgramKind {
  kMissing,      // no such file, or it cannot be opened
  kNotExecutable,
  kScript,       // "#!": its interpreter is what runs
  kDynamic64,    // x86-64, with a program interpreter (the dynamic loader)
  kStatic64,
  kDynamic32,    // i386
  kStatic32,
  kOtherElf,     // an ELF file for another machine or class
  kUnknown,      // neither ELF nor a script
};

// Reads what kind of program the open file fd holds.
inline ProgramKind ClassifyFile(int fd) {
  unsigned char ident[EI_NIDENT + 4] = {};
  if (pread(fd, ident, sizeof ident, 0) < 4) return ProgramKind::kUnknown;
  if (ident[0] == '#' && ident[1] == '!') return ProgramKind::kScript;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return ProgramKind::kUnknown;
  if (ident[EI_DATA] != ELFDATA2LSB) return ProgramKind::kOtherElf;
  if (ident[EI_CLASS] == ELFCLASS64) {
    Elf64_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      return ProgramKind::kUnknown;
    }
    if (header.e_machine != EM_X86_64) return ProgramKind::kOtherElf;
    for (unsigned i = 0; i < header.e_phnum && i < 256; ++i) {
      Elf64_Phdr segment;
      const off_t at = static_cast<off_t>(header.e_phoff + std::uint64_t{i} * header.e_phentsize);
      if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) break;
      if (segment.p_type == PT_INTERP) return ProgramKind::kDynamic64;
    }
    return ProgramKind::kStatic64;
  }
  if (ident[EI_CLASS] == ELFCLASS32) {
    Elf32_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      return ProgramKind::kUnknown;
    }
    if (header.e_machine != EM_386) return ProgramKind::kOtherElf;
    for (unsigned i = 0; i < header.e_phnum && i < 256; ++i) {
      Elf32_Phdr segment;
      const off_t at = static_cast<off_t>(header.e_phoff + std::uint32_t{i} * header.e_phentsize);
      if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) break;
      if (segment.p_type == PT_INTERP) return ProgramKind::kDynamic32;
    }
    return ProgramKind::kStatic32;
  }
  return ProgramKind::kOtherElf;
}

inline ProgramKind ClassifyPath(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ProgramKind::kMissing;
  const ProgramKind kind = ClassifyFile(fd);
  close(fd);
  if (kind != ProgramKind::kMissing && access(path, X_OK) != 0) return ProgramKind::kNotExecutable;
  return kind;
}

// The value of name in env ("NAME=value"), or null.
inline const char* FindVariable(char* const* env, const char* name) {
  const std::size_t length = std::strlen(name);
  for (; env != nullptr && *env != nullptr; ++env) {
    if (std::strncmp(*env, name, length) == 0 && (*env)[length] == '=') return *env + length + 1;
  }
  return nullptr;
}

// Writes into path (size bytes) the preload entry of list ("A:B" or "A B") that holds
// kPlatformWord, with platform in its place. False when there is none or it does not fit.
inline bool PlatformLibrary(const char* list, const char* platform, char* path, std::size_t size) {
  if (list == nullptr) return false;
  const char* word = std::strstr(list, kPlatformWord);
  if (word == nullptr) return false;
  const char* start = word;
  while (start > list && start[-1] != ':' && start[-1] != ' ') --start;
  const char* tail = word + sizeof kPlatformWord - 1;
  const char* end = tail;
  while (*end != '\0' && *end != ':' && *end != ' ') ++end;
  const std::size_t head = static_cast<std::size_t>(word - start);
  const std::size_t platformLength = std::strlen(platform);
  const std::size_t tailLength = static_cast<std::size_t>(end - tail);
  if (head + platformLength + tailLength + 1 > size) return false;
  std::memcpy(path, start, head);
  std::memcpy(path + head, platform, platformLength);
  std::memcpy(path + head + platformLength, tail, tailLength);
  path[head + platformLength + tailLength] = '\0';
  return true;
}

// Whether the program at path needs the tracer under the run environment env: a static x86
// program, or a dynamic one whose word size has no trap library in the preload list.
inline bool NeedsTracer(const char* path, char* const* env) {
  const ProgramKind kind = ClassifyPath(path);
  if (kind == ProgramKind::kStatic64 || kind == ProgramKind::kStatic32) return true;
  if (kind != ProgramKind::kDynamic64 && kind != ProgramKind::kDynamic32) return false;
  char library[4096];
  if (!PlatformLibrary(FindVariable(env, kPreloadVariable),
                       kind == ProgramKind::kDynamic64 ? kPlatform64 : kPlatform32, library,
                       sizeof library)) {
    return true;
  }
  return access(library, R_OK) != 0;
}

// Finds file on search (a PATH value; "/usr/local/bin:/usr/bin:/bin" when null) as execvp
// does, into found (size bytes). False when no executable file is found or file has a '/'.
inline bool SearchPath(const char* file, const char* search, char* found, std::size_t size) {
  if (file == nullptr || *file == '\0' || std::strchr(file, '/') != nullptr) return false;
  if (search == nullptr) search = "/usr/local/bin:/usr/bin:/bin";
  const std::size_t fileLength = std::strlen(file);
  const char* at = search;
  for (;;) {
    const char* end = at;
    while (*end != '\0' && *end != ':') ++end;
    std::size_t dirLength = static_cast<std::size_t>(end - at);
    const char* dir = at;
    if (dirLength == 0) {
      dir = ".";
      dirLength = 1;
    }
    if (dirLength + 1 + fileLength + 1 <= size) {
      std::memcpy(found, dir, dirLength);
      found[dirLength] = '/';
      std::memcpy(found + dirLength + 1, file, fileLength + 1);
      if (access(found, X_OK) == 0) return true;
    }
    if (*end == '\0') return false;
    at = end + 1;
  }
}

// Copies count entries of envp into out, then each of saved ("NAME=value", null-terminated list)
// that envp lacks. out has room for count + the saved entries. Returns the entries written.
inline std::size_t RestoreRunVariables(char* const* envp, std::size_t count, const char* const* saved,
                                       char** out) {
  std::size_t used = 0;
  for (; used < count; ++used) out[used] = envp[used];
  for (; saved != nullptr && *saved != nullptr; ++saved) {
    const char* equals = std::strchr(*saved, '=');
    if (equals == nullptr) continue;
    const std::size_t nameLength = static_cast<std::size_t>(equals - *saved);
    bool present = false;
    for (std::size_t i = 0; i < count && !present; ++i) {
      present = std::strncmp(envp[i], *saved, nameLength) == 0 && envp[i][nameLength] == '=';
    }
    if (!present) out[used++] = const_cast<char*>(*saved);
  }
  return used;
}

}  // namespace run
