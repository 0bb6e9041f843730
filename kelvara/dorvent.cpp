// SPDX-License-Identifier: MIT
// The Dorvent package: the package definition of the Kelvara unit. It requires the framework's
// runtime package vcl40, contains the unit Kelvara, and is for the form designer and for running
// applications alike. The entry points are the package runtime's own.
#include "kelvara/dorvent.h"

#include "kelvara/kelvara.h"
#include "vcl/package.h"

namespace Kelvara {
namespace {

constexpr const char* kRequires[] = {vcl::kRuntimePackageName};

// The Kelvara unit has no initialization or finalization of its own: its interrupt slot starts
// zeroed when the module is loaded.
constexpr vcl::TPackageUnit kContains[] = {{"Kelvara", nullptr, nullptr, &Kelvara::Register}};

constexpr vcl::TPackageInfoTable kPackageInfo = {vcl::kPackageInfoVersion,
                                                 kDorventPackageName,
                                                 0,
                                                 std::size(kRequires),
                                                 kRequires,
                                                 std::size(kContains),
                                                 kContains};

}  // namespace
}  // namespace Kelvara

extern "C" {

void Initialize() {
  vcl::InitializePackage(Kelvara::kPackageInfo);
}

void Finalize() {
  vcl::FinalizePackage(Kelvara::kPackageInfo);
}

const vcl::TPackageInfoTable* GetPackageInfoTable() {
  return &Kelvara::kPackageInfo;
}

const vcl::TResourceDirectory* GetPackageResources() {
  return &Kelvara::DorventResources();
}
}
