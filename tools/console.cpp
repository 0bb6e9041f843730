// SPDX-License-Identifier: MIT
#include "tools/console.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tools/arguments.h"
#include "tools/line_reader.h"
#include "tools/numbers.h"
#include "vcl/typinfo.h"
#include "winapi/sleep.h"

namespace tool {
namespace {

using Args = std::vector<std::string>;

// Upper bounds passed to Number, which refuses a larger value before it narrows it: 0x10000 given
// as a port is an error and doesn't wrap to port 0.
constexpr std::uint64_t kMaxPort = 0xFFFF;
constexpr std::uint64_t kMaxDWord = 0xFFFFFFFF;
constexpr int kDWordDigits = 8;
constexpr std::size_t kHelpColumn = 28;

// Both AddCommand and the lookups pass names through here, which is what makes them match in any
// letter case. The cast to unsigned char is needed because std::tolower is undefined for negative
// char values.
std::string Lower(std::string_view text) {
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Returns an empty text when the count fits. Actions call it first because Number and Boolean
// index args without checking its size. With two words where one is wanted it gives "expects 1
// argument, got 2".
std::string ArityError(const Args& args, std::size_t want) {
  if (args.size() == want) return {};
  return "expects " + std::to_string(want) + " argument" + (want == 1 ? "" : "s") + ", got " +
         std::to_string(args.size());
}

// Parses args[i] as a number up to max into value; an error text on failure.
template <class T>
std::string Number(const Args& args, std::size_t i, std::uint64_t max, T& value) {
  auto parsed = ParseNumber(args[i], max);
  // In decimal, as the tool's own errors and its manual page give ranges.
  if (!parsed) return "bad number '" + args[i] + "': expects " + RangeText(0, max);
  // The cast loses nothing as long as the caller's max fits T. On the failure path above, value
  // keeps what the caller put in it.
  value = static_cast<T>(*parsed);
  return {};
}

std::string Boolean(const Args& args, std::size_t i, bool& value) {
  auto parsed = ParseBoolean(args[i]);
  if (!parsed) return "expects True or False, got '" + args[i] + "'";
  value = *parsed;
  return {};
}

// "A, B or C": an enumeration's names as an error message lists them.
std::string EnumNames(const vcl::TTypeInfo& type) {
  std::string names;
  for (std::int64_t v = type.MinValue; v <= type.MaxValue; ++v) {
    // The separator goes before a name, so the first gets none and only the last gets " or ". For
    // values 0 to 2 the text grows as "A", "A, B", "A, B or C".
    if (!names.empty()) names += v == type.MaxValue ? " or " : ", ";
    names += std::string(vcl::GetEnumName(type, v));
  }
  return names;
}

const char* Text(bool b) {
  return b ? "True" : "False";
}

}  // namespace

// The actions registered here capture this or a reference to component_, so they hold only while
// the console stays at one address; its atomic member already rules out copying and moving.
// AddCommand replaces on an equal name, so a later group would win over an earlier one.
Console::Console(std::ostream& out, std::ostream& err)
    : out_(out), err_(err), component_(std::make_unique<Kelvara::TKelvara>(nullptr)) {
  AddComponentCommands();
  AddPropertyCommands();
  AddOwnCommands();
}

Console::~Console() = default;

void Console::AddCommand(const std::string& name, const std::string& help, Action action) {
  std::string key = Lower(name);
  // A replaced command keeps its first place in order_, so help lists it once and where it first
  // stood.
  if (!commands_.contains(key)) order_.push_back(key);
  commands_[key] = {name, help, std::move(action)};
}

void Console::AddComponentCommands() {
  // k refers to the owning pointer member, not to the component it holds. The actions therefore
  // reach the fresh component after the "new" command, where a captured TKelvara pointer would
  // dangle.
  auto& k = component_;
  // Methods and queries without arguments.
  auto query = [this](const char* name, const char* help, std::function<bool()> fn) {
    AddCommand(name, help, [this, fn](const Args& a) {
      if (auto e = ArityError(a, 0); !e.empty()) return e;
      out_ << Text(fn()) << "\n";
      return std::string();
    });
  };
  auto method = [this](const char* name, const char* help, std::function<void()> fn) {
    AddCommand(name, help, [fn](const Args& a) {
      if (auto e = ArityError(a, 0); !e.empty()) return e;
      fn();
      return std::string();
    });
  };
  auto setter = [this](const char* name, const char* help, std::function<void(bool)> fn) {
    AddCommand(name, help, [fn](const Args& a) {
      bool v = false;
      if (auto e = ArityError(a, 1); !e.empty()) return e;
      if (auto e = Boolean(a, 0, v); !e.empty()) return e;
      fn(v);
      return std::string();
    });
  };
  // A port request before OpenDriver fails at the driver; the component answers as it does (a
  // read gives its last reply), and the console says why on standard error.
  auto noteNoDriver = [this, &k](const char* name) {
    // The note is a hint, not a failure: the request is still made and the line can still succeed.
    // lineNumber_ comes from RunLine, as an action isn't given its line number.
    if (k->IsDriverOpen()) return;
    err_ << "line " << lineNumber_ << ": " << name
         << ": no driver is open (OpenDriver opens it), so the request fails" << std::endl;
  };
  auto read = [this, noteNoDriver](const char* name, const char* help, int digits,
                                   std::function<std::uint32_t(std::uint16_t)> fn) {
    // name is kept as a plain pointer, so callers must pass text that outlives the command, as the
    // string literals below do. digits is two per byte read: 2, 4 or 8.
    AddCommand(name, help, [this, fn, digits, name, noteNoDriver](const Args& a) {
      std::uint16_t port = 0;
      if (auto e = ArityError(a, 1); !e.empty()) return e;
      if (auto e = Number(a, 0, kMaxPort, port); !e.empty()) return e;
      noteNoDriver(name);
      out_ << Hex(fn(port), digits) << "\n";
      return std::string();
    });
  };
  auto write = [this, noteNoDriver](const char* name, const char* help, std::uint64_t max,
                                    std::function<void(std::uint16_t, std::uint32_t)> fn) {
    AddCommand(name, help, [fn, max, name, noteNoDriver](const Args& a) {
      std::uint16_t port = 0;
      std::uint32_t value = 0;
      if (auto e = ArityError(a, 2); !e.empty()) return e;
      if (auto e = Number(a, 0, kMaxPort, port); !e.empty()) return e;
      if (auto e = Number(a, 1, max, value); !e.empty()) return e;
      noteNoDriver(name);
      fn(port, value);
      return std::string();
    });
  };

  // A False answer is printed as a result and isn't an error, so a script whose OpenDriver prints
  // False can still end with status 0.
  query("OpenDriver", "open the port driver; True when it opened",
        [&k] { return k->OpenDriver(); });
  method("CloseDriver", "close the port driver", [&k] { k->CloseDriver(); });
  query("IsDriverOpen", "whether the driver is open", [&k] { return k->IsDriverOpen(); });
  setter("ReOpen", "True|False  open or close the driver", [&k](bool v) { k->ReOpen(v); });
  read("ReadByte", "PORT  read 8 bits", 2, [&k](std::uint16_t p) { return k->ReadByte(p); });
  read("ReadWord", "PORT  read 16 bits", 4, [&k](std::uint16_t p) { return k->ReadWord(p); });
  read("ReadDWord", "PORT  read 32 bits", 8, [&k](std::uint16_t p) { return k->ReadDWord(p); });
  // The limit of 0xFF has been enforced before the lambda runs, so its narrowing cast drops no
  // bits. The limit and the cast must change together, here and in WriteWord.
  write("WriteByte", "PORT VALUE  write 8 bits", 0xFF,
        [&k](std::uint16_t p, std::uint32_t v) { k->WriteByte(p, static_cast<std::uint8_t>(v)); });
  write("WriteWord", "PORT VALUE  write 16 bits", 0xFFFF,
        [&k](std::uint16_t p, std::uint32_t v) { k->WriteWord(p, static_cast<std::uint16_t>(v)); });
  write("WriteDWord", "PORT VALUE  write 32 bits", kMaxDWord,
        [&k](std::uint16_t p, std::uint32_t v) { k->WriteDWord(p, v); });

  // Interrupt hook.
  AddCommand("SetIRQNum", "LINE  choose the IRQ line (3 to 15), releasing a hook",
             [&k](const Args& a) {
               winapi::DWORD n = 0;
               if (auto e = ArityError(a, 1); !e.empty()) return e;
               // Any 32-bit number is passed on; the 3 to 15 in the help text is not checked here,
               // so 99 reaches SetIRQNum as it stands.
               if (auto e = Number(a, 0, kMaxDWord, n); !e.empty()) return e;
               k->SetIRQNum(n);
               return std::string();
             });
  setter("SetIRQ", "True|False  install or release the hook", [&k](bool v) { k->SetIRQ(v); });
  query("IsIRQSet", "whether the hook is installed", [&k] { return k->IsIRQSet(); });
  setter("SetIRQMask", "True|False  mask or unmask the line", [&k](bool v) { k->SetIRQMask(v); });
  query("IsIRQMasked", "whether the line is masked", [&k] { return k->IsIRQMasked(); });
  method("SimulateIRQ", "ask the driver for a simulated interrupt", [&k] { k->SimulateIRQ(); });

  // Speaker.
  AddCommand("SpeakerOn", "DIVISOR  sound the speaker with the timer divisor (0 to 65535)",
             [&k](const Args& a) {
               std::uint16_t divisor = 0;
               if (auto e = ArityError(a, 1); !e.empty()) return e;
               if (auto e = Number(a, 0, 0xFFFF, divisor); !e.empty()) return e;
               k->SpeakerOn(divisor);
               return std::string();
             });
  method("SpeakerOff", "switch the speaker off", [&k] { k->SpeakerOff(); });
  AddCommand("Sound", "FREQ MS  sound FREQ Hz for MS milliseconds", [&k](const Args& a) {
    std::uint16_t frequency = 0;
    std::uint32_t duration = 0;
    if (auto e = ArityError(a, 2); !e.empty()) return e;
    if (auto e = Number(a, 0, 0xFFFF, frequency); !e.empty()) return e;
    // Both numbers are parsed before the call, so a bad duration is reported without any sound
    // being started.
    if (auto e = Number(a, 1, kMaxDWord, duration); !e.empty()) return e;
    k->Sound(frequency, duration);
    return std::string();
  });
}

void Console::AddPropertyCommands() {
  // The properties the class publishes itself, not those it inherits from the framework's
  // base (Name, Tag), and of the kinds a console line can spell.
  const vcl::TClassInfo& info = Kelvara::TKelvara::ClassInfo();
  const vcl::TClassInfo* parent = info.ClassParent();
  for (const vcl::TPropInfo* p : info.PropList()) {
    // The test is by name, so a property that the parent also has under the same name is skipped
    // as well.
    if (parent != nullptr && parent->FindProp(p->Name()) != nullptr) continue;
    vcl::TTypeKind kind = p->PropType().Kind;
    bool enumeration = kind == vcl::TTypeKind::tkEnumeration;
    // The action below reads the value with std::get<std::int64_t>, which throws if the variant
    // holds another type. Admitting a further kind here needs its own reading and assigning code
    // there.
    if (!enumeration && kind != vcl::TTypeKind::tkInteger) continue;
    std::string help = "[= VALUE]  the published property (" + std::string(p->PropType().Name) +
                       "): read it, or assign it through its writer";
    // p is captured as a pointer into the class's property table, while the component is looked up
    // afresh on each call so that "new" takes effect. The explicit return type lets the branches
    // return literals, {} and strings alike.
    AddCommand(p->Name(), help, [this, p, enumeration](const Args& a) -> std::string {
      Kelvara::TKelvara& k = *component_;
      if (a.empty()) {
        std::int64_t v = std::get<std::int64_t>(p->GetValue(k));
        out_ << (enumeration ? std::string(vcl::GetEnumName(p->PropType(), v))
                             : Hex(static_cast<std::uint64_t>(v), kDWordDigits))
             << "\n";
        return {};
      }
      // The equals sign must stand as its own word. "Active = True" arrives as the two words "="
      // and "True", while "Active=True" is a single word that RunLine looks up as a command name.
      if (a.size() != 2 || a[0] != "=") return "expects nothing or '= VALUE'";
      // Boolean is picked out by its type name before the general enumeration branch, so
      // ParseBoolean decides which spellings count, just as it does for the method commands.
      if (p->PropType().Name == "Boolean") {
        bool v = false;
        if (auto e = Boolean(a, 1, v); !e.empty()) return e;
        p->SetValue(k, std::int64_t{v ? 1 : 0});
      } else if (enumeration) {
        auto v = vcl::GetEnumValue(p->PropType(), a[1]);
        if (!v) return "expects " + EnumNames(p->PropType()) + ", got '" + a[1] + "'";
        p->SetValue(k, *v);
      } else {
        // The range offered is 0 to the type's MaxValue; MinValue isn't consulted.
        const auto max = static_cast<std::uint64_t>(p->PropType().MaxValue);
        auto v = ParseNumber(a[1], max);
        if (!v) return "bad number '" + a[1] + "': expects " + RangeText(0, max);
        p->SetValue(k, static_cast<std::int64_t>(*v));
      }
      return {};
    });
  }
}

void Console::AddOwnCommands() {
  auto& k = component_;
  AddCommand("handler", "on|off  assign a handler that counts its calls, or clear it",
             [this, &k](const Args& a) {
               if (auto e = ArityError(a, 1); !e.empty()) return e;
               if (a[0] == "on") {
                 // The handler is bound to the current component, while the counter belongs to the
                 // console. CountCall adds atomically because calls may come from the component's
                 // wait thread while this thread prints the total.
                 k->SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&Console::CountCall>(this));
               } else if (a[0] == "off") {
                 k->SetOnHardwareInterrupt({});
               } else {
                 return "expects on or off, got '" + a[0] + "'";
               }
               return std::string();
             });
  AddCommand("calls", "the handler's calls so far, in decimal", [this](const Args& a) {
    if (auto e = ArityError(a, 0); !e.empty()) return e;
    out_ << calls_.load() << "\n";
    return std::string();
  });
  AddCommand("count", "dwEvnCnt, the interrupts the wait thread counted, in decimal",
             [this](const Args& a) {
               if (auto e = ArityError(a, 0); !e.empty()) return e;
               // This counter is a namespace-level variable and not a member, so creating a new
               // component doesn't by itself give a separate count.
               out_ << Kelvara::dwEvnCnt.load() << "\n";
               return std::string();
             });
  AddCommand("new", "destroy the component and create a fresh one", [this](const Args& a) {
    if (auto e = ArityError(a, 0); !e.empty()) return e;
    // Without the reset, the assignment would construct the new component while the old one still
    // existed, since make_unique runs before the old pointer is released. calls_ isn't cleared
    // here.
    component_.reset();
    component_ = std::make_unique<Kelvara::TKelvara>(nullptr);
    return std::string();
  });
  AddCommand("wait", "MS  wait MS milliseconds", [](const Args& a) {
    std::uint32_t ms = 0;
    if (auto e = ArityError(a, 1); !e.empty()) return e;
    if (auto e = Number(a, 0, kMaxDWord, ms); !e.empty()) return e;
    winapi::Sleep(ms);
    return std::string();
  });
  AddCommand("help", "[COMMAND]  list the commands, or show one",
             [this](const Args& a) { return Help(a); });
  AddCommand("quit", "end the console", [this](const Args& a) {
    if (auto e = ArityError(a, 0); !e.empty()) return e;
    // This only sets a flag, which Run tests before it reads another line. RunLine ignores it, so
    // a caller that drives RunLine directly has to stop by itself. Nothing clears it, so a later
    // Run returns 0 without reading.
    quit_ = true;
    return std::string();
  });
}

std::string Console::Help(const Args& args) const {
  if (args.size() > 1) return "expects nothing or a command name";
  auto show = [this](const Command& c) {
    std::string arguments, what = c.help;
    // The first double space splits the help text: "PORT  read 8 bits" becomes the argument "PORT"
    // and the description "read 8 bits". Without one, the whole text is the description.
    if (auto gap = c.help.find("  "); gap != std::string::npos) {
      arguments = c.help.substr(0, gap);
      what = c.help.substr(gap + 2);
    }
    std::string left = "  " + c.name + (arguments.empty() ? "" : " " + arguments);
    // Pads to the help column but leaves at least two spaces. "  ReadByte PORT" has 15 characters
    // and is padded to 28; a left part of 30 grows to 32 and pushes its description right.
    left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
    out_ << left << what << "\n";
  };
  if (args.size() == 1) {
    auto it = commands_.find(Lower(args[0]));
    if (it == commands_.end()) return "no command '" + args[0] + "'";
    show(it->second);
    return {};
  }
  out_ << "Commands (letter case does not matter; numbers " << kNumberFormats
       << "; # starts a comment):\n";
  for (const std::string& key : order_) show(commands_.at(key));
  return {};
}

// An action reports failure by returning text or by throwing; both end up as one "line N:" message
// and a false result.
bool Console::RunLine(const std::string& line, int lineNumber) {
  lineNumber_ = lineNumber;
  // The cut is made at the first # wherever it stands, even inside a word, and words split at
  // white space without quoting. An argument can therefore hold neither.
  std::string code = line.substr(0, line.find('#'));
  std::istringstream words(code);
  std::string name;
  if (!(words >> name)) return true;
  Args args;
  for (std::string w; words >> w;) args.push_back(w);
  std::string error;
  auto it = commands_.find(Lower(name));
  if (it == commands_.end()) {
    error = "unknown command '" + name + "'";
  } else {
    try {
      error = it->second.action(args);
      if (!error.empty()) error = name + ": " + error;
    } catch (const std::exception& e) {
      error = name + ": " + e.what();
    }
  }
  if (error.empty()) return true;
  // Results printed so far go out before the error text, so the two appear in order when both
  // streams share a terminal.
  out_.flush();
  err_ << "line " << lineNumber << ": " << error << std::endl;
  return false;
}

int Console::Run(LineReader& in) {
  int status = 0;
  int number = 0;
  std::string line;
  // stop_ is tested before it is called because calling an empty std::function throws.
  while (!quit_ && !(stop_ && stop_())) {
    LineReader::Result result = in.Read(line);
    if (result == LineReader::Result::End) break;
    // Blank and comment lines count too, so the numbers in messages match the script's own lines.
    ++number;
    if (result == LineReader::Result::TooLong) {
      out_.flush();
      err_ << "line " << number << ": longer than " << kMaxLineBytes
           << " bytes; not a console script, the console stops" << std::endl;
      return 1;
    }
    // The failure is kept: later lines that succeed don't set status back to 0.
    if (!RunLine(line, number)) status = 1;
    out_.flush();
  }
  return status;
}

int Console::Run(std::istream& in) {
  StreamLineReader reader(in);
  return Run(reader);
}

}  // namespace tool
