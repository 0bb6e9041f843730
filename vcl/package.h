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
// absolute and names a regular file (not a link) that no one but its owner or root can write:
// no group or other write permission. Anything else is refused with EPackageError before any of
// the module's code runs. The module must export the entry points, require only packages that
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
};

// Loads the package module at path; EPackageError, naming the path and the reason, on refusal.
std::unique_ptr<TPackage> LoadPackage(const std::string& path);

// The names of the packages loaded now, in load order.
std::vector<std::string> LoadedPackages();

}  // namespace vcl
