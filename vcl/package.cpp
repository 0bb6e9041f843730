#include "vcl/package.h"

#include <dlfcn.h>
#include <fcntl.h>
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

namespace vcl {
namespace {

using InitFn = void (*)();
using InfoFn = const TPackageInfoTable* (*)();
using ResourcesFn = const TResourceDirectory* (*)();

struct LoadedPackagesList {
  std::recursive_mutex mutex;
  std::vector<const TPackageInfoTable*> tables;
};

// Never destroyed: packages may be unloaded from static destructors.
LoadedPackagesList& Loaded() {
  static auto* loaded = new LoadedPackagesList;
  return *loaded;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw EPackageError("Cannot load package " + path + ": " + why);
}

// Opens path for loading once it has passed the checks; the caller closes the descriptor.
int OpenCheckedModule(const std::string& path) {
  if (path.empty() || path.front() != '/') Refuse(path, "not an absolute path");
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    if (error == ELOOP) Refuse(path, "a symbolic link, not a regular file");
    Refuse(path, std::strerror(error));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Refuse(path, "not a regular file");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    Refuse(path, std::string("writable by others than its owner (mode ") + mode + ")");
  }
  return fd;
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
  int fd = OpenCheckedModule(path);
  struct stat checked {};
  ::fstat(fd, &checked);
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string error = handle == nullptr ? DlError() : std::string();
  ::close(fd);
  if (handle == nullptr) Refuse(path, error);
  // The file loaded must be the one checked: refuse one swapped in between.
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0 || now.st_dev != checked.st_dev ||
      now.st_ino != checked.st_ino) {
    ::dlclose(handle);
    Refuse(path, "the file changed while it was being loaded");
  }
  std::unique_ptr<TPackage> package(new TPackage(path, handle));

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
