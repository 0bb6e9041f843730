// SPDX-License-Identifier: MIT
// Packages: shared-library modules of component units, loaded by applications and design tools
// at run time, and the package runtime's side of them.
//
// A package module exports four functions with C names:
//   Initialize           runs its units' initialization, in order (InitializePackage)
//   Finalize             runs their finalization, in reverse (FinalizePackage)
//   GetPackageInfoTable  its identity: name, flags, the packages it requires, the units it
//                        contains with each unit's Register procedure
//   GetPackageResources  its resources (vcl/resources.h)
// The first three belong to the package runtime and are the same in every package: a package
// defines its TPackageInfoTable and TResourceDirectory and lets these entry points hand them out.
//
// LoadPackage loads a module from a path the caller gives, after checking that the path is
// absolute, without . or .. parts, and that no one but root and the user can change what it
// names: every folder on it is a real folder (not a symbolic link) owned by root or the user and
// writable by no one else, unless it is a sticky folder owned by root (/tmp); the file is a
// regular file (not a link) owned by root or the user, with no group or other write permission
// and no set-user-ID or set-group-ID bit. Its ELF header must be one of this machine's shared
// modules and every segment must lie inside the file, so that a truncated module is refused
// rather than faulting in the loader. The loader then loads the descriptor that was checked
// (through /proc/self/fd), not the path again, so a file put under the path after the checks is
// never run; the descriptor stays open while the module is loaded (and for the process's life
// when a refused module stays loaded as a library of the process), as the loader knows the
// module by that descriptor's name. The module's $ORIGIN is therefore /proc/self/fd: the
// libraries it needs are found through absolute run paths, or are loaded already (vcl40 always
// is). Anything refused gets EPackageError, naming the path and the reason, before any of the
// module's code runs. The module must export the entry points, require only packages that
// are loaded (vcl40, this framework, always is), bear a name no loaded package bears, and contain
// no unit a loaded package contains. Then Initialize runs. RegisterUnits calls each unit's
// Register, as a design tool does when it installs the package on its palette. Destroying the
// TPackage unloads it: Finalize runs, the package's classes leave the class registry and the
// palette, and the module is closed. Components of the package's classes must be destroyed
// before that.
//
// LoadPackage and TPackage may be used from any thread; one TPackage from one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/resources.h"

namespace vcl {

class EPackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name of the framework's own runtime package.
inline constexpr char kRuntimePackageName[] = "vcl40";

// Package flags.
constexpr std::uint32_t pfDesignOnly = 0x00000002;
constexpr std::uint32_t pfRunOnly = 0x00000004;

constexpr std::uint32_t kPackageInfoVersion = 1;

extern "C" {
struct TPackageUnit {
  const char* Name;
  void (*Initialization)();  // null: the unit has none
  void (*Finalization)();
  void (*Register)();  // null: the unit registers nothing
};
struct TPackageInfoTable {
  std::uint32_t Version;  // kPackageInfoVersion
  const char* Name;
  std::uint32_t Flags;
  std::uint32_t RequiresCount;
  const char* const* Requires;
  std::uint32_t ContainsCount;
  const TPackageUnit* Contains;
};
}

// The package runtime's work behind a package's Initialize and Finalize.
void InitializePackage(const TPackageInfoTable& table);
void FinalizePackage(const TPackageInfoTable& table);

class TPackage {
 public:
  TPackage(const TPackage&) = delete;
  TPackage& operator=(const TPackage&) = delete;
  // Unloads the package (see the header's introduction).
  ~TPackage();

  const std::string& Path() const { return FPath; }
  std::string Name() const;
  std::uint32_t Flags() const;
  std::vector<std::string> Requires() const;
  std::vector<std::string> Units() const;

  // Calls each unit's Register, in order.
  void RegisterUnits() const;

  const TResourceDirectory& Resources() const { return *FResources; }

 private:
  friend std::unique_ptr<TPackage> LoadPackage(const std::string& path);
  TPackage(std::string path, void* handle);

  std::string FPath;
  void* FHandle;
  const TPackageInfoTable* FInfo = nullptr;
  const TResourceDirectory* FResources = nullptr;
  void (*FFinalize)() = nullptr;
  bool FInitialized = false;
  // The checked module file, open while the module is loaded (see LoadPackage); closed after
  // the module.
  struct TModuleFile;
  struct TModuleFileCloser {
    void operator()(TModuleFile* file) const;
  };
  std::unique_ptr<TModuleFile, TModuleFileCloser> FFile;
};

// Loads the package module at path; EPackageError, naming the path and the reason, on refusal.
std::unique_ptr<TPackage> LoadPackage(const std::string& path);

// The names of the packages loaded now, in load order.
std::vector<std::string> LoadedPackages();

}  // namespace vcl
