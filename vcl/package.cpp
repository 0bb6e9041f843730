// SPDX-License-Identifier: MIT
#include "vcl/package.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "vcl/class_registry.h"
#include "vcl/text_utils.h"
#include "vcl/typinfo.h"
#include "winapi/internal/owners.h"

namespace vcl {
namespace {

#if defined(__x86_64__)
constexpr unsigned kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned kElfMachine = EM_386;
#else
#error "the machine's ELF code is not known"
#endif
constexpr unsigned char kElfClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kElfData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

using InitFn = void (*)();
using InfoFn = const TPackageInfoTable* (*)();
using ResourcesFn = const TResourceDirectory* (*)();

struct LoadedPackagesList {
  std::recursive_mutex mutex;
  std::vector<const TPackageInfoTable*> tables;
  // Descriptors whose /proc/self/fd name the loader keeps for a module that stays loaded after
  // a refusal: never closed, so that the name never comes to mean another file.
  std::vector<winapi::UniqueFd> parked;
};

// Never destroyed: packages may be unloaded from static destructors.
LoadedPackagesList& Loaded() {
  static auto* loaded = new LoadedPackagesList;
  return *loaded;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw EPackageError("Cannot load package " + path + ": " + why);
}

std::string Mode(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return mode;
}

// Whether a file or folder of this owner and mode can be changed only by root or the user.
bool OwnedByUs(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// Every folder from the root down to the module's own: a real folder, not a symbolic link,
// owned by root or the user and writable by no one else, except a sticky folder owned by root
// (/tmp), where only a file's owner may rename or remove it. So no one else can put another
// file under the path between the checks and the load.
void CheckFolders(const std::string& path) {
  std::size_t end = path.find_last_of('/');
  std::string folder;
  std::size_t at = 0;
  for (;;) {
    std::size_t next = path.find('/', at + 1);
    std::string part =
        path.substr(at + 1, (next == std::string::npos ? path.size() : next) - at - 1);
    if (part == "." || part == "..") Refuse(path, "a path with . or .. in it");
    folder = at == 0 ? "/" : path.substr(0, at);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
      Refuse(path, "cannot examine folder " + folder + ": " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) Refuse(path, "folder " + folder + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) Refuse(path, folder + " is not a folder");
    if (!OwnedByUs(st)) {
      Refuse(path, "folder " + folder + " belongs to another user (uid " +
                       std::to_string(st.st_uid) + ")");
    }
    bool sharedSticky = (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sharedSticky) {
      Refuse(path,
             "folder " + folder + " is writable by others than its owner (mode " + Mode(st) + ")");
    }
    if (at == end) return;
    at = next;
  }
}

// Opens path for loading once it and its folders have passed the checks.
winapi::UniqueFd OpenCheckedModule(const std::string& path, struct stat& st) {
  if (path.empty() || path.front() != '/') Refuse(path, "not an absolute path");
  if (path.back() == '/') Refuse(path, "not a regular file");
  CheckFolders(path);
  winapi::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    int error = errno;
    if (error == ELOOP) Refuse(path, "a symbolic link, not a regular file");
    Refuse(path, std::strerror(error));
  }
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) Refuse(path, "not a regular file");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Refuse(path, "writable by others than its owner (mode " + Mode(st) + ")");
  }
  if (!OwnedByUs(st)) {
    Refuse(path, "the file belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  }
  if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
    Refuse(path, "a set-user-ID or set-group-ID file (mode " + Mode(st) + ")");
  }
  return fd;
}

// The loader maps the module's segments without reading them first, so a module cut short
// would fault in the loader (SIGBUS) instead of failing: its ELF header and every segment it
// names must lie inside the file.
void CheckModuleImage(const std::string& path, int fd, const struct stat& st) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  auto readAt = [&](void* into, std::size_t count, std::uint64_t offset) {
    if (offset > size || count > size - offset) return false;
    auto got = ::pread(fd, into, count, static_cast<off_t>(offset));
    return got == static_cast<ssize_t>(count);
  };
  ElfW(Ehdr) header{};
  if (!readAt(&header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    Refuse(path, "not an ELF module");
  }
  if (header.e_ident[EI_CLASS] != kElfClass || header.e_ident[EI_DATA] != kElfData ||
      header.e_machine != kElfMachine) {
    Refuse(path, "an ELF module for another kind of machine");
  }
  if (header.e_type != ET_DYN) Refuse(path, "an ELF file but not a shared module");
  if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) {
    Refuse(path, "an ELF module with malformed program headers");
  }
  if (header.e_phoff > size ||
      std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)) > size - header.e_phoff) {
    Refuse(path,
           "truncated: its program headers end past the file's " + std::to_string(size) + " bytes");
  }
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    if (!readAt(&segment, sizeof segment, header.e_phoff + i * sizeof segment)) {
      Refuse(path, "truncated: its program headers end past the file's " + std::to_string(size) +
                       " bytes");
    }
    if (segment.p_offset > size || segment.p_filesz > size - segment.p_offset) {
      Refuse(path, "truncated: segment " + std::to_string(i) + " ends past the file's " +
                       std::to_string(size) + " bytes");
    }
    if (segment.p_type == PT_LOAD && segment.p_filesz > segment.p_memsz) {
      Refuse(path, "an ELF module with a malformed segment");
    }
  }
}

std::string DlError() {
  const char* e = ::dlerror();
  return e == nullptr ? "unknown error" : e;
}

void ValidateTable(const std::string& path, const TPackageInfoTable* t) {
  if (t == nullptr) Refuse(path, "GetPackageInfoTable gave no table");
  if (t->Version != kPackageInfoVersion) {
    Refuse(path, "package information of version " + std::to_string(t->Version) + ", not " +
                     std::to_string(kPackageInfoVersion));
  }
  if (t->Name == nullptr || *t->Name == '\0') Refuse(path, "the package has no name");
  if ((t->RequiresCount != 0 && t->Requires == nullptr) ||
      (t->ContainsCount != 0 && t->Contains == nullptr)) {
    Refuse(path, "malformed package information");
  }
  for (std::uint32_t i = 0; i < t->RequiresCount; ++i) {
    if (t->Requires[i] == nullptr) Refuse(path, "malformed package information");
  }
  for (std::uint32_t i = 0; i < t->ContainsCount; ++i) {
    if (t->Contains[i].Name == nullptr) Refuse(path, "malformed package information");
  }
}

// Refuses a package whose name, requirements or units clash with what is loaded.
void CheckAgainstLoaded(const std::string& path, const TPackageInfoTable& t,
                        const std::vector<const TPackageInfoTable*>& loaded) {
  for (const TPackageInfoTable* other : loaded) {
    if (SameText(other->Name, t.Name))
      Refuse(path, std::string("package ") + t.Name + " is already loaded");
  }
  for (std::uint32_t i = 0; i < t.RequiresCount; ++i) {
    std::string_view need = t.Requires[i];
    bool present = SameText(need, kRuntimePackageName) ||
                   std::any_of(loaded.begin(), loaded.end(),
                               [&](const TPackageInfoTable* p) { return SameText(p->Name, need); });
    if (!present)
      Refuse(path, "it requires package " + std::string(need) + ", which is not loaded");
  }
  for (std::uint32_t i = 0; i < t.ContainsCount; ++i) {
    for (const TPackageInfoTable* other : loaded) {
      for (std::uint32_t k = 0; k < other->ContainsCount; ++k) {
        if (SameText(other->Contains[k].Name, t.Contains[i].Name)) {
          Refuse(path, std::string("it contains unit ") + t.Contains[i].Name + ", which package " +
                           other->Name + " also contains");
        }
      }
    }
  }
}

}  // namespace

void InitializePackage(const TPackageInfoTable& table) {
  for (std::uint32_t i = 0; i < table.ContainsCount; ++i) {
    try {
      if (table.Contains[i].Initialization != nullptr) table.Contains[i].Initialization();
    } catch (...) {
      // Undo the units already initialized, last first.
      for (std::uint32_t k = i; k-- > 0;) {
        if (table.Contains[k].Finalization != nullptr) table.Contains[k].Finalization();
      }
      throw;
    }
  }
}

void FinalizePackage(const TPackageInfoTable& table) {
  for (std::uint32_t i = table.ContainsCount; i-- > 0;) {
    if (table.Contains[i].Finalization != nullptr) table.Contains[i].Finalization();
  }
}

// The checked module's descriptor and the name the loader opens it by. It goes after the module:
// if the module is still loaded then (a library the process uses, a package loaded already
// under another path), the loader keeps knowing it by this name, so the descriptor is parked for
// good instead of being closed.
struct TPackage::TModuleFile {
  explicit TModuleFile(winapi::UniqueFd file) : fd(std::move(file)) {}
  TModuleFile(const TModuleFile&) = delete;
  TModuleFile& operator=(const TModuleFile&) = delete;
  ~TModuleFile() {
    if (!fd) return;
    if (void* still = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
      ::dlclose(still);
      LoadedPackagesList& loaded = Loaded();
      std::lock_guard lock(loaded.mutex);
      loaded.parked.push_back(std::move(fd));
    }
  }
  winapi::UniqueFd fd;
  std::string name;
};

void TPackage::TModuleFileCloser::operator()(TModuleFile* file) const {
  delete file;
}

TPackage::TPackage(std::string path, void* handle) : FPath(std::move(path)), FHandle(handle) {}

TPackage::~TPackage() {
  if (FInitialized) {
    {
      LoadedPackagesList& loaded = Loaded();
      std::lock_guard lock(loaded.mutex);
      std::erase(loaded.tables, FInfo);
    }
    try {
      FFinalize();
    } catch (...) {
      // A unit's finalization failed; the package is unloaded all the same.
    }
    // The module may stay mapped (the loader keeps some modules for good), so its classes are
    // taken off the registry here rather than left to their destructors. The package's classes
    // are those of the module and of the shared libraries that hold its units' code (a thin
    // package links the unit's library rather than carrying the unit).
    std::vector<const void*> bases;
    auto addBase = [&bases](const void* code) {
      Dl_info module{};
      if (code != nullptr && ::dladdr(code, &module) != 0 &&
          std::find(bases.begin(), bases.end(), module.dli_fbase) == bases.end()) {
        bases.push_back(module.dli_fbase);
      }
    };
    addBase(reinterpret_cast<const void*>(FFinalize));
    for (std::uint32_t i = 0; i < FInfo->ContainsCount; ++i) {
      const TPackageUnit& unit = FInfo->Contains[i];
      addBase(reinterpret_cast<const void*>(unit.Initialization));
      addBase(reinterpret_cast<const void*>(unit.Finalization));
      addBase(reinterpret_cast<const void*>(unit.Register));
    }
    detail::ForgetClassesWhere([&bases](const TClassInfo& c) {
      Dl_info where{};
      return ::dladdr(&c, &where) != 0 &&
             std::find(bases.begin(), bases.end(), where.dli_fbase) != bases.end();
    });
  }
  ::dlclose(FHandle);
}

std::string TPackage::Name() const {
  return FInfo->Name;
}
std::uint32_t TPackage::Flags() const {
  return FInfo->Flags;
}

std::vector<std::string> TPackage::Requires() const {
  return {FInfo->Requires, FInfo->Requires + FInfo->RequiresCount};
}

std::vector<std::string> TPackage::Units() const {
  std::vector<std::string> units;
  for (std::uint32_t i = 0; i < FInfo->ContainsCount; ++i)
    units.emplace_back(FInfo->Contains[i].Name);
  return units;
}

void TPackage::RegisterUnits() const {
  for (std::uint32_t i = 0; i < FInfo->ContainsCount; ++i) {
    if (FInfo->Contains[i].Register != nullptr) FInfo->Contains[i].Register();
  }
}

std::unique_ptr<TPackage> LoadPackage(const std::string& path) {
  struct stat st {};
  std::unique_ptr<TPackage::TModuleFile, TPackage::TModuleFileCloser> checked(
      new TPackage::TModuleFile(OpenCheckedModule(path, st)));
  CheckModuleImage(path, checked->fd.Get(), st);
  // The loader opens the descriptor that was checked, whatever the path names by now.
  checked->name = "/proc/self/fd/" + std::to_string(checked->fd.Get());
  ::dlerror();
  winapi::UniqueModule module(::dlopen(checked->name.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!module) {
    // The loader's message names the descriptor; the caller knows the file by its path.
    std::string error = DlError();
    if (error.starts_with(checked->name + ": ")) error.erase(0, checked->name.size() + 2);
    Refuse(path, error);
  }
  void* handle = module.get();
  // The package closes the module first, then the file.
  std::unique_ptr<TPackage> package(new TPackage(path, module.release()));
  package->FFile = std::move(checked);

  auto symbol = [&](const char* name) {
    void* s = ::dlsym(handle, name);
    if (s == nullptr) Refuse(path, std::string("not a package: it does not export ") + name);
    return s;
  };
  auto info = reinterpret_cast<InfoFn>(symbol("GetPackageInfoTable"));
  auto initialize = reinterpret_cast<InitFn>(symbol("Initialize"));
  package->FFinalize = reinterpret_cast<InitFn>(symbol("Finalize"));
  auto resources = reinterpret_cast<ResourcesFn>(symbol("GetPackageResources"));
  package->FInfo = info();
  ValidateTable(path, package->FInfo);
  package->FResources = resources();
  if (package->FResources == nullptr) Refuse(path, "GetPackageResources gave no directory");

  LoadedPackagesList& loaded = Loaded();
  std::lock_guard lock(loaded.mutex);
  CheckAgainstLoaded(path, *package->FInfo, loaded.tables);
  try {
    initialize();
  } catch (const std::exception& e) {
    Refuse(path, std::string("its initialization failed: ") + e.what());
  }
  package->FInitialized = true;
  loaded.tables.push_back(package->FInfo);
  return package;
}

std::vector<std::string> LoadedPackages() {
  LoadedPackagesList& loaded = Loaded();
  std::lock_guard lock(loaded.mutex);
  std::vector<std::string> names;
  for (const TPackageInfoTable* t : loaded.tables) names.emplace_back(t->Name);
  return names;
}

}  // namespace vcl
