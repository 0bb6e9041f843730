// SPDX-License-Identifier: MIT
// Where the console's lines come from.
//
//   StreamLineReader    a std::istream (a script in memory, for tests and the demo)
//   FdLineReader        a file descriptor (a script file, a pipe, standard input that is not a
//                       terminal), read in blocks
//   TerminalLineReader  a terminal on standard input: a prompt, line editing and history
//                       through libedit
//
// Every reader refuses a line longer than kMaxLineBytes, which no console script reaches, so
// that an input without newlines (/dev/zero) ends with an error instead of filling memory. The
// descriptor and terminal readers also end, as at the end of input, as soon as a wake
// descriptor becomes readable (StopSignals::WakeFd): a stop signal then ends the console even
// while it waits for a line. Readers are used on one thread.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

typedef struct editline EditLine;
typedef struct history History;

namespace tool {

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

class LineReader {
 public:
  enum class Result { Line, End, TooLong };
  virtual ~LineReader() = default;
  // Reads the next line, without its newline, into line. TooLong: the line has more than
  // kMaxLineBytes bytes; the reader then reads nothing more.
  virtual Result Read(std::string& line) = 0;
};

class StreamLineReader final : public LineReader {
 public:
  explicit StreamLineReader(std::istream& in) : in_(in) {}
  Result Read(std::string& line) override;

 private:
  std::istream& in_;
  bool tooLong_ = false;
};

class FdLineReader final : public LineReader {
 public:
  // fd stays the caller's; wakeFd is -1 for none.
  FdLineReader(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  Result Read(std::string& line) override;

 private:
  int fd_;
  int wakeFd_;
  std::string buffer_;  // read but not yet handed out
  bool end_ = false;
  bool tooLong_ = false;
};

class TerminalLineReader final : public LineReader {
 public:
  // Edits lines on standard input, showing prompt on standard output. Throws
  // std::runtime_error when libedit cannot start on the terminal.
  TerminalLineReader(const char* prompt, int wakeFd);
  ~TerminalLineReader() override;
  TerminalLineReader(const TerminalLineReader&) = delete;
  TerminalLineReader& operator=(const TerminalLineReader&) = delete;

  Result Read(std::string& line) override;

 private:
  static char* Prompt(EditLine* editLine);
  static int ReadChar(EditLine* editLine, wchar_t* c);

  std::string prompt_;
  int wakeFd_;
  EditLine* editLine_ = nullptr;
  History* history_ = nullptr;
};

}  // namespace tool
