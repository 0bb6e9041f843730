// SPDX-License-Identifier: MIT
// A streaming writer of Value Change Dump files, the waveform format of IEEE 1364 (section 18)
// that GTKWave, PulseView and sigrok read.
//
// A VCD file has a header (date, version, comment, timescale), the declarations of its variables
// grouped in nested scopes, and then the value changes in time order: a line "#t" opens time t,
// and each following line gives one variable's new value ("1!" for a scalar, "b1010 #" for a
// vector). Values are four-state: 0, 1, x (unknown) and z (high impedance). Two more kinds of
// variable carry what is not a level: an event ("$var event", written "1!" each time it fires,
// with no value in between) and a real ("$var real 64", written "r1016 !"), which readers that
// take no vectors (sigrok) still skip without harm. This writer uses a timescale of 1 ns, so a
// timestamp is device time in nanoseconds.
//
// Use. Declare scopes and variables, give them initial values (a change reported before
// EndDefinitions sets the initial value, at no time), call EndDefinitions with the time the dump
// starts at (it writes every variable's initial value there), then report changes in time order.
// Each change is written as it is reported; the writer keeps nothing but the last value of each
// variable (a repeated value is not written again) and the current time, so memory stays flat
// however long the dump. Close (or destruction) flushes the stream.
//
// Bad use is a std::logic_error, before anything is written for it: a declaration after
// EndDefinitions, a change earlier than the last time written, an unknown
// variable, a vector value of the wrong width or with a digit other than 0, 1, x or z, an
// unbalanced EndScope. Names are written as given, with whitespace (which would end a VCD token)
// replaced by underscores; an empty name is an error.
//
// Threads: one thread at a time; whoever shares a writer serialises its calls.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/sim/device_clock.h"

namespace sim {

class VcdWriter {
 public:
  // What the header says about the dump.
  struct Header {
    std::string date;     // when the dump was made, as a person reads it
    std::string version;  // the tool that made it and its version ("kelvara 1.0.0")
    std::string comment;  // the scenario: what ran
  };

  // A four-state level.
  enum class Logic : char { Zero = '0', One = '1', Unknown = 'x', HighZ = 'z' };

  using VariableId = std::size_t;

  // Writes the header to out at once; out must outlive the writer.
  VcdWriter(std::ostream& out, const Header& header);
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;
  ~VcdWriter();

  // Opens and closes a "$scope module name" level.
  void BeginScope(std::string_view name);
  void EndScope();

  // Declares a one-bit wire, initially x.
  VariableId AddScalar(std::string_view name);
  // Declares a width-bit wire (1 to 64 bits), declared "name [width-1:0]", initially all x.
  VariableId AddVector(std::string_view name, unsigned width);

  // Ends the declarations (closing any scopes left open) and writes the initial values at
  // device time start.
  void EndDefinitions(DeviceTime start);

  // Declares an event (it has no value: a dump's start shows none).
  VariableId AddEvent(std::string_view name);
  // Declares a real number, initially 0.
  VariableId AddReal(std::string_view name);

  // Fires an event at device time at; two firings at one time are both written.
  void Trigger(DeviceTime at, VariableId id);
  // Sets a real at device time at (written in the shortest form that reads back the same; a
  // number that is not finite is an error).
  void ChangeReal(DeviceTime at, VariableId id, double value);

  // Sets a scalar at device time at.
  void Change(DeviceTime at, VariableId id, Logic value);
  void Change(DeviceTime at, VariableId id, bool value) {
    Change(at, id, value ? Logic::One : Logic::Zero);
  }
  // Sets a vector to a number (its low width bits; higher bits must be zero).
  void ChangeVector(DeviceTime at, VariableId id, std::uint64_t value);
  // Sets a vector to four-state digits, most significant first, exactly width of them.
  void ChangeVectorDigits(DeviceTime at, VariableId id, std::string_view digits);

  // Moves the dump's time to at without a change, so that a viewer shows the run up to there.
  void AdvanceTo(DeviceTime at);

  // The last time written (the start before any change).
  DeviceTime Time() const { return time_; }
  bool DefinitionsEnded() const { return ended_; }

  void Flush();
  // Flushes; later calls other than Close and Flush are errors.
  void Close();

 private:
  enum class Kind { Wire, Event, Real };
  struct Variable {
    Kind kind;
    unsigned width;
    std::string code;   // the short identifier code used in value changes
    std::string value;  // last written value digits ("x" for a fresh scalar)
  };

  void Declare();
  VariableId Add(Kind kind, unsigned width, std::string_view type, std::string_view name,
                 std::string initial, std::string_view range);
  Variable& Find(VariableId id);
  Variable& FindChange(DeviceTime at, VariableId id, Kind kind);
  void OpenTime(DeviceTime at);
  void WriteValue(const Variable& variable);
  static std::string Code(std::size_t index);
  static std::string TokenName(std::string_view name);

  std::ostream& out_;
  std::vector<Variable> variables_;
  unsigned depth_ = 0;
  bool ended_ = false;
  bool closed_ = false;
  bool timeOpen_ = false;  // a "#t" line for time_ has been written
  DeviceTime time_{0};
};

}  // namespace sim
