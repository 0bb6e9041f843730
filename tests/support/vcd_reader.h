// SPDX-License-Identifier: MIT
// The tests' own reader of Value Change Dump files: it checks a file's structure and hands back
// its variables and their changes, so that a test asks "when did COM1's TX line fall?".
//
// Structure checked (any fault is a VcdError naming it): the header has $date, $version and
// "$timescale 1 ns"; every section ends with $end; scopes are balanced and every variable sits in
// one; identifier codes are declared once; $enddefinitions comes once, after the declarations;
// timestamps strictly increase; every value change names a declared code, a scalar's value is one
// of 0 1 x z, a vector's digits are four-state and no wider than declared.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vcdtest {

struct VcdError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Change {
  std::int64_t time;
  std::string value;  // scalar digit, or a vector's digits padded to its width
};

struct Variable {
  std::string path;  // scopes and name joined with '.', "com1.TX"
  std::string type;
  unsigned width = 0;
  std::string code;
  std::vector<Change> changes;  // the $dumpvars value first, at the dump's start
};

struct Dump {
  std::string date;
  std::string version;
  std::string comment;
  std::string timescale;
  std::vector<std::string> scopes;  // every scope's path, in declaration order
  std::vector<Variable> variables;
  std::int64_t startTime = -1;
  std::int64_t endTime = -1;  // the last timestamp

  const Variable* Find(const std::string& path) const {
    for (const Variable& v : variables) {
      if (v.path == path) return &v;
    }
    return nullptr;
  }
  const Variable& At(const std::string& path) const {
    const Variable* v = Find(path);
    if (v == nullptr) throw VcdError("no variable " + path);
    return *v;
  }
  // Every change's time, the first one included: an event's firings.
  std::vector<std::int64_t> Triggers(const std::string& path) const {
    std::vector<std::int64_t> times;
    for (const Change& change : At(path).changes) times.push_back(change.time);
    return times;
  }
  // The times at which a scalar became value (after its initial one).
  std::vector<std::int64_t> Edges(const std::string& path, char value) const {
    std::vector<std::int64_t> times;
    const Variable& v = At(path);
    for (std::size_t i = 1; i < v.changes.size(); ++i) {
      if (v.changes[i].value == std::string(1, value)) times.push_back(v.changes[i].time);
    }
    return times;
  }
};

namespace detail {

inline bool FourState(char c) {
  return c == '0' || c == '1' || c == 'x' || c == 'z' || c == 'X' || c == 'Z';
}

inline std::string ReadSection(std::istream& in, const std::string& keyword) {
  std::string text;
  std::string token;
  while (in >> token) {
    if (token == "$end") return text;
    if (!token.empty() && token[0] == '$') throw VcdError("$" + keyword + " has " + token);
    if (!text.empty()) text += ' ';
    text += token;
  }
  throw VcdError("$" + keyword + " without $end");
}

}  // namespace detail

inline Dump ParseVcd(std::istream& in) {
  Dump dump;
  std::vector<std::string> scope;
  std::map<std::string, std::size_t> byCode;
  bool ended = false;
  bool haveTime = false;
  std::int64_t time = -1;
  std::string token;

  auto record = [&](const std::string& code, std::string value) {
    if (!ended) throw VcdError("value change before $enddefinitions");
    if (!haveTime) throw VcdError("value change before any timestamp");
    auto found = byCode.find(code);
    if (found == byCode.end()) throw VcdError("undeclared identifier code " + code);
    Variable& v = dump.variables[found->second];
    if (v.type == "real") {
      std::size_t used = 0;
      try {
        (void)std::stod(value, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used == 0 || used != value.size()) throw VcdError("bad real value of " + v.path);
      v.changes.push_back({time, value});
      return;
    }
    if (v.width == 1 && value.size() != 1) throw VcdError("vector value for scalar " + v.path);
    if (value.size() > v.width) throw VcdError("value wider than " + v.path);
    for (char c : value) {
      if (!detail::FourState(c)) throw VcdError("bad digit in a value of " + v.path);
    }
    // Left-extend as section 18.2.3.2 says: 0 and 1 extend with 0, x and z with themselves.
    if (value.size() < v.width) {
      const char fill = (value[0] == 'x' || value[0] == 'z') ? value[0] : '0';
      value = std::string(v.width - value.size(), fill) + value;
    }
    v.changes.push_back({time, value});
  };

  while (in >> token) {
    if (token == "$date") {
      dump.date = detail::ReadSection(in, "date");
    } else if (token == "$version") {
      dump.version = detail::ReadSection(in, "version");
    } else if (token == "$comment") {
      const std::string text = detail::ReadSection(in, "comment");
      if (!ended) dump.comment = text;
    } else if (token == "$timescale") {
      dump.timescale = detail::ReadSection(in, "timescale");
    } else if (token == "$scope") {
      if (ended) throw VcdError("$scope after $enddefinitions");
      std::istringstream words(detail::ReadSection(in, "scope"));
      std::string kind, name, rest;
      if (!(words >> kind >> name) || (words >> rest)) throw VcdError("malformed $scope");
      scope.push_back(name);
      std::string path;
      for (const std::string& part : scope) path += (path.empty() ? "" : ".") + part;
      dump.scopes.push_back(path);
    } else if (token == "$upscope") {
      if (!detail::ReadSection(in, "upscope").empty()) throw VcdError("malformed $upscope");
      if (scope.empty()) throw VcdError("$upscope without a scope");
      scope.pop_back();
    } else if (token == "$var") {
      if (ended) throw VcdError("$var after $enddefinitions");
      if (scope.empty()) throw VcdError("$var outside every scope");
      // Type, width, code (which may start with '$'), name, an optional range, $end.
      Variable v;
      std::string width, name;
      if (!(in >> v.type >> width >> v.code >> name) || v.type[0] == '$' || name[0] == '$' ||
          width.find_first_not_of("0123456789") != std::string::npos) {
        throw VcdError("malformed $var");
      }
      v.width = static_cast<unsigned>(std::stoul(width));
      if (v.width == 0) throw VcdError("malformed $var");
      const std::string range = detail::ReadSection(in, "var");
      if (!range.empty() && range[0] != '[') throw VcdError("malformed $var");
      for (const std::string& part : scope) v.path += part + ".";
      v.path += name;
      if (!byCode.emplace(v.code, dump.variables.size()).second) {
        throw VcdError("identifier code declared twice: " + v.code);
      }
      dump.variables.push_back(std::move(v));
    } else if (token == "$enddefinitions") {
      if (ended) throw VcdError("$enddefinitions twice");
      if (!scope.empty()) throw VcdError("scope still open at $enddefinitions");
      detail::ReadSection(in, "enddefinitions");
      ended = true;
    } else if (token == "$dumpvars" || token == "$dumpall" || token == "$dumpon" ||
               token == "$dumpoff" || token == "$end") {
      if (!ended) throw VcdError(token + " before $enddefinitions");
    } else if (token[0] == '#') {
      if (!ended) throw VcdError("timestamp before $enddefinitions");
      std::int64_t t = 0;
      try {
        std::size_t used = 0;
        t = std::stoll(token.substr(1), &used);
        if (used != token.size() - 1 || t < 0) throw VcdError("");
      } catch (const std::exception&) {
        throw VcdError("malformed timestamp " + token);
      }
      if (haveTime && t <= time) throw VcdError("timestamp not increasing: " + token);
      if (!haveTime) dump.startTime = t;
      time = t;
      haveTime = true;
    } else if (token[0] == 'r' || token[0] == 'R') {
      std::string code;
      if (!(in >> code)) throw VcdError("real change without a code");
      const auto found = byCode.find(code);
      if (found != byCode.end() && dump.variables[found->second].type != "real") {
        throw VcdError("real value for " + dump.variables[found->second].path);
      }
      record(code, token.substr(1));
    } else if (token[0] == 'b' || token[0] == 'B') {
      std::string code;
      if (!(in >> code)) throw VcdError("vector change without a code");
      record(code, token.substr(1));
    } else if (detail::FourState(token[0])) {
      if (token.size() < 2) throw VcdError("scalar change without a code");
      record(token.substr(1), token.substr(0, 1));
    } else if (token[0] == '$') {
      throw VcdError("unknown keyword " + token);
    } else {
      throw VcdError("unexpected token " + token);
    }
  }
  if (!ended) throw VcdError("no $enddefinitions");
  if (dump.date.empty()) throw VcdError("no $date");
  if (dump.version.empty()) throw VcdError("no $version");
  if (dump.timescale != "1 ns" && dump.timescale != "1ns") {
    throw VcdError("timescale is not 1 ns: " + dump.timescale);
  }
  dump.endTime = time;
  return dump;
}

inline Dump ParseVcdText(const std::string& text) {
  std::istringstream in(text);
  return ParseVcd(in);
}

inline Dump ParseVcdFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw VcdError("cannot open " + path);
  return ParseVcd(in);
}

}  // namespace vcdtest
