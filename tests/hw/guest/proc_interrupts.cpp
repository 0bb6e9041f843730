// SPDX-License-Identifier: MIT
#include "tests/hw/guest/proc_interrupts.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace guest {
namespace {

// Reads /proc/interrupts afresh on each call and keeps nothing between calls, so a caller sees
// changes by calling twice and comparing. ParseLine turns one row into a number, a summed count
// and the handler names; the lookups by number and by handler name both scan the rows through it
// and stop at the first match. If the file cannot be opened, no row is read and the answers are
// nullopt and false.
constexpr char kProcInterrupts[] = "/proc/interrupts";
constexpr char kHandlerName[] = "kelvara";

// "  3:   12   0   IO-APIC   3-edge      kelvara": the line number, a count per processor, the
// controller, the pin and trigger, then the handlers.
bool ParseLine(const std::string& text, unsigned& irq, InterruptLine& line) {
  std::istringstream in(text);
  std::string label;
  in >> label;
  // Skips the processor heading and rows with a named label, such as NMI, which would make stoul
  // throw.
  if (label.empty() || label.back() != ':' || !std::isdigit(static_cast<unsigned char>(label[0])))
    return false;
  irq = static_cast<unsigned>(std::stoul(label));
  line = {};
  std::string word;
  std::string rest;
  while (in >> word) {
    // Counts end at the first word that does not start with a digit. After IO-APIC, rest is no
    // longer empty, so 3-edge joins it instead of adding 3 to the sum of 12.
    if (rest.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
      line.count += std::stoull(word);
    } else {
      rest += (rest.empty() ? "" : " ") + word;
    }
  }
  // What follows the controller and the pin: the handlers.
  std::istringstream fields(rest);
  std::string controller;
  std::string pin;
  fields >> controller >> pin;
  std::getline(fields, line.owners);
  auto first = line.owners.find_first_not_of(' ');
  line.owners = first == std::string::npos ? "" : line.owners.substr(first);
  return true;
}

}  // namespace

std::optional<InterruptLine> ReadInterruptLine(unsigned irq) {
  std::ifstream in(kProcInterrupts);
  std::string text;
  while (std::getline(in, text)) {
    unsigned number = 0;
    InterruptLine line;
    if (ParseLine(text, number, line) && number == irq) return line;
  }
  return std::nullopt;
}

bool KelvaraHoldsALine() {
  std::ifstream in(kProcInterrupts);
  std::string text;
  while (std::getline(in, text)) {
    unsigned number = 0;
    InterruptLine line;
    if (ParseLine(text, number, line) && line.owners.find(kHandlerName) != std::string::npos)
      return true;
  }
  return false;
}

std::optional<std::uint64_t> ProcInterrupts::Count(unsigned irq) {
  auto line = ReadInterruptLine(irq);
  if (!line) return std::nullopt;
  return line->count;
}

}  // namespace guest
