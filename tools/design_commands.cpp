/*
 * Inspects packages and form files through the framework's run-time type data, converts forms, and
 * gives the console its property commands. A form file is read whole, turned into a binary stream
 * by FormStream whichever form it had, and then loaded or converted. AddDesignCommands ties the
 * parsed arguments to the three commands, which return 0 or throw, so a failure reaches the caller
 * of the parser as an exception. AddPropertyCommands is separate from these: it works on the
 * console's live component.
 */
#include "tools/design_commands.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>

#include "kelvara/kelvara.h"
#include "tools/console.h"
#include "tools/machine.h"
#include "tools/numbers.h"
#include "tools/trace.h"
#include "vcl/class_registry.h"
#include "vcl/form_file.h"
#include "vcl/form_text.h"
#include "vcl/package.h"
#include "vcl/resources.h"
#include "vcl/text_utils.h"
#include "vcl/typinfo.h"
#include "vcl/version_info.h"

namespace tool {
namespace {

namespace fs = std::filesystem;

constexpr char kDefaultPackage[] = "Dorvent.so";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + path + "'");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's old content. A failed open or write leaves the stream in a failed state, so
// the one test at the end covers them all. It has to come after close, which flushes the last
// buffered bytes and can itself fail, on a full disk for instance.
void WriteFile(const std::string& path, std::span<const std::uint8_t> data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write '" + path + "'");
}

// The result is a view of the string's own memory: the string must outlive it and stay unchanged
// while it is in use.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The package module beside the tool: lib/kelvara in an installation, kelvara/ in a build tree.
std::string DefaultPackagePath() {
  // The link gives the running program's real path, whatever the current folder or the name it was
  // started by.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the tool's own folder; name the package");
  fs::path dir = exe.parent_path();
  // The installed layout is tried first. For a tool at /usr/bin/kelvara the candidates are
  // /usr/lib/kelvara/Dorvent.so and then /usr/kelvara/Dorvent.so, once the dots are resolved.
  for (fs::path candidate : {dir / ".." / "lib" / "kelvara" / kDefaultPackage,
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

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
  return out.empty() ? "nothing" : out;
}

std::string Describe(const vcl::TPropInfo& p) {
  std::string d = p.Name() + ": " + std::string(p.PropType().Name);
  if (!p.IsStored()) d += " (not stored)";
  // This tests whether a default exists, not its value, so a default of 0 is still printed.
  if (p.Default()) d += " (default " + std::to_string(*p.Default()) + ")";
  return d;
}

int PaletteCommand(std::string path, const std::string& bitmapPath) {
  if (path.empty()) {
    path = DefaultPackagePath();
  } else if (!fs::path(path).is_absolute()) {
    // The path is cleaned up as text, without following links: sub/../my.so given in /work becomes
    // /work/my.so.
    path = fs::absolute(path).lexically_normal().string();
  }
  std::unique_ptr<vcl::TPackage> package = vcl::LoadPackage(path);
  // The design-only flag is tested first, so it wins if both flags are set; with neither, the
  // package serves both uses.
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
  if (!version.empty()) {
    vcl::TVersionInfo v = vcl::ParseVersionInfo(version);
    std::cout << "version " << Version(v.FileVersion) << ", product " << Version(v.ProductVersion);
    for (auto [language, codePage] : v.Translations) {
      // Room for eight hex digits and the terminating zero: language 1033 and code page 1252 give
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
  // Remembers the first class across all pages, since --bitmap writes the image of that one alone.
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
    if (first == nullptr) throw std::runtime_error("the package registers no class");
    // The image is looked up under the class name in upper case, so a class TKelvara needs a
    // bitmap resource named TKELVARA.
    std::string name = vcl::UpperCase(first->ClassName());
    vcl::TResourceStream bitmap(package->Resources(), name, vcl::RT_BITMAP);
    // A bitmap resource lacks the file header that a .bmp file begins with, so the data can't be
    // written out as it stands.
    WriteFile(bitmapPath, vcl::BitmapFileFromResource(bitmap.Data()));
    std::cout << "wrote the " << name << " bitmap to " << bitmapPath << "\n";
  }
  return 0;
}

// A method the generic form publishes for a name the form file uses: it counts its calls.
struct CountingMethod {
  std::string name;
  // Atomic because several components can share one method, and their wait threads may then call
  // it at the same time.
  std::atomic<int> calls{0};
  static void Hit(void* self) { static_cast<CountingMethod*>(self)->calls.fetch_add(1); }
};

// The stand-in for the form file's own root class.
class TGenericForm : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TGenericForm>("TGenericForm", vcl::TComponent::ClassInfo())};
    return info;
  }
};

// Enumerations and both integer kinds are held as 64-bit integers; asking the value for a type it
// doesn't hold throws. A kind without a case here gives an empty text.
std::string ValueText(const vcl::TComponent& c, const vcl::TPropInfo& p,
                      const std::deque<CountingMethod>& methods) {
  vcl::TPropValue v = p.GetValue(c);
  switch (p.PropType().Kind) {
    case vcl::TTypeKind::tkEnumeration:
      return std::string(vcl::GetEnumName(p.PropType(), std::get<std::int64_t>(v)));
    case vcl::TTypeKind::tkInteger:
    case vcl::TTypeKind::tkInt64:
      return std::to_string(std::get<std::int64_t>(v));
    case vcl::TTypeKind::tkString:
      return "'" + std::get<std::string>(v) + "'";
    case vcl::TTypeKind::tkMethod: {
      const vcl::TMethod& m = std::get<vcl::TMethod>(v);
      if (!m.Assigned()) return "nil";
      // A handler is recognised by its data pointer, which findMethod in FormCommand sets to the
      // address of the counter.
      for (const CountingMethod& cm : methods) {
        if (m.Data == &cm) return cm.name;
      }
      return "(a method of the program)";
    }
  }
  return {};
}

// Reads the class name from the stream's header, because the loaded form is a TGenericForm and
// can't tell it. The calls must keep this order: flags and position go unused, but reading them
// brings the reader to the name.
std::string RootClassName(std::span<const std::uint8_t> stream) {
  vcl::TReader r(stream);
  r.ReadSignature();
  std::uint8_t flags = 0;
  std::int64_t position = 0;
  r.ReadPrefix(flags, position);
  return r.ReadStr();
}

int FormCommand(const std::string& file, bool trace, const std::string& machineKind) {
  std::string data = ReadFile(file);
  vcl::TBytes stream = vcl::FormStream(Bytes(data));
  Machine machine(machineKind);
  std::optional<RequestTrace> requests;
  // Lives until the function returns, so requests made while the components are being destroyed
  // are traced as well.
  if (trace) requests.emplace();
  vcl::RegisterClass(Kelvara::TKelvara::ClassInfo());

  // A deque because emplace_back leaves the existing elements where they are, and handlers keep
  // their addresses. Declared before the form so that the counters outlive it.
  std::deque<CountingMethod> methods;
  auto findMethod = [&](std::string_view name, const vcl::TTypeInfo& type, vcl::TMethod& m) {
    // Hit takes nothing but the data pointer, so it can stand in only for events without
    // arguments; for other event types the name stays unresolved.
    if (type.MethodType == nullptr || *type.MethodType != typeid(vcl::TMethodPointer<>))
      return false;
    CountingMethod* method = nullptr;
    // Names that differ just in letter case share one counter, shown under the spelling met first:
    // events naming PortIrq and portirq add to the same count.
    for (CountingMethod& cm : methods) {
      if (vcl::SameText(cm.name, name)) method = &cm;
    }
    if (method == nullptr) {
      method = &methods.emplace_back();
      method->name = std::string(name);
    }
    m = vcl::TMethodPointer<>{&CountingMethod::Hit, method}.ToMethod();
    return true;
  };
  TGenericForm form(nullptr);
  vcl::TReader reader(stream);
  // Must be set before ReadRootComponent, which resolves the event names as it loads.
  reader.OnFindMethod = findMethod;
  reader.ReadRootComponent(&form);

  std::cout << "object " << form.Name() << ": " << RootClassName(stream)
            << " (read into a generic form)\n";
  for (int i = 0; i < form.ComponentCount(); ++i) {
    const vcl::TComponent& c = *form.Components(i);
    std::cout << "  object " << c.Name() << ": " << c.ClassName() << "\n";
    for (const vcl::TPropInfo* p : c.ClassType().PropList()) {
      // The name is already in the object line above.
      if (p->Name() == "Name") continue;
      std::cout << "    " << p->Name() << " = " << ValueText(c, *p, methods) << "\n";
    }
  }
  // Destroying the components releases their hooks and waits for their wait threads, so the
  // counts below are final.
  while (form.ComponentCount() > 0) delete form.Components(form.ComponentCount() - 1);
  for (const CountingMethod& cm : methods) {
    std::cout << "  method " << cm.name << ": " << cm.calls.load() << " call"
              << (cm.calls.load() == 1 ? "" : "s") << "\n";
  }
  return 0;
}

// IN is read and closed, and the result built, before OUT is opened. So both may name the same
// file, and a conversion that throws leaves OUT untouched.
int ConvertCommand(const std::string& in, const std::string& out) {
  std::string data = ReadFile(in);
  vcl::TFormFormat format = vcl::DetectFormFormat(Bytes(data));
  if (format == vcl::TFormFormat::Text) {
    WriteFile(out, vcl::FormStream(Bytes(data)));
  } else {
    std::string text = vcl::ObjectBinaryToText(vcl::FormStream(Bytes(data)));
    WriteFile(out, Bytes(text));
  }
  return 0;
}

}  // namespace

void AddDesignCommands(CLI::App& app, const bool& trace, const std::string& machine, int& status) {
  struct Arguments {
    std::string package, bitmap, file, in, out;
  };
  // One set of arguments serves the three commands. Each callback holds a share of it, because
  // parsing fills it and runs them after this function has returned. What is left out stays empty,
  // which PaletteCommand takes as the default package and no bitmap.
  auto args = std::make_shared<Arguments>();
  auto* palette = app.add_subcommand(
      "palette", "load a package as a form designer does and list its palette classes");
  palette->add_option("PACKAGE", args->package,
                      "the package module (default: Dorvent beside the tool)");
  palette->add_option("--bitmap", args->bitmap, "write the palette image as a .bmp file");
  palette->callback([args, &status] { status = PaletteCommand(args->package, args->bitmap); });

  auto* form = app.add_subcommand("form", "load a form file and print its components' properties");
  form->add_option("FILE", args->file, "a text or binary form file")->required();
  // The global options are captured by reference since they may not be parsed yet; copies would
  // keep their defaults. The caller's variables must therefore outlive the parsing.
  form->callback(
      [args, &trace, &machine, &status] { status = FormCommand(args->file, trace, machine); });

  auto* convert = app.add_subcommand("convert", "convert a form file between binary and text");
  convert->add_option("IN", args->in, "the form file to read")->required();
  convert->add_option("OUT", args->out, "the file to write, in the other form")->required();
  convert->callback([args, &status] { status = ConvertCommand(args->in, args->out); });
}

void AddPropertyCommands(Console& console) {
  for (const char* name : {"Active", "ActiveIRQ", "IRQMasked", "IRQ"}) {
    console.AddCommand(name, [&console, name](const std::vector<std::string>& a) -> std::string {
      // Fetched at each run, not once at registration, because the console's new command replaces
      // the component.
      Kelvara::TKelvara& k = console.Component();
      const vcl::TPropInfo& p = vcl::FindPropInfo(k, name);
      // An enumeration is treated as a Boolean and anything else as an integer, so a property of
      // another kind can't simply be added to the list of names.
      bool boolean = p.PropType().Kind == vcl::TTypeKind::tkEnumeration;
      if (a.empty()) {
        std::int64_t v = std::get<std::int64_t>(p.GetValue(k));
        console.Out() << (boolean ? std::string(v != 0 ? "True" : "False")
                                  : Hex(static_cast<std::uint64_t>(v), 8))
                      << "\n";
        return {};
      }
      // The equals sign must be a word of its own, followed by exactly one value.
      if (a.size() != 2 || a[0] != "=") return std::string("expects nothing or '= VALUE'");
      if (boolean) {
        auto v = ParseBoolean(a[1]);
        if (!v) return "expects True or False, got '" + a[1] + "'";
        p.SetValue(k, std::int64_t{*v ? 1 : 0});
      } else {
        // The upper limit comes from the property's type data, so a change of type there needs no
        // change here.
        auto v = ParseNumber(a[1], static_cast<std::uint64_t>(p.PropType().MaxValue));
        if (!v) return "bad number '" + a[1] + "'";
        p.SetValue(k, static_cast<std::int64_t>(*v));
      }
      return {};
    });
  }
}

}  // namespace tool
