// SPDX-License-Identifier: MIT
// One Kelvara unit per process: an application that links the unit and loads the Dorvent package
// sees one interrupt slot and one TKelvara class, whichever side names them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "kelvara/kelvara.h"
#include "support/recording_driver.h"
#include "vcl/class_registry.h"
#include "vcl/package.h"
#include "vcl/typinfo.h"
#include "winapi/device_io.h"

namespace {

const std::string kModule = KELVARA_DORVENT_MODULE;

// The file of the loaded object that holds address, for messages.
std::string FileOf(const void* address) {
  Dl_info info{};
  return ::dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?";
}

class OneUnitTest : public ::testing::Test {
 protected:
  OneUnitTest() { vcl::ClearRegistry(); }
  ~OneUnitTest() override {
    package.reset();
    winapi::RemoveAllDrivers();
    vcl::ClearRegistry();
  }
  std::unique_ptr<vcl::TPackage> package;
};

struct UnitName {
  const char* what;
  const char* symbol;
};

// Every name of the unit, looked up from the package module, is the definition in the unit's
// shared library, the one this program is linked with, and not a copy of the package's own.
TEST_F(OneUnitTest, PackageFindsEveryUnitNameInTheUnitsLibrary) {
  package = vcl::LoadPackage(kModule);
  void* module = ::dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr) << "Dorvent is not loaded";
  void* unit = ::dlopen("libkelvara.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(unit, nullptr) << "this program does not use the unit's library";

  const UnitName names[] = {
      {"Evn", "_ZN7Kelvara3EvnE"},
      {"dwEvnCnt", "_ZN7Kelvara8dwEvnCntE"},
      {"start", "_ZN7Kelvara5startE"},
      {"CallBackProc", "_ZN7Kelvara12CallBackProcE"},
      {"TKelvaraClass", "_ZN7Kelvara13TKelvaraClassE"},
      {"TKelvara::ClassInfo", "_ZN7Kelvara8TKelvara9ClassInfoEv"},
      {"Register", "_ZN7Kelvara8RegisterEv"},
      {"IRQThreadProc", "_ZN7Kelvara13IRQThreadProcEPv"},
  };
  for (const UnitName& name : names) {
    SCOPED_TRACE(name.what);
    void* theirs = ::dlsym(module, name.symbol);
    void* library = ::dlsym(unit, name.symbol);
    ASSERT_NE(library, nullptr) << name.symbol;
    EXPECT_EQ(theirs, library) << name.symbol << " from the package is in " << FileOf(theirs);
  }
  // The functions are the very ones this program calls.
  EXPECT_EQ(::dlsym(module, "_ZN7Kelvara8TKelvara9ClassInfoEv"),
            reinterpret_cast<void*>(&Kelvara::TKelvara::ClassInfo));
  EXPECT_EQ(::dlsym(module, "_ZN7Kelvara8RegisterEv"), reinterpret_cast<void*>(&Kelvara::Register));

  // The package's table names this program's Register for its unit.
  auto table = reinterpret_cast<const vcl::TPackageInfoTable* (*)()>(
      ::dlsym(module, "GetPackageInfoTable"));
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table()->ContainsCount, 1u);
  EXPECT_EQ(table()->Contains[0].Register, &Kelvara::Register);
  ::dlclose(unit);
  ::dlclose(module);
}

struct Counter {
  std::atomic<int> calls{0};
  void OnIrq() { ++calls; }
};

// What the package registers is the class this program constructs, and the slot a component of
// the package's class writes is the slot this program reads: all four of its variables.
TEST_F(OneUnitTest, PackagesClassAndSlotAreTheApplications) {
  auto driver = std::make_shared<testing_support::RecordingDriver>();
  winapi::InstallDriver("kelvara.vxd", driver);
  package = vcl::LoadPackage(kModule);
  package->RegisterUnits();
  const vcl::TClassInfo& registered = vcl::FindClass("TKelvara");
  EXPECT_EQ(&registered, &Kelvara::TKelvara::ClassInfo());
  EXPECT_EQ(&registered, &Kelvara::TKelvaraClass);
  auto pages = vcl::PalettePages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Classes, std::vector<const vcl::TClassInfo*>{&Kelvara::TKelvara::ClassInfo()});

  Kelvara::dwEvnCnt = 41;
  Kelvara::Evn = 77;
  std::unique_ptr<vcl::TComponent> component(registered.Create(nullptr));
  auto* k = dynamic_cast<Kelvara::TKelvara*>(component.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(&k->ClassType(), &Kelvara::TKelvara::ClassInfo());
  // The constructor reset the one slot.
  EXPECT_EQ(Kelvara::dwEvnCnt.load(), 0u);
  EXPECT_EQ(Kelvara::Evn.load(), 0u);

  Counter counter;
  auto handler = Kelvara::THWInterrupt::Bind<&Counter::OnIrq>(&counter);
  vcl::SetOrdProp(*k, "Active", 1);
  vcl::SetOrdProp(*k, "IRQ", 4);
  k->SetOnHardwareInterrupt(handler);
  vcl::SetOrdProp(*k, "ActiveIRQ", 1);
  ASSERT_TRUE(k->IsIRQSet());
  // The installation filled the slot this program sees.
  EXPECT_NE(Kelvara::Evn.load(), 0u);
  EXPECT_TRUE(Kelvara::start.load());
  EXPECT_EQ(Kelvara::CallBackProc.load(), handler);
  vcl::SetOrdProp(*k, "ActiveIRQ", 0);
  component.reset();

  // The class leaves with the package that registered it, though its library stays loaded.
  package.reset();
  EXPECT_EQ(vcl::GetClass("TKelvara"), nullptr);
  EXPECT_TRUE(vcl::PalettePages().empty());
}

}  // namespace
