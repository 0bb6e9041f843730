// kelvara form FILE: reads a text or binary form file on the machine (--machine, --trace as
// everywhere) and prints each component's published properties afterwards. A generic form
// stands in for the form file's root: it publishes, for every method name the form's events
// use, a method that counts its calls, and the counts are printed with the events.
#include <CLI/CLI.hpp>
#include <atomic>
#include <deque>
#include <iostream>
#include <memory>

#include "kelvara/kelvara.h"
#include "tools/commands.h"
#include "tools/form_files.h"
#include "vcl/class_registry.h"
#include "vcl/form_file.h"
#include "vcl/reader.h"
#include "vcl/text_utils.h"
#include "vcl/typinfo.h"

namespace tool {
namespace {

// A method the generic form publishes for a name the form file uses: it counts its calls.
struct CountingMethod {
  std::string name;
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
      for (const CountingMethod& cm : methods) {
        if (m.Data == &cm) return cm.name;
      }
      return "(a method of the program)";
    }
  }
  return {};
}

std::string RootClassName(std::span<const std::uint8_t> stream) {
  vcl::TReader r(stream);
  r.ReadSignature();
  std::uint8_t flags = 0;
  std::int64_t position = 0;
  r.ReadPrefix(flags, position);
  return r.ReadStr();
}

int FormCommand(const RunOptions& run, const std::string& file) {
  std::string data = ReadFile(file);
  vcl::TBytes stream = vcl::FormStream(Bytes(data));
  RunContext context(run, {});
  vcl::RegisterClass(Kelvara::TKelvara::ClassInfo());

  std::deque<CountingMethod> methods;
  auto findMethod = [&](std::string_view name, const vcl::TTypeInfo& type, vcl::TMethod& m) {
    if (type.MethodType == nullptr || *type.MethodType != typeid(vcl::TMethodPointer<>))
      return false;
    CountingMethod* method = nullptr;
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
  reader.OnFindMethod = findMethod;
  reader.ReadRootComponent(&form);

  std::cout << "object " << form.Name() << ": " << RootClassName(stream)
            << " (read into a generic form)\n";
  for (int i = 0; i < form.ComponentCount(); ++i) {
    const vcl::TComponent& c = *form.Components(i);
    std::cout << "  object " << c.Name() << ": " << c.ClassName() << "\n";
    for (const vcl::TPropInfo* p : c.ClassType().PropList()) {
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

}  // namespace

void AddFormCommand(CommandLine& line) {
  auto file = std::make_shared<std::string>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* form =
      line.app.add_subcommand("form", "load a form file and print its components' properties");
  form->add_option("FILE", *file, "a text or binary form file")->required();
  form->callback([file, &run, &status] { status = FormCommand(run, *file); });
}

}  // namespace tool
