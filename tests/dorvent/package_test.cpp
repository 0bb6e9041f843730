// SPDX-License-Identifier: MIT
// The Dorvent package module as a design tool and an application load it. This program does not
// link the Kelvara unit: everything of it comes from the module.
#include "vcl/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "support/recording_driver.h"
#include "vcl/class_registry.h"
#include "vcl/component.h"
#include "vcl/resources.h"
#include "vcl/typinfo.h"
#include "vcl/version_info.h"
#include "winapi/device_io.h"
#include "winapi/message_box.h"

namespace {

namespace fs = std::filesystem;

// LoadPackage refuses relative paths, so the build has to supply an absolute one here. The tests
// that need other modes, owners or lengths work on copies of this file.
const std::string kModule = KELVARA_DORVENT_MODULE;

// Reads little-endian: bytes 28 00 give 0x0028, which is 40. at() throws when the data is too
// short, so a truncated resource fails the test instead of being read past its end.
std::uint32_t Le16(const vcl::TResourceBytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | (b.at(at + 1) << 8));
}
// The low half comes first: bytes 76 00 00 00 give 0x76, which is 118.
std::uint32_t Le32(const vcl::TResourceBytes& b, std::size_t at) {
  return Le16(b, at) | (Le16(b, at + 2) << 16);
}

// What a .bmp file reader needs to see: the file header, a 16-colour info header of the given
// size, and 4-bit pixels, of which returns the distinct colour indices.
std::set<int> CheckDib(const vcl::TResourceBytes& file, std::size_t dibAt, std::uint32_t width,
                       std::uint32_t storedHeight, std::uint32_t visibleHeight) {
  EXPECT_EQ(Le32(file, dibAt), 40u);
  EXPECT_EQ(Le32(file, dibAt + 4), width);
  // The two heights differ for an icon, whose header counts the colour rows and the mask rows
  // together: 64 stored for 32 visible. For a plain bitmap they are equal.
  EXPECT_EQ(Le32(file, dibAt + 8), storedHeight);
  EXPECT_EQ(Le16(file, dibAt + 12), 1u);   // planes
  EXPECT_EQ(Le16(file, dibAt + 14), 4u);   // bits a pixel
  EXPECT_EQ(Le32(file, dibAt + 16), 0u);   // uncompressed
  EXPECT_EQ(Le32(file, dibAt + 32), 16u);  // colours
  // The pixels follow the 40-byte header and a palette of 16 entries of 4 bytes, so they start 104
  // bytes after dibAt.
  std::size_t pixels = dibAt + 40 + 16 * 4;
  // Rows are padded to whole 32-bit words. A width of 24 gives 96 bits, (96 + 31) / 32 = 3 words,
  // 12 bytes; a width of 32 gives 16 bytes.
  std::size_t rowBytes = (width * 4 + 31) / 32 * 4;
  std::set<int> colours;
  for (std::size_t i = 0; i < rowBytes * visibleHeight; ++i) {
    // A byte holds two pixels, so 0x3C adds the colour indices 3 and 12.
    colours.insert(file.at(pixels + i) >> 4);
    colours.insert(file.at(pixels + i) & 0x0F);
  }
  return colours;
}

class PackageTest : public ::testing::Test {
 protected:
  // The registry is shared by the whole process, so it is emptied before a test as well as after
  // it.
  PackageTest() { vcl::ClearRegistry(); }
  // The order matters: the package unloads first, while the drivers and the registry are still
  // there for its finalisation to use, and the scratch folder goes last, when no copy in it is
  // loaded any more.
  ~PackageTest() override {
    package.reset();
    winapi::RemoveAllDrivers();
    vcl::ClearRegistry();
    if (!scratch.empty()) fs::remove_all(scratch);
  }
  // A scratch folder for copies of the module.
  fs::path Scratch() {
    // The folder is made on first use and kept for the rest of the test. mkdtemp overwrites the
    // XXXXXX in the buffer it is given, hence the local string, and creates the folder with mode
    // 0700, so the folder itself gives the loader no reason to refuse a copy.
    if (scratch.empty()) {
      std::string pattern = (fs::temp_directory_path() / "dorvent-XXXXXX").string();
      scratch = ::mkdtemp(pattern.data());
    }
    return scratch;
  }
  fs::path CopyWithMode(const std::string& name, fs::perms mode) {
    fs::path copy = Scratch() / name;
    // Overwriting lets a test ask for the same name again and get the whole module back, as the
    // truncation test does with cut.so.
    fs::copy_file(kModule, copy, fs::copy_options::overwrite_existing);
    // Set explicitly after the copy, so the mode is exactly the one asked for, whatever the source
    // file's mode or the umask.
    fs::permissions(copy, mode);
    return copy;
  }

  // Held by the fixture so that a test which stops at a failed ASSERT still unloads its package. A
  // LoadPackage that throws leaves it as it was.
  std::unique_ptr<vcl::TPackage> package;
  fs::path scratch;
};

TEST_F(PackageTest, LoadsAndTellsWhatItIs) {
  package = vcl::LoadPackage(kModule);
  EXPECT_EQ(package->Name(), "Dorvent");
  EXPECT_EQ(package->Requires(), std::vector<std::string>{"vcl40"});
  EXPECT_EQ(package->Units(), std::vector<std::string>{"Kelvara"});
  // Neither flag is set, so the package serves the design tool and a running application alike.
  EXPECT_EQ(package->Flags() & (vcl::pfDesignOnly | vcl::pfRunOnly), 0u);
  EXPECT_EQ(vcl::LoadedPackages(), std::vector<std::string>{"Dorvent"});
  // Loading alone registers nothing; the design tool asks for that.
  EXPECT_EQ(vcl::GetClass("TKelvara"), nullptr);
  package.reset();
  EXPECT_TRUE(vcl::LoadedPackages().empty());
}

TEST_F(PackageTest, RegisterPutsTKelvaraOnTheSystemPageWithOneCall) {
  package = vcl::LoadPackage(kModule);
  int calls = 0;
  // The hook counts and checks the call, then passes it on to the default procedure; without that
  // the palette read further down would stay empty.
  auto previous = vcl::SetRegisterComponentsProc(
      [&](std::string_view page, std::span<const vcl::TClassInfo* const> classes) {
        ++calls;
        EXPECT_EQ(page, "System");
        // An ASSERT in a lambda leaves only the lambda. The classes are then not passed on, and
        // the page count checked after RegisterUnits stops the test itself.
        ASSERT_EQ(classes.size(), 1u);
        EXPECT_EQ(classes[0]->ClassName(), "TKelvara");
        vcl::DefaultRegisterComponents(page, classes);
      });
  package->RegisterUnits();
  // The hook refers to the local variable calls, so the previous procedure must be back before
  // this test returns.
  vcl::SetRegisterComponentsProc(previous);
  EXPECT_EQ(calls, 1);

  auto pages = vcl::PalettePages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Name, "System");
  ASSERT_EQ(pages[0].Classes.size(), 1u);
  std::vector<std::string> props;
  for (const vcl::TPropInfo* p : pages[0].Classes[0]->PropList()) props.push_back(p->Name());
  // The inherited properties come first, Name and Tag from TComponent, then the five of TKelvara
  // in the order its ClassInfo declares them.
  EXPECT_EQ(props, (std::vector<std::string>{"Name", "Tag", "Active", "ActiveIRQ",
                                             "OnHardwareInterrupt", "IRQMasked", "IRQ"}));

  package.reset();
  // Unloading must take the class and its palette page along, because the class information lives
  // in the module's memory.
  EXPECT_EQ(vcl::GetClass("TKelvara"), nullptr);
  EXPECT_TRUE(vcl::PalettePages().empty());
}

TEST_F(PackageTest, ComponentFromThePackageReachesTheProcessesDriver) {
  auto driver = std::make_shared<testing_support::RecordingDriver>();
  // Installed by the test program, not the module. The component can open it only if module and
  // program share one table of drivers.
  winapi::InstallDriver("kelvara.vxd", driver);
  package = vcl::LoadPackage(kModule);
  package->RegisterUnits();
  {
    // The inner block destroys the component while the package is still loaded: its destructor is
    // code inside the module.
    std::unique_ptr<vcl::TComponent> k(vcl::FindClass("TKelvara").Create(nullptr));
    // Goes through the published property, so the writer ReOpen runs at once and the driver sees
    // one event, the open.
    vcl::SetOrdProp(*k, "Active", 1);
    EXPECT_EQ(vcl::GetOrdProp(*k, "Active"), 1);
    EXPECT_EQ(driver->events.size(), 1u);
  }
  // Nothing closes the driver explicitly; destroying the component does.
  EXPECT_EQ(driver->events.back(), "close 1");
}

TEST_F(PackageTest, PaletteBitmapIsA24By24SixteenColourBmp) {
  package = vcl::LoadPackage(kModule);
  vcl::TResourceStream bitmap(package->Resources(), "tkelvara", vcl::RT_BITMAP);
  // A bitmap resource is stored without the 14-byte file header that a .bmp file begins with, and
  // this call puts it in front.
  vcl::TResourceBytes file = vcl::BitmapFileFromResource(bitmap.Data());
  // A lower bound first, as an ASSERT, so that the reads at fixed offsets stay inside the data.
  // The exact size, 14 + 40 + 64 + 288 = 406 bytes, is checked at the end.
  ASSERT_GE(file.size(), 14u + 40u + 64u + 12u * 24u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Le32(file, 2), file.size());
  EXPECT_EQ(Le32(file, 10), 14u + 40u + 64u);
  std::set<int> colours = CheckDib(file, 14, 24, 24, 24);
  EXPECT_GE(colours.size(), 5u) << "a picture, not a blank square";
  EXPECT_EQ(file.size(), 14u + 40u + 64u + 12u * 24u);
}

TEST_F(PackageTest, MainIconIsOne32By32SixteenColourIcon) {
  package = vcl::LoadPackage(kModule);
  vcl::TResourceBytes ico = vcl::IconFileFromGroup(package->Resources(), "MAINICON");
  EXPECT_EQ(Le16(ico, 0), 0u);
  EXPECT_EQ(Le16(ico, 2), 1u);  // an icon
  ASSERT_EQ(Le16(ico, 4), 1u);  // one image
  // The directory entry starts at byte 6: width, height and number of colours take a byte each,
  // bits a pixel is at 12, the image's size at 14 and its offset at 18.
  EXPECT_EQ(ico[6], 32);
  EXPECT_EQ(ico[7], 32);
  EXPECT_EQ(ico[8], 16);
  EXPECT_EQ(Le16(ico, 12), 4u);
  std::uint32_t size = Le32(ico, 14);
  std::uint32_t offset = Le32(ico, 18);
  // A 6-byte header and one 16-byte directory entry make 22, so the image follows directly, and
  // the next check shows that nothing comes after it.
  EXPECT_EQ(offset, 22u);
  EXPECT_EQ(offset + size, ico.size());
  std::set<int> colours = CheckDib(ico, offset, 32, 64, 32);
  EXPECT_GE(colours.size(), 5u);
  // The transparency mask follows the colour rows: some pixels show through, most do not.
  std::size_t mask = offset + 40 + 64 + 16 * 32;
  int transparent = 0;
  // The mask has one bit a pixel, 4 bytes a row over 32 rows, and a set bit lets the background
  // through. It starts at 22 + 40 + 64 + 512 = 638, and fewer than 512 of its 1024 bits may be
  // set.
  for (std::size_t i = mask; i < mask + 4 * 32; ++i) transparent += std::popcount(ico.at(i));
  EXPECT_GT(transparent, 0);
  EXPECT_LT(transparent, 32 * 32 / 2);
}

TEST_F(PackageTest, VersionDataNamesTheModule) {
  package = vcl::LoadPackage(kModule);
  vcl::TResourceStream block(package->Resources(), "#1", vcl::RT_VERSION);
  vcl::TVersionInfo v = vcl::ParseVersionInfo(block.Data());
  EXPECT_EQ(v.FileVersion, (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(v.ProductVersion, (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(v.Translations,
            (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0409, 0x04E4}}));
  ASSERT_EQ(v.StringTables.size(), 1u);
  // The key is the translation pair written as eight hex digits: language 0409, then code page
  // 04E4.
  EXPECT_EQ(v.StringTables[0].Key, "040904E4");
  for (const auto& [key, value] : v.StringTables[0].Strings) {
    if (key == "OriginalFilename") {
      EXPECT_EQ(value, "Dorvent");
    } else if (key == "ProductName") {
      EXPECT_FALSE(value.empty());
    } else {
      EXPECT_EQ(value, "") << key;
    }
  }
  // The loop only judges keys it meets and would pass if this one were missing, so its presence is
  // checked separately.
  ASSERT_NE(v.Find("OriginalFilename"), nullptr);
  // Rebuilding the block byte for byte shows that parsing lost nothing, padding and order
  // included.
  EXPECT_EQ(vcl::BuildVersionInfo(v),
            vcl::TResourceBytes(block.Data().begin(), block.Data().end()));
  EXPECT_THROW(vcl::TResourceStream(package->Resources(), "#2", vcl::RT_VERSION),
               vcl::EResNotFound);
}

TEST_F(PackageTest, LoaderRefusesPathsItCannotTrust) {
  // Mode 0754: others may read it, but only the owner may write, which is what the loader asks
  // for.
  fs::path ownerOnly =
      CopyWithMode("Dorvent.so", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read);
  fs::path groupWritable = CopyWithMode("group.so", fs::perms::owner_all | fs::perms::group_all);
  fs::path worldWritable = CopyWithMode("world.so", fs::perms::all);
  // The link points at the copy that loads further down, so the link itself is the only reason to
  // refuse it.
  fs::path link = Scratch() / "link.so";
  fs::create_symlink(ownerOnly, link);
  // Its mode, 0600, gives no cause for refusal, so this file gets as far as having its content
  // rejected. The test then asks only that the message name it.
  fs::path text = Scratch() / "notes.so";
  std::ofstream(text) << "not a module\n";
  fs::permissions(text, fs::perms::owner_read | fs::perms::owner_write);

  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"Dorvent.so", "not an absolute path"},
      {"./" + fs::path(kModule).filename().string(), "not an absolute path"},
      {Scratch().string(), "not a regular file"},
      {(Scratch() / "missing.so").string(), "No such file"},
      {groupWritable.string(), "writable by others than its owner (mode 0770)"},
      {worldWritable.string(), "mode 0777"},
      {link.string(), "symbolic link"},
      {text.string(), "notes.so"},
      {KELVARA_VCL_LIBRARY, "does not export GetPackageInfoTable"},
  };
  for (const Case& c : cases) {
    try {
      package = vcl::LoadPackage(c.path);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const vcl::EPackageError& e) {
      // The reason is sought as a part of the message, and the path must be there too, so that a
      // user can tell which file was refused.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(vcl::LoadedPackages().empty());

  // The same file with trustworthy permissions loads, once.
  package = vcl::LoadPackage(ownerOnly.string());
  EXPECT_EQ(package->Name(), "Dorvent");
  try {
    // This is another file at another path than the copy just loaded, so the refusal goes by the
    // package and not by its path.
    vcl::LoadPackage(kModule);
    ADD_FAILURE() << "loaded twice";
  } catch (const vcl::EPackageError& e) {
    EXPECT_NE(std::string(e.what()).find("already loaded"), std::string::npos) << e.what();
  }
}

// A module cut short anywhere in its headers or segments is refused before the loader maps it
// (where it would fault with SIGBUS), naming the reason.
TEST_F(PackageTest, TruncatedModulesAreRefusedBeforeTheLoaderSeesThem) {
  // At 40 bytes even the ELF header is incomplete, so the file does not count as ELF at all. From
  // 1000 bytes on the headers can be read, but they describe segments that reach past the end.
  const struct {
    std::uintmax_t length;
    const char* reason;
  } cases[] = {
      {0, "not an ELF module"},      {40, "not an ELF module"},    {1000, "truncated: segment"},
      {4096, "truncated: segment"},  {8192, "truncated: segment"}, {16384, "truncated: segment"},
      {20000, "truncated: segment"},
  };
  for (const auto& c : cases) {
    fs::path cut = CopyWithMode("cut.so", fs::perms::owner_all);
    fs::resize_file(cut, c.length);
    try {
      package = vcl::LoadPackage(cut.string());
      ADD_FAILURE() << "loaded a module of " << c.length << " bytes";
    } catch (const vcl::EPackageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(vcl::LoadedPackages().empty());
}

// Who may change the path: every folder on it and the file itself.
TEST_F(PackageTest, LoaderChecksEveryFolderTheOwnerAndSetIdBits) {
  fs::path shared = Scratch() / "shared";
  fs::create_directory(shared);
  fs::copy_file(kModule, shared / "Dorvent.so");
  // The folder becomes 0775 while the file in it is left alone: whoever may write to a folder can
  // replace the files in it.
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                              fs::perms::others_exec);
  // The folder it leads to is group-writable as well, yet the reason expected is the link, which
  // comes first on the path.
  fs::path linked = Scratch() / "linked";
  fs::create_symlink(shared, linked);
  fs::path setId = CopyWithMode("setid.so", fs::perms::owner_all | fs::perms::set_uid);
  struct Case {
    std::string path;
    const char* reason;
  };
  std::vector<Case> cases = {
      {(shared / "Dorvent.so").string(), "writable by others than its owner (mode 0775)"},
      {(linked / "Dorvent.so").string(), "is a symbolic link"},
      {setId.string(), "set-user-ID"},
      {(Scratch() / ".." / fs::path(Scratch()).filename() / "setid.so").string(), ". or .."},
  };
  // Only root can give files away with chown, so the cases of another owner are added only when
  // the test runs as root.
  if (::geteuid() == 0) {
    fs::path theirs = CopyWithMode("theirs.so", fs::perms::owner_all);
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    cases.push_back({theirs.string(), "belongs to another user (uid 4242)"});
    fs::path theirFolder = Scratch() / "their-folder";
    fs::create_directory(theirFolder);
    // The file stays root's own here and only the folder changes hands, so it must be the folder
    // that is refused.
    fs::copy_file(kModule, theirFolder / "Dorvent.so");
    ASSERT_EQ(::chown(theirFolder.c_str(), 4242, 4242), 0);
    cases.push_back({(theirFolder / "Dorvent.so").string(), "belongs to another user (uid 4242)"});
  }
  for (const Case& c : cases) {
    try {
      package = vcl::LoadPackage(c.path);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const vcl::EPackageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(vcl::LoadedPackages().empty());

  // A sticky folder owned by root, as /tmp is, lets only a file's owner replace it.
  if (::geteuid() == 0) {
    // The same path was refused above with mode 0775. Now it is 1777 and loads, since the sticky
    // bit makes up for the write permission. The folder belongs to root only when root runs the
    // test, hence the condition.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    package = vcl::LoadPackage((shared / "Dorvent.so").string());
    EXPECT_EQ(package->Name(), "Dorvent");
  }
}

// The package runtime's side: units initialise in order and finalise in reverse; a unit whose
// initialization fails has the ones before it finalised again.
TEST_F(PackageTest, ClassOfAComponentFollowsThePackageThroughUnloadAndReload) {
  // The second round would expose a class pointer cached from the first, whose module is gone by
  // then.
  for (int load = 0; load < 2; ++load) {
    package = vcl::LoadPackage(kModule);
    package->RegisterUnits();
    // Refers to an object inside the module, so it is looked up anew in each round and not used
    // after the package is reset.
    const vcl::TClassInfo& kelvara = vcl::FindClass("TKelvara");
    {
      std::unique_ptr<vcl::TComponent> k(kelvara.Create(nullptr));
      // Compares addresses, not names: the component must report the very object that the registry
      // holds.
      EXPECT_EQ(&k->ClassType(), &kelvara) << "load " << load;
      EXPECT_EQ(k->ClassName(), "TKelvara");
      EXPECT_EQ(k->ClassType().PropList().size(), 7u);
      EXPECT_NE(vcl::GetPropInfo(*k, "IRQMasked"), nullptr);
    }
    package.reset();
    EXPECT_EQ(vcl::GetClass("TKelvara"), nullptr);
    // What stays is the framework's own class, whatever was asked while the package was in.
    vcl::TComponent plain(nullptr);
    EXPECT_EQ(&plain.ClassType(), &vcl::TComponent::ClassInfo());
  }
}

// A global, because a package unit holds plain function pointers that cannot carry a log with
// them. Each run clears it first.
std::vector<std::string> unitLog;
template <int N>
void Init() {
  // Logged before the throw, so a unit that fails still leaves its init line.
  unitLog.push_back("init " + std::to_string(N));
  if (N == 3) throw std::runtime_error("unit 3 fails");
}
template <int N>
void Fini() {
  unitLog.push_back("fini " + std::to_string(N));
}

TEST(PackageRuntimeTest, UnitsInitialiseInOrderAndFinaliseInReverse) {
  // Unit B has neither function, and the runtime must pass over it in both directions.
  const vcl::TPackageUnit units[] = {{"A", &Init<1>, &Fini<1>, nullptr},
                                     {"B", nullptr, nullptr, nullptr},
                                     {"C", &Init<2>, &Fini<2>, nullptr},
                                     {"D", &Init<3>, &Fini<3>, nullptr}};
  // The count is 3 although the array has four units, so D, the one that throws, stays out of the
  // first run.
  vcl::TPackageInfoTable table{vcl::kPackageInfoVersion, "P", 0, 0, nullptr, 3, units};
  unitLog.clear();
  vcl::InitializePackage(table);
  vcl::FinalizePackage(table);
  EXPECT_EQ(unitLog, (std::vector<std::string>{"init 1", "init 2", "fini 2", "fini 1"}));

  table.ContainsCount = 4;
  unitLog.clear();
  EXPECT_THROW(vcl::InitializePackage(table), std::runtime_error);
  // D has an init line but no fini 3: a unit that did not finish initialising is not finalised.
  // InitializePackage has already undone the others, so no FinalizePackage follows.
  EXPECT_EQ(unitLog, (std::vector<std::string>{"init 1", "init 2", "init 3", "fini 2", "fini 1"}));
}

}  // namespace
