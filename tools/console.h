// SPDX-License-Identifier: MIT
// The tool's console: commands one a line, all on one component, so that a sequence of calls can
// be tried by hand or scripted.
//
// Commands are the component's method and property names with their arguments (ReadByte 0x61,
// WriteByte 0x80 0x55, ReOpen True, SetIRQ True, ...), plus the console's own: new (destroy the
// component and create a fresh one), wait MS, handler on|off (assign or clear a handler that
// counts its calls), calls (that count), count (dwEvnCnt), help [COMMAND], quit. The class's own
// published properties (TKelvara's table: Active, ActiveIRQ, IRQMasked, IRQ) are commands too:
// "Active" prints the property, "Active = True" assigns it through its writer. Command names
// are matched without regard to letter case, as the framework matches names. A # starts a
// comment. Numbers are read as numbers.h says. Results print on the output stream: True/False
// for a Boolean, 0x-hex by width for a port value or the IRQ, decimal for the counts (calls,
// count), nothing for a method without a result. A bad line prints "line N: reason" on the
// error stream, and the console goes on; a line longer than kMaxLineBytes (line_reader.h) ends
// the run with an error.
//
// RunLine runs one line without any input source, so that a test or a fuzz target can drive
// the interpreter directly. One thread uses a console.
#pragma once

#include <atomic>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kelvara/kelvara.h"

namespace tool {

class LineReader;

class Console {
 public:
  // A command's action: gets the words after the command name; returns an error text, or an
  // empty string on success.
  using Action = std::function<std::string(const std::vector<std::string>& args)>;

  Console(std::ostream& out, std::ostream& err);
  ~Console();

  // Adds (or replaces) a command; names compare without regard to letter case. help is the
  // line help shows: the arguments, two spaces, what the command does ("PORT VALUE  write 8
  // bits to a port").
  void AddCommand(const std::string& name, const std::string& help, Action action);
  void AddCommand(const std::string& name, Action action) {
    AddCommand(name, "", std::move(action));
  }

  // Runs one line; line numbers count from 1. Returns false if the line failed.
  bool RunLine(const std::string& line, int lineNumber);

  // Runs every line from in until its end, quit, a stop (see SetStopCheck) or a line that is
  // too long. Returns the exit status: 0, or 1 if any line failed.
  int Run(LineReader& in);
  int Run(std::istream& in);

  // Run checks stop before each line and ends when it returns true (a stop signal, say).
  void SetStopCheck(std::function<bool()> stop) { stop_ = std::move(stop); }

  Kelvara::TKelvara& Component() { return *component_; }
  std::ostream& Out() { return out_; }
  int HandlerCalls() const { return calls_.load(); }

 private:
  struct Command {
    std::string name;  // as added, for help
    std::string help;
    Action action;
  };

  void AddComponentCommands();
  void AddPropertyCommands();
  void AddOwnCommands();
  std::string Help(const std::vector<std::string>& args) const;
  void CountCall() { calls_.fetch_add(1); }

  std::ostream& out_;
  std::ostream& err_;
  int lineNumber_ = 0;  // the line RunLine runs, for notes a command prints
  std::unique_ptr<Kelvara::TKelvara> component_;
  std::map<std::string, Command> commands_;  // by lower-case name
  std::vector<std::string> order_;           // lower-case names in the order added
  std::atomic<int> calls_{0};
  std::function<bool()> stop_;
  bool quit_ = false;
};

}  // namespace tool
