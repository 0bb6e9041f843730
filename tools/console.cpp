#include "tools/console.h"

#include <sstream>

#include "tools/numbers.h"
#include "vcl/typinfo.h"
#include "winapi/sleep.h"

namespace tool {
namespace {

using Args = std::vector<std::string>;

std::string ArityError(const Args& args, std::size_t want) {
  if (args.size() == want) return {};
  return "expects " + std::to_string(want) + " argument" + (want == 1 ? "" : "s") + ", got " +
         std::to_string(args.size());
}

// Parses args[i] as a number up to max into value; an error text on failure.
template <class T>
std::string Number(const Args& args, std::size_t i, std::uint64_t max, T& value) {
  auto parsed = ParseNumber(args[i], max);
  if (!parsed) return "bad number '" + args[i] + "' (0 to " + Hex(max, 1) + ")";
  value = static_cast<T>(*parsed);
  return {};
}

std::string Boolean(const Args& args, std::size_t i, bool& value) {
  auto parsed = ParseBoolean(args[i]);
  if (!parsed) return "expects True or False, got '" + args[i] + "'";
  value = *parsed;
  return {};
}

// "True or False": an enumeration's names as an error message lists them.
std::string EnumNames(const vcl::TTypeInfo& type) {
  std::string names;
  for (std::int64_t v = type.MinValue; v <= type.MaxValue; ++v) {
    if (!names.empty()) names += v == type.MaxValue ? " or " : ", ";
    names += std::string(vcl::GetEnumName(type, v));
  }
  return names;
}

const char* Text(bool b) {
  return b ? "True" : "False";
}

}  // namespace

Console::Console(std::ostream& out, std::ostream& err)
    : out_(out), err_(err), component_(std::make_unique<Kelvara::TKelvara>(nullptr)) {
  AddComponentCommands();
  AddPropertyCommands();
}

Console::~Console() = default;

void Console::AddCommand(const std::string& name, Action action) {
  commands_[name] = std::move(action);
}

void Console::AddComponentCommands() {
  auto& k = component_;
  // Methods and queries without arguments.
  auto query = [this](const char* name, std::function<bool()> fn) {
    AddCommand(name, [this, fn](const Args& a) {
      if (auto e = ArityError(a, 0); !e.empty()) return e;
      out_ << Text(fn()) << "\n";
      return std::string();
    });
  };
  auto method = [this](const char* name, std::function<void()> fn) {
    AddCommand(name, [fn](const Args& a) {
      if (auto e = ArityError(a, 0); !e.empty()) return e;
      fn();
      return std::string();
    });
  };
  auto setter = [this](const char* name, std::function<void(bool)> fn) {
    AddCommand(name, [fn](const Args& a) {
      bool v = false;
      if (auto e = ArityError(a, 1); !e.empty()) return e;
      if (auto e = Boolean(a, 0, v); !e.empty()) return e;
      fn(v);
      return std::string();
    });
  };
  auto read = [this](const char* name, int digits, std::function<std::uint32_t(std::uint16_t)> fn) {
    AddCommand(name, [this, fn, digits](const Args& a) {
      std::uint16_t port = 0;
      if (auto e = ArityError(a, 1); !e.empty()) return e;
      if (auto e = Number(a, 0, 0xFFFF, port); !e.empty()) return e;
      out_ << Hex(fn(port), digits) << "\n";
      return std::string();
    });
  };
  auto write = [this](const char* name, std::uint64_t max,
                      std::function<void(std::uint16_t, std::uint32_t)> fn) {
    AddCommand(name, [fn, max](const Args& a) {
      std::uint16_t port = 0;
      std::uint32_t value = 0;
      if (auto e = ArityError(a, 2); !e.empty()) return e;
      if (auto e = Number(a, 0, 0xFFFF, port); !e.empty()) return e;
      if (auto e = Number(a, 1, max, value); !e.empty()) return e;
      fn(port, value);
      return std::string();
    });
  };

  query("OpenDriver", [&k] { return k->OpenDriver(); });
  method("CloseDriver", [&k] { k->CloseDriver(); });
  query("IsDriverOpen", [&k] { return k->IsDriverOpen(); });
  setter("ReOpen", [&k](bool v) { k->ReOpen(v); });
  read("ReadByte", 2, [&k](std::uint16_t p) { return k->ReadByte(p); });
  read("ReadWord", 4, [&k](std::uint16_t p) { return k->ReadWord(p); });
  read("ReadDWord", 8, [&k](std::uint16_t p) { return k->ReadDWord(p); });
  write("WriteByte", 0xFF,
        [&k](std::uint16_t p, std::uint32_t v) { k->WriteByte(p, static_cast<std::uint8_t>(v)); });
  write("WriteWord", 0xFFFF,
        [&k](std::uint16_t p, std::uint32_t v) { k->WriteWord(p, static_cast<std::uint16_t>(v)); });
  write("WriteDWord", 0xFFFFFFFF, [&k](std::uint16_t p, std::uint32_t v) { k->WriteDWord(p, v); });

  // Interrupt hook.
  AddCommand("SetIRQNum", [&k](const Args& a) {
    winapi::DWORD n = 0;
    if (auto e = ArityError(a, 1); !e.empty()) return e;
    if (auto e = Number(a, 0, 0xFFFFFFFF, n); !e.empty()) return e;
    k->SetIRQNum(n);
    return std::string();
  });
  AddCommand("IRQ", [this, &k](const Args& a) {
    if (auto e = ArityError(a, 0); !e.empty()) return e;
    out_ << Hex(k->IRQ(), 8) << "\n";
    return std::string();
  });
  setter("SetIRQ", [&k](bool v) { k->SetIRQ(v); });
  query("ActiveIRQ", [&k] { return k->IsIRQSet(); });
  query("IsIRQSet", [&k] { return k->IsIRQSet(); });
  setter("SetIRQMask", [&k](bool v) { k->SetIRQMask(v); });
  query("IRQMasked", [&k] { return k->IsIRQMasked(); });
  query("IsIRQMasked", [&k] { return k->IsIRQMasked(); });
  method("SimulateIRQ", [&k] { k->SimulateIRQ(); });
  AddCommand("handler", [this, &k](const Args& a) {
    if (auto e = ArityError(a, 1); !e.empty()) return e;
    if (a[0] == "on") {
      k->SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&Console::CountCall>(this));
    } else if (a[0] == "off") {
      k->SetOnHardwareInterrupt({});
    } else {
      return "expects on or off, got '" + a[0] + "'";
    }
    return std::string();
  });
  AddCommand("calls", [this](const Args& a) {
    if (auto e = ArityError(a, 0); !e.empty()) return e;
    out_ << calls_.load() << "\n";
    return std::string();
  });
  AddCommand("count", [this](const Args& a) {
    if (auto e = ArityError(a, 0); !e.empty()) return e;
    out_ << Hex(Kelvara::dwEvnCnt.load(), 8) << "\n";
    return std::string();
  });

  // Speaker.
  AddCommand("SpeakerOn", [&k](const Args& a) {
    std::uint16_t divisor = 0;
    if (auto e = ArityError(a, 1); !e.empty()) return e;
    if (auto e = Number(a, 0, 0xFFFF, divisor); !e.empty()) return e;
    k->SpeakerOn(divisor);
    return std::string();
  });
  method("SpeakerOff", [&k] { k->SpeakerOff(); });
  AddCommand("Sound", [&k](const Args& a) {
    std::uint16_t frequency = 0;
    std::uint32_t duration = 0;
    if (auto e = ArityError(a, 2); !e.empty()) return e;
    if (auto e = Number(a, 0, 0xFFFF, frequency); !e.empty()) return e;
    if (auto e = Number(a, 1, 0xFFFFFFFF, duration); !e.empty()) return e;
    k->Sound(frequency, duration);
    return std::string();
  });

  // The console's own.
  AddCommand("new", [this](const Args& a) {
    if (auto e = ArityError(a, 0); !e.empty()) return e;
    component_.reset();
    component_ = std::make_unique<Kelvara::TKelvara>(nullptr);
    return std::string();
  });
  AddCommand("wait", [](const Args& a) {
    std::uint32_t ms = 0;
    if (auto e = ArityError(a, 1); !e.empty()) return e;
    if (auto e = Number(a, 0, 0xFFFFFFFF, ms); !e.empty()) return e;
    winapi::Sleep(ms);
    return std::string();
  });
  AddCommand("quit", [this](const Args& a) {
    if (auto e = ArityError(a, 0); !e.empty()) return e;
    quit_ = true;
    return std::string();
  });
}

void Console::AddPropertyCommands() {
  // The properties the class publishes itself, not those it inherits from the framework's
  // base (Name, Tag), and of the kinds a console line can spell.
  const vcl::TClassInfo& info = Kelvara::TKelvara::ClassInfo();
  const vcl::TClassInfo* parent = info.ClassParent();
  for (const vcl::TPropInfo* p : info.PropList()) {
    if (parent != nullptr && parent->FindProp(p->Name()) != nullptr) continue;
    vcl::TTypeKind kind = p->PropType().Kind;
    bool enumeration = kind == vcl::TTypeKind::tkEnumeration;
    if (!enumeration && kind != vcl::TTypeKind::tkInteger) continue;
    AddCommand(p->Name(), [this, p, enumeration](const Args& a) -> std::string {
      Kelvara::TKelvara& k = *component_;
      if (a.empty()) {
        std::int64_t v = std::get<std::int64_t>(p->GetValue(k));
        out_ << (enumeration ? std::string(vcl::GetEnumName(p->PropType(), v))
                             : Hex(static_cast<std::uint64_t>(v), 8))
             << "\n";
        return {};
      }
      if (a.size() != 2 || a[0] != "=") return "expects nothing or '= VALUE'";
      if (p->PropType().Name == "Boolean") {
        bool v = false;
        if (auto e = Boolean(a, 1, v); !e.empty()) return e;
        p->SetValue(k, std::int64_t{v ? 1 : 0});
      } else if (enumeration) {
        auto v = vcl::GetEnumValue(p->PropType(), a[1]);
        if (!v) return "expects " + EnumNames(p->PropType()) + ", got '" + a[1] + "'";
        p->SetValue(k, *v);
      } else {
        auto v = ParseNumber(a[1], static_cast<std::uint64_t>(p->PropType().MaxValue));
        if (!v) return "bad number '" + a[1] + "'";
        p->SetValue(k, static_cast<std::int64_t>(*v));
      }
      return {};
    });
  }
}

bool Console::RunLine(const std::string& line, int lineNumber) {
  std::string code = line.substr(0, line.find('#'));
  std::istringstream words(code);
  std::string name;
  if (!(words >> name)) return true;
  Args args;
  for (std::string w; words >> w;) args.push_back(w);
  std::string error;
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    error = "unknown command '" + name + "'";
  } else {
    try {
      error = it->second(args);
      if (!error.empty()) error = name + ": " + error;
    } catch (const std::exception& e) {
      error = name + ": " + e.what();
    }
  }
  if (error.empty()) return true;
  out_.flush();
  err_ << "line " << lineNumber << ": " << error << std::endl;
  return false;
}

int Console::Run(std::istream& in) {
  int status = 0;
  int number = 0;
  std::string line;
  while (!quit_ && !(stop_ && stop_()) && std::getline(in, line)) {
    if (!RunLine(line, ++number)) status = 1;
    out_.flush();
  }
  return status;
}

}  // namespace tool
