// SPDX-License-Identifier: MIT
// kelvara palette [PACKAGE] [--bitmap FILE]: loads a package module as a form designer does (by
// default the Dorvent module beside the tool) and lists its identity, its version data, and the
// palette pages and classes it registers with each class's published properties; --bitmap
// writes the palette image of the first class as a .bmp file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "tools/commands.h"
#include "tools/form_files.h"
#include "vcl/class_registry.h"
#include "vcl/package.h"
#include "vcl/resources.h"
#include "vcl/text_utils.h"
#include "vcl/typinfo.h"
#include "vcl/version_info.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

// Loads a package module and prints what it says of itself, then the classes it offers to a form
// designer. The output follows the order of work: the package's own data, its version resource,
// then the palette pages, which are read after RegisterUnits has been called. Failures leave as
// exceptions, so PaletteCommand returns a status only when it succeeds. AddPaletteCommand ties
// this to the command line.
constexpr char kDefaultPackage[] = "Dorvent.so";

// The package module beside the tool: the library folder's kelvara/ in an installation
// (KELVARA_PACKAGE_DIR, from the tool's folder: ../lib/kelvara, or the multiarch folder's
// kelvara/ in the Debian packages), kelvara/ in a build tree.
std::string DefaultPackagePath() {
  // The link names the running program itself, however it was started. The error code form lets a
  // failure give the message below in place of a filesystem exception.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the tool's own folder; name the package");
  fs::path dir = exe.parent_path();
  // Tried in order, so an installed package wins over one in a build tree.
  for (fs::path candidate : {dir / KELVARA_PACKAGE_DIR / kDefaultPackage,
                             dir / ".." / "kelvara" / kDefaultPackage}) {
    if (fs::exists(candidate)) return fs::weakly_canonical(candidate).string();
  }
  throw std::runtime_error(std::string("no ") + kDefaultPackage +
                           " beside the tool; name the package");
}

std::string Version(const std::array<std::uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

// The separator goes in only once out has text, so none leads or trails. An empty list reads as
// nothing, which completes lines such as "requires nothing".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out.empty() ? "nothing" : out;
}

std::string Describe(const vcl::TPropInfo& p) {
  std::string d = p.Name() + ": " + std::string(p.PropType().Name);
  if (!p.IsStored()) d += " (not stored)";
  // Tests whether a default exists, not its value, so a default of 0 is still shown.
  if (p.Default()) d += " (default " + std::to_string(*p.Default()) + ")";
  return d;
}

int PaletteCommand(std::string path, const std::string& bitmapPath) {
  if (path.empty()) {
    path = DefaultPackagePath();
  } else if (!fs::path(path).is_absolute()) {
    // A relative name is taken from the current folder, and the full path is what gets loaded and
    // printed.
    path = fs::absolute(path).lexically_normal().string();
  }
  // Held until the function returns, because the package's resources are read again for the bitmap
  // after the listing.
  std::unique_ptr<vcl::TPackage> package = vcl::LoadPackage(path);
  // The design-only bit is tested first; with neither bit set the package counts as design and run
  // time.
  std::uint32_t flags = package->Flags();
  std::cout << "package " << package->Name() << " (" << path << ")\n"
            << "  requires " << Join(package->Requires()) << "\n"
            << "  contains " << Join(package->Units()) << "\n"
            << "  for "
            << ((flags & vcl::pfDesignOnly) != 0 ? "design time only"
                : (flags & vcl::pfRunOnly) != 0  ? "run time only"
                                                 : "design and run time")
            << "\n";
  auto version = vcl::FindResource(package->Resources(), "#1", vcl::RT_VERSION);
  // A package without a version resource simply skips this part of the listing.
  if (!version.empty()) {
    vcl::TVersionInfo v = vcl::ParseVersionInfo(version);
    std::cout << "version " << Version(v.FileVersion) << ", product " << Version(v.ProductVersion);
    for (auto [language, codePage] : v.Translations) {
      // Eight hex digits and the terminator: language 0x0409 with code page 0x04E4 prints as
      // 040904E4.
      char translation[9];
      std::snprintf(translation, sizeof translation, "%04X%04X", language, codePage);
      std::cout << ", translation " << translation;
    }
    std::cout << "\n";
    for (const vcl::TVersionStringTable& t : v.StringTables) {
      for (const auto& [key, value] : t.Strings) {
        if (!value.empty()) std::cout << "  " << key << " = " << value << "\n";
      }
    }
  }
  package->RegisterUnits();
  // Becomes the first class met in page order, passing over pages without classes, and supplies
  // the bitmap below.
  const vcl::TClassInfo* first = nullptr;
  for (const vcl::TPalettePage& page : vcl::PalettePages()) {
    std::cout << "page " << page.Name << "\n";
    for (const vcl::TClassInfo* c : page.Classes) {
      if (first == nullptr) first = c;
      std::cout << "  " << c->ClassName() << "\n";
      for (const vcl::TPropInfo* p : c->PropList()) std::cout << "    " << Describe(*p) << "\n";
    }
  }
  if (!bitmapPath.empty()) {
    // A package without classes is an error only when a bitmap was asked for, and by now the
    // listing has been printed.
    if (first == nullptr) throw std::runtime_error("the package registers no class");
    // The bitmap resource is looked up under the class name in upper case.
    std::string name = vcl::UpperCase(first->ClassName());
    vcl::TResourceStream bitmap(package->Resources(), name, vcl::RT_BITMAP);
    WriteFile(bitmapPath, vcl::BitmapFileFromResource(bitmap.Data()));
    std::cout << "wrote the " << name << " bitmap to " << bitmapPath << "\n";
  }
  return 0;
}

}  // namespace

void AddPaletteCommand(CommandLine& line) {
  struct Arguments {
    std::string package, bitmap;
  };
  // The options store into this object and the callback reads it during parsing, after this
  // function has returned. The callback's copy of the pointer keeps it alive.
  auto args = std::make_shared<Arguments>();
  int& status = line.status;
  auto* palette = line.app.add_subcommand(
      "palette", "load a package as a form designer does and list its palette classes");
  palette
      ->add_option("PACKAGE", args->package,
                   "the package module (default: Dorvent beside the tool)")
      ->type_name("FILE");
  palette->add_option("--bitmap", args->bitmap, "write the palette image as a .bmp file")
      ->type_name("FILE");
  palette->footer("Example: kelvara palette --bitmap tkelvara.bmp");
  palette->callback([args, &run = line.run, &status] {
    // Comes first, so a refused run never loads the module.
    RefuseRecording(run, "palette");
    status = PaletteCommand(args->package, args->bitmap);
  });
}

}  // namespace tool
