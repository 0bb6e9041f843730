// SPDX-License-Identifier: MIT
// kelvara form FILE: reads a text or binary form file on the machine (--machine, --trace as
// everywhere) and prints each component's published properties afterwards. A generic form
// stands in for the form file's root: it publishes, for every method name the form's events
// use, a method that counts its calls, and the counts are printed with the events.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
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
#include "winapi/message_box.h"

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

// Prints c's published properties but its Name, at indent.
void PrintProperties(const vcl::TComponent& c, const std::string& indent,
                     const std::deque<CountingMethod>& methods) {
  for (const vcl::TPropInfo* p : c.ClassType().PropList()) {
    if (p->Name() == "Name") continue;
    std::cout << indent << p->Name() << " = " << ValueText(c, *p, methods) << "\n";
  }
}

int FormCommand(const RunOptions& run, const std::string& file) {
  std::string data = ReadFile(file);
  vcl::TBytes stream = FormStreamOf(file, data);
  RunContext context(run, {});
  vcl::RegisterClass(Kelvara::TKelvara::ClassInfo());
  // A component's only error report is its message box (a driver that does not open): count
  // them, so that the command fails when the form did not load as it says.
  auto messages = std::make_shared<std::atomic<int>>(0);
  winapi::MessagePresenter shown;
  shown =
      winapi::SetMessagePresenter([messages, &shown](winapi::HWND owner, std::string_view text,
                                                     std::string_view caption, winapi::UINT type) {
        messages->fetch_add(1);
        return shown ? shown(owner, text, caption, type)
                     : (std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()),
                                     caption.data(), static_cast<int>(text.size()), text.data()),
                        winapi::IDOK);
      });
  struct RestorePresenter {
    winapi::MessagePresenter& previous;
    ~RestorePresenter() { winapi::SetMessagePresenter(previous); }
  } restore{shown};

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
  // A root whose class is registered (a TKelvara, as the framework's own tools write one) is
  // read as that class; any other root into a generic form that stands in for the program's.
  std::string rootClass = RootClassName(stream);
  vcl::TReader reader(stream);
  reader.OnFindMethod = findMethod;
  std::unique_ptr<vcl::TComponent> root;
  if (vcl::GetClass(rootClass) != nullptr) {
    root.reset(reader.ReadRootComponent(nullptr));
    std::cout << "object " << root->Name() << ": " << root->ClassName() << "\n";
    PrintProperties(*root, "  ", methods);
  } else {
    root = std::make_unique<TGenericForm>(nullptr);
    reader.ReadRootComponent(root.get());
    std::cout << "object " << root->Name() << ": " << rootClass << " (read into a generic form)\n";
  }
  for (int i = 0; i < root->ComponentCount(); ++i) {
    const vcl::TComponent& c = *root->Components(i);
    std::cout << "  object " << c.Name() << ": " << c.ClassName() << "\n";
    PrintProperties(c, "    ", methods);
  }
  // Destroying the components releases their hooks and waits for their wait threads, so the
  // counts below are final.
  while (root->ComponentCount() > 0) delete root->Components(root->ComponentCount() - 1);
  root.reset();
  for (const CountingMethod& cm : methods) {
    std::cout << "  method " << cm.name << ": " << cm.calls.load() << " call"
              << (cm.calls.load() == 1 ? "" : "s") << "\n";
  }
  if (messages->load() != 0) {
    std::cerr << "kelvara: the form loaded with errors (see the messages above)\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

void AddFormCommand(CommandLine& line) {
  auto file = std::make_shared<std::string>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* form =
      line.app.add_subcommand("form", "load a form file and print its components' properties");
  form->add_option("FILE", *file, "a text or binary form file")->type_name("FILE")->required();
  form->footer(
      "A root of a registered class (object Kelvara1: TKelvara) is read as that class; any "
      "other root into a generic form. Exits 1 when a component reported an error while the "
      "form loaded (a driver that did not open).\nExample: kelvara --trace form my_form.txt");
  form->callback([file, &run, &status] { status = FormCommand(run, *file); });
}

}  // namespace tool
