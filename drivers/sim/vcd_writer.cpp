// SPDX-License-Identifier: MIT
#include "drivers/sim/vcd_writer.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// Identifier codes are strings of the printable characters '!' to '~' (section 18.2.1). '$' is
// left out: a code that starts with it reads as a keyword to some readers.
constexpr char kFirstCodeChar = '!';
constexpr char kLastCodeChar = '~';
constexpr char kKeywordChar = '$';
// '!' is 33 and '~' is 126, so the range holds 94 characters; their difference, 93, is the count
// left once '$' is dropped.
constexpr std::size_t kCodeRadix = kLastCodeChar - kFirstCodeChar;  // less the '$'

// Digits from 3 up move one character along to step over '$': 2 gives '#', 3 gives '%' and 92
// gives '~'. The digit must be below kCodeRadix.
char CodeChar(std::size_t digit) {
  const char c = static_cast<char>(kFirstCodeChar + digit);
  return c >= kKeywordChar ? static_cast<char>(c + 1) : c;
}
constexpr unsigned kMaxVectorWidth = 64;
constexpr unsigned kRealWidth = 64;  // as readers expect a real declared

bool IsFourStateDigit(char c) {
  return c == '0' || c == '1' || c == 'x' || c == 'z';
}

void WriteSection(std::ostream& out, std::string_view keyword, std::string_view text) {
  out << '$' << keyword << '\n';
  // A "$end" inside the text would end the section early.
  std::string body(text);
  for (std::size_t at = body.find("$end"); at != std::string::npos; at = body.find("$end", at)) {
    // Only the '$' is replaced, so "$end" becomes "_end" and the next search from the same place
    // moves on.
    body.replace(at, 1, "_");
  }
  out << "  " << body << "\n$end\n";
}

}  // namespace

VcdWriter::VcdWriter(std::ostream& out, const Header& header) : out_(out) {
  WriteSection(out_, "date", header.date);
  WriteSection(out_, "version", header.version);
  WriteSection(out_, "comment", header.comment);
  out_ << "$timescale 1 ns $end\n";
}

VcdWriter::~VcdWriter() {
  if (!closed_) out_.flush();
}

// Guards whatever belongs to the declaration phase, EndDefinitions included, so a second
// EndDefinitions throws.
void VcdWriter::Declare() {
  if (closed_) throw std::logic_error("VCD writer: already closed");
  if (ended_) throw std::logic_error("VCD writer: declaration after the definitions ended");
}

std::string VcdWriter::TokenName(std::string_view name) {
  if (name.empty()) throw std::logic_error("VCD writer: empty name");
  std::string token(name);
  for (char& c : token) {
    // A space counts as printable, hence both tests. The casts matter because a negative char is
    // undefined for these functions. Different names may yield one token ("a b" and "a_b"); the
    // identifier codes still tell the variables apart.
    if (std::isspace(static_cast<unsigned char>(c)) ||
        !std::isprint(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return token;
}

// Counts through all one-character codes, then all two-character ones, lowest digit first. The
// decrement in the loop test makes this work: index 92 gives "~", while 93 leaves 1, goes round
// once more with 0 and gives "!!". No two indexes share a code.
std::string VcdWriter::Code(std::size_t index) {
  std::string code;
  do {
    code.push_back(CodeChar(index % kCodeRadix));
    index /= kCodeRadix;
  } while (index-- > 0);
  return code;
}

void VcdWriter::BeginScope(std::string_view name) {
  Declare();
  // Made before any output, so an empty name throws with no half-written scope and depth_
  // unchanged.
  const std::string token = TokenName(name);
  out_ << "$scope module " << token << " $end\n";
  ++depth_;
}

void VcdWriter::EndScope() {
  Declare();
  if (depth_ == 0) throw std::logic_error("VCD writer: EndScope without a scope");
  out_ << "$upscope $end\n";
  --depth_;
}

VcdWriter::VariableId VcdWriter::Add(Kind kind, unsigned width, std::string_view type,
                                     std::string_view name, std::string initial,
                                     std::string_view range) {
  Declare();
  const std::string token = TokenName(name);
  // The code comes from the index the variable is about to take, which is also the id returned
  // below.
  Variable variable{kind, width, Code(variables_.size()), std::move(initial)};
  out_ << "$var " << type << ' ' << width << ' ' << variable.code << ' ' << token;
  if (!range.empty()) out_ << ' ' << range;
  out_ << " $end\n";
  variables_.push_back(std::move(variable));
  return variables_.size() - 1;
}

VcdWriter::VariableId VcdWriter::AddScalar(std::string_view name) {
  return Add(Kind::Wire, 1, "wire", name, "x", {});
}

VcdWriter::VariableId VcdWriter::AddVector(std::string_view name, unsigned width) {
  Declare();
  // Checked before the initial string and the range are built from width; at 0, width - 1 would
  // wrap around.
  if (width == 0 || width > kMaxVectorWidth) {
    throw std::logic_error("VCD writer: a vector is 1 to 64 bits wide");
  }
  return Add(Kind::Wire, width, "wire", name, std::string(width, 'x'),
             "[" + std::to_string(width - 1) + ":0]");
}

VcdWriter::VariableId VcdWriter::AddEvent(std::string_view name) {
  return Add(Kind::Event, 1, "event", name, {}, {});
}

VcdWriter::VariableId VcdWriter::AddReal(std::string_view name) {
  return Add(Kind::Real, kRealWidth, "real", name, "0", {});
}

void VcdWriter::EndDefinitions(DeviceTime start) {
  Declare();
  if (start.count() < 0) throw std::logic_error("VCD writer: negative start time");
  while (depth_ > 0) EndScope();
  out_ << "$enddefinitions $end\n";
  // Set only after the scopes are closed, since EndScope calls Declare, which throws once this is
  // true.
  ended_ = true;
  time_ = start;
  // start equals time_ by now, but timeOpen_ is still false, so the time line is written.
  OpenTime(start);
  out_ << "$dumpvars\n";
  for (const Variable& variable : variables_) {
    // An event holds no value, so there is nothing to dump for it.
    if (variable.kind != Kind::Event) WriteValue(variable);
  }
  out_ << "$end\n";
}

// The reference lasts only until the next declaration, as growing variables_ may move its
// elements.
VcdWriter::Variable& VcdWriter::Find(VariableId id) {
  if (closed_) throw std::logic_error("VCD writer: already closed");
  if (id >= variables_.size()) throw std::logic_error("VCD writer: unknown variable");
  return variables_[id];
}

void VcdWriter::OpenTime(DeviceTime at) {
  if (at < time_) throw std::logic_error("VCD writer: time went backwards");
  // Changes at one time share a single "#" line; another is written only when time advances.
  if (at > time_ || !timeOpen_) {
    time_ = at;
    out_ << '#' << at.count() << '\n';
    timeOpen_ = true;
  }
}

VcdWriter::Variable& VcdWriter::FindChange(DeviceTime at, VariableId id, Kind kind) {
  Variable& variable = Find(id);
  if (variable.kind != kind) throw std::logic_error("VCD writer: a change of the wrong kind");
  // Before the definitions end, at is ignored, because the change only sets an initial value.
  if (ended_ && at < time_) throw std::logic_error("VCD writer: time went backwards");
  return variable;
}

void VcdWriter::Trigger(DeviceTime at, VariableId id) {
  Variable& variable = FindChange(at, id, Kind::Event);
  if (!ended_) throw std::logic_error("VCD writer: an event before the definitions ended");
  OpenTime(at);
  out_ << '1' << variable.code << '\n';
}

void VcdWriter::ChangeReal(DeviceTime at, VariableId id, double value) {
  Variable& variable = FindChange(at, id, Kind::Real);
  if (!std::isfinite(value)) throw std::logic_error("VCD writer: a real that is not finite");
  char text[32];
  // The shortest form of a double takes at most 24 characters, so the buffer always suffices.
  const auto result = std::to_chars(std::begin(text), std::end(text), value);
  std::string digits(text, result.ptr);
  if (!ended_) {
    variable.value = std::move(digits);
    return;
  }
  // Compares text, so -0.0 ("-0") counts as a change from "0". A repeat returns before OpenTime
  // and leaves time_ where it was.
  if (variable.value == digits) return;
  OpenTime(at);
  variable.value = std::move(digits);
  WriteValue(variable);
}

void VcdWriter::WriteValue(const Variable& variable) {
  if (variable.kind == Kind::Real) {
    out_ << 'r' << variable.value << ' ' << variable.code << '\n';
  } else if (variable.width == 1) {
    out_ << variable.value << variable.code << '\n';
  } else {
    // Leading zeros may go (section 18.2.3.2); x and z extend on their own, so keep them.
    std::size_t first = variable.value.find_first_not_of('0');
    // A value of all zeros keeps its last digit, so it is written as "b0" and not as a bare "b".
    if (first == std::string::npos) first = variable.value.size() - 1;
    out_ << 'b' << std::string_view(variable.value).substr(first) << ' ' << variable.code << '\n';
  }
}

void VcdWriter::Change(DeviceTime at, VariableId id, Logic value) {
  Variable& variable = Find(id);
  if (variable.kind != Kind::Wire || variable.width != 1) {
    throw std::logic_error("VCD writer: a scalar change to a vector, event or real");
  }
  const std::string digit(1, static_cast<char>(value));
  // A Logic can be cast from any char, so the digit is checked as well.
  if (!IsFourStateDigit(digit[0])) throw std::logic_error("VCD writer: not a four-state value");
  if (!ended_) {
    variable.value = digit;
    return;
  }
  if (at < time_) throw std::logic_error("VCD writer: time went backwards");
  if (variable.value == digit) return;
  OpenTime(at);
  variable.value = digit;
  WriteValue(variable);
}

void VcdWriter::ChangeVector(DeviceTime at, VariableId id, std::uint64_t value) {
  const Variable& variable = Find(id);
  if (variable.kind != Kind::Wire)
    throw std::logic_error("VCD writer: a vector change to an event or real");
  // Shifting a 64-bit value by 64 is undefined, so the full width skips the test; every value fits
  // there anyway.
  if (variable.width < kMaxVectorWidth && (value >> variable.width) != 0) {
    throw std::logic_error("VCD writer: value wider than its vector");
  }
  std::string digits(variable.width, '0');
  for (unsigned bit = 0; bit < variable.width; ++bit) {
    // Bit 0 lands in the last character: 5 in a 4-bit vector becomes "0101".
    if ((value >> bit) & 1U) digits[variable.width - 1 - bit] = '1';
  }
  ChangeVectorDigits(at, id, digits);
}

void VcdWriter::ChangeVectorDigits(DeviceTime at, VariableId id, std::string_view digits) {
  Variable& variable = Find(id);
  if (variable.kind != Kind::Wire)
    throw std::logic_error("VCD writer: a vector change to an event or real");
  if (digits.size() != variable.width) throw std::logic_error("VCD writer: wrong vector width");
  for (char c : digits) {
    if (!IsFourStateDigit(c)) throw std::logic_error("VCD writer: not a four-state digit");
  }
  if (!ended_) {
    variable.value.assign(digits);
    return;
  }
  if (at < time_) throw std::logic_error("VCD writer: time went backwards");
  if (variable.value == digits) return;
  OpenTime(at);
  variable.value.assign(digits);
  WriteValue(variable);
}

void VcdWriter::AdvanceTo(DeviceTime at) {
  if (closed_) throw std::logic_error("VCD writer: already closed");
  if (!ended_) throw std::logic_error("VCD writer: time before the definitions ended");
  // Equal times write nothing. After an advance, a change earlier than at is refused.
  if (at > time_)
    OpenTime(at);
  else if (at < time_)
    throw std::logic_error("VCD writer: time went backwards");
}

void VcdWriter::Flush() {
  out_.flush();
}

void VcdWriter::Close() {
  if (closed_) return;
  out_.flush();
  // Set after the flush, so if the stream throws there, the writer stays open and Close can be
  // called again.
  closed_ = true;
}

}  // namespace sim
