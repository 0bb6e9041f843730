// SPDX-License-Identifier: MIT
#include "tools/line_reader.h"

#include <histedit.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <stdexcept>

namespace tool {
namespace {

constexpr std::size_t kReadBlock = 4096;
constexpr int kHistorySize = 500;

enum class Ready { Input, Woken, Failed };

// Waits until fd has input or wakeFd is readable.
Ready WaitForInput(int fd, int wakeFd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  nfds_t count = wakeFd >= 0 ? 2 : 1;
  for (;;) {
    int n = ::poll(fds, count, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Ready::Failed;
    // The wake descriptor is tested first, so a stop wins even when input is ready at the same
    // moment.
    if (count == 2 && (fds[1].revents & POLLIN) != 0) return Ready::Woken;
    // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read that
    // follows then finds the end. With a test for POLLIN alone this loop would spin, since poll
    // would return at once each time.
    if (fds[0].revents != 0) return Ready::Input;
  }
}

}  // namespace

// Takes characters straight from the stream buffer. A last line without a newline still counts:
// "a", newline, "b" gives a, b and then End, while "a", newline gives a and then End.
LineReader::Result StreamLineReader::Read(std::string& line) {
  line.clear();
  if (tooLong_) return Result::End;
  std::streambuf* buffer = in_.rdbuf();
  for (;;) {
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      if (line.empty()) {
        in_.setstate(std::ios::eofbit);
        return Result::End;
      }
      return Result::Line;
    }
    if (c == '\n') return Result::Line;
    // Tested after the newline, so a line of exactly kMaxLineBytes bytes still passes; one more
    // byte is refused.
    if (line.size() == kMaxLineBytes) {
      tooLong_ = true;
      return Result::TooLong;
    }
    line.push_back(static_cast<char>(c));
  }
}

LineReader::Result FdLineReader::Read(std::string& line) {
  line.clear();
  if (tooLong_) return Result::End;
  for (;;) {
    if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
      // One block can carry the buffer past the limit and bring the newline with it, so the length
      // is checked here too.
      if (newline > kMaxLineBytes) break;
      line.assign(buffer_, 0, newline);
      buffer_.erase(0, newline + 1);
      return Result::Line;
    }
    // Checked before each read, which keeps buffer_ within kMaxLineBytes plus one kReadBlock.
    if (buffer_.size() > kMaxLineBytes) break;
    if (end_) {
      if (buffer_.empty()) return Result::End;
      line.swap(buffer_);
      buffer_.clear();
      return Result::Line;
    }
    // A wake or a failed poll ends the input here, and an unfinished line in buffer_ is not handed
    // out.
    if (WaitForInput(fd_, wakeFd_) != Ready::Input) return Result::End;
    char block[kReadBlock];
    ssize_t n = ::read(fd_, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      end_ = true;  // an error reads as the end of input
    } else {
      buffer_.append(block, static_cast<std::size_t>(n));
    }
  }
  tooLong_ = true;
  buffer_.clear();
  return Result::TooLong;
}

TerminalLineReader::TerminalLineReader(const char* prompt, int wakeFd)
    : prompt_(prompt), wakeFd_(wakeFd) {
  // Multibyte input is decoded in the user's character set.
  std::setlocale(LC_CTYPE, "");
  editLine_ = el_init("kelvara", stdin, stdout, stderr);
  if (editLine_ == nullptr) throw std::runtime_error("cannot edit lines on this terminal");
  history_ = history_init();
  HistEvent event;
  if (history_ != nullptr) {
    history(history_, &event, H_SETSIZE, kHistorySize);
    el_set(editLine_, EL_HIST, history, history_);
  }
  // libedit calls Prompt and ReadChar as plain functions; both find their reader through this
  // pointer, so the object must stay at one address.
  el_set(editLine_, EL_CLIENTDATA, this);
  el_set(editLine_, EL_EDITOR, "emacs");
  el_set(editLine_, EL_PROMPT, &TerminalLineReader::Prompt);
  el_set(editLine_, EL_GETCFN, &TerminalLineReader::ReadChar);
  el_source(editLine_, nullptr);  // the user's ~/.editrc, as other libedit programs do
}

TerminalLineReader::~TerminalLineReader() {
  // The editor goes first because it was given history_ through EL_HIST.
  el_end(editLine_);
  if (history_ != nullptr) history_end(history_);
}

char* TerminalLineReader::Prompt(EditLine* editLine) {
  void* self = nullptr;
  el_get(editLine, EL_CLIENTDATA, &self);
  return static_cast<TerminalLineReader*>(self)->prompt_.data();
}

// Hands libedit one wide character: 1 for a character, 0 for the end of input or a wake, -1 for a
// read error. Bytes are decoded one at a time with state carrying over: in UTF-8, 0xC3 gives -2
// and loops, then 0xA9 completes U+00E9. A byte that does not decode is passed on as its own
// value.
int TerminalLineReader::ReadChar(EditLine* editLine, wchar_t* c) {
  void* data = nullptr;
  el_get(editLine, EL_CLIENTDATA, &data);
  auto* self = static_cast<TerminalLineReader*>(data);
  std::mbstate_t state{};
  for (;;) {
    if (WaitForInput(STDIN_FILENO, self->wakeFd_) != Ready::Input) return 0;
    char byte = 0;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? 0 : -1;
    wchar_t wide = 0;
    std::size_t used = std::mbrtowc(&wide, &byte, 1, &state);
    if (used == static_cast<std::size_t>(-2)) continue;  // more bytes of one character
    if (used == static_cast<std::size_t>(-1)) {          // not the locale's encoding
      state = {};
      wide = static_cast<unsigned char>(byte);
    }
    *c = wide;
    return 1;
  }
}

LineReader::Result TerminalLineReader::Read(std::string& line) {
  line.clear();
  int count = 0;
  // The terminal in editing mode before the prompt shows, so that keys typed as soon as it
  // shows are not echoed and taken by the terminal's own line editing first.
  el_set(editLine_, EL_PREP_TERM, 1);
  const char* text = el_gets(editLine_, &count);
  if (text == nullptr || count <= 0) {
    std::fputc('\n', stdout);  // leave the shell's prompt on a line of its own
    std::fflush(stdout);
    return Result::End;
  }
  line.assign(text, static_cast<std::size_t>(count));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (line.size() > kMaxLineBytes) {
    line.clear();
    return Result::TooLong;
  }
  // Blank lines are returned to the caller but kept out of the history.
  if (line.find_first_not_of(" \t") != std::string::npos && history_ != nullptr) {
    HistEvent event;
    history(history_, &event, H_ENTER, line.c_str());
  }
  return Result::Line;
}

}  // namespace tool
