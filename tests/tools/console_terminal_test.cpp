// SPDX-License-Identifier: MIT
// The console on a terminal: the tool runs on a pseudo-terminal the test holds, as a user's
// shell would start it, and the test types at it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// Only a limit for a broken run, never what a test asserts.
constexpr auto kPatience = std::chrono::seconds(20);
constexpr int kPollMs = 10;
constexpr char kPrompt[] = "kelvara> ";

class TerminalConsole {
 public:
  explicit TerminalConsole(std::vector<std::string> args) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    std::string slave = ::ptsname(master_);
    args.insert(args.begin(), "kelvara");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // A session of its own, the terminal its controlling one: Ctrl-C reaches it as from a
      // shell.
      ::setsid();
      int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0) ::_exit(127);
      ::dup2(fd, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::setenv("TERM", "xterm", 1);
      ::execv(KELVARA_TOOL, argv.data());
      ::_exit(127);
    }
  }
  ~TerminalConsole() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool Started() const { return pid_ > 0; }

  void Type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads the terminal until it has shown text times more, counting from the start; true when
  // it did.
  bool WaitFor(const std::string& text, int times = 1) {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (Occurrences(text) < times) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char block[1024];
      ssize_t n = ::read(master_, block, sizeof block);
      if (n <= 0) return false;
      screen_.append(block, static_cast<std::size_t>(n));
    }
    // A prompt is answered only once the console edits the line itself: the terminal's own
    // line discipline (echo, canonical input) is off.
    if (text == kPrompt) {
      termios mode{};
      while (::tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(kPollMs * 1000);
      }
    }
    return true;
  }

  // Waits for the tool to end; its exit status, 128 + the signal that killed it, or -1 when it
  // did not end in time (it is killed then).
  int Wait() {
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;  // the destructor kills it
      // Keep draining the terminal so that the tool never blocks on its output.
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) > 0) {
        char block[1024];
        ssize_t n = ::read(master_, block, sizeof block);
        if (n > 0) screen_.append(block, static_cast<std::size_t>(n));
      }
    }
    exited_ = true;
    // What it wrote last is still in the terminal.
    for (pollfd p{master_, POLLIN, 0}; ::poll(&p, 1, 0) > 0;) {
      char block[1024];
      ssize_t n = ::read(master_, block, sizeof block);
      if (n <= 0) break;
      screen_.append(block, static_cast<std::size_t>(n));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& Screen() const { return screen_; }

 private:
  int Occurrences(const std::string& text) const {
    int n = 0;
    for (auto at = screen_.find(text); at != std::string::npos; at = screen_.find(text, at + 1)) {
      ++n;
    }
    return n;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string screen_;
};

TEST(ConsoleTerminalTest, PromptsAndEditsLinesWithHistory) {
  TerminalConsole console({"console"});
  ASSERT_TRUE(console.Started());
  ASSERT_TRUE(console.WaitFor(kPrompt));
  console.Type("OpenDriver\r");
  ASSERT_TRUE(console.WaitFor(kPrompt, 2)) << console.Screen();
  console.Type("WriteByte 0x80 0x42\r");
  ASSERT_TRUE(console.WaitFor(kPrompt, 3)) << console.Screen();
  // "readbyte 0x0", the cursor one left, an 8 inserted: ReadByte 0x80.
  console.Type("readbyte 0x0\x1b[D8\r");
  ASSERT_TRUE(console.WaitFor("0x42\r\n")) << console.Screen();
  ASSERT_TRUE(console.WaitFor(kPrompt, 4)) << console.Screen();
  // The up arrow brings the last line back.
  console.Type("\x1b[A\r");
  ASSERT_TRUE(console.WaitFor("0x42\r\n", 2)) << console.Screen();
  ASSERT_TRUE(console.WaitFor(kPrompt, 5)) << console.Screen();
  console.Type("\x04");  // Ctrl-D on an empty line: the end of input
  EXPECT_EQ(console.Wait(), 0) << console.Screen();
  EXPECT_NE(console.Screen().find("True\r\n"), std::string::npos) << console.Screen();
}

// Ctrl-C while the console waits for a line ends it at once, the speaker switched off.
TEST(ConsoleTerminalTest, CtrlCAtThePromptEndsWithTheSpeakerOff) {
  TerminalConsole console({"--trace", "console"});
  ASSERT_TRUE(console.Started());
  ASSERT_TRUE(console.WaitFor(kPrompt));
  console.Type("OpenDriver\r");
  ASSERT_TRUE(console.WaitFor(kPrompt, 2)) << console.Screen();
  console.Type("SpeakerOn 2712\r");
  ASSERT_TRUE(console.WaitFor(kPrompt, 3)) << console.Screen();
  console.Type("\x03");
  EXPECT_EQ(console.Wait(), 128 + SIGINT) << console.Screen();
  std::string screen = console.Screen();
  std::regex write61("rq 6 in 00000061 ([0-9a-f]{8})");
  std::string value;
  for (std::sregex_iterator it(screen.begin(), screen.end(), write61), end; it != end; ++it) {
    value = (*it)[1];
  }
  ASSERT_FALSE(value.empty()) << screen;
  EXPECT_EQ(std::stoul(value, nullptr, 16) & 0x3, 0u) << screen;
}

// A display on a terminal is drawn live on standard error, framed, redrawn in place; an
// interactive console leaves the terminal to its prompt (its lcd command shows the rows).
TEST(ConsoleTerminalTest, TheDisplayIsDrawnLiveOnATerminalButNotUnderThePrompt) {
  const auto script =
      std::filesystem::temp_directory_path() / ("display." + std::to_string(::getpid()) + ".con");
  {
    // Winamp wiring: clear, display on, then 'H' and 'i', each strobed with E on nSTROBE (control
    // bit 0 inverted), RS on nINIT (bit 2); a wait after each for the time it takes.
    std::ofstream out(script);
    out << "OpenDriver\n";
    for (const auto& [rs, value] :
         std::vector<std::pair<int, int>>{{0, 0x01}, {0, 0x0C}, {1, 'H'}, {1, 'i'}}) {
      const int control = rs ? 0x04 : 0x00;
      out << "WriteByte 0x37A " << (control | 3) << "\nWriteByte 0x378 " << value
          << "\nWriteByte 0x37A " << (control | 2) << "\nWriteByte 0x37A " << (control | 3)
          << "\nwait 2\n";
    }
    out << "wait 200\n";  // a few looks of the view while the run goes on
  }
  TerminalConsole live({"--lpt1", "lcd:16x2", "console", script.string()});
  ASSERT_TRUE(live.Started());
  EXPECT_EQ(live.Wait(), 0) << live.Screen();
  std::filesystem::remove(script);
  const std::string frame = "+----------------+";
  EXPECT_NE(live.Screen().find(frame + "\x1b[K\r\n|Hi              |"), std::string::npos)
      << live.Screen();
  EXPECT_NE(live.Screen().find("\x1b[4A"), std::string::npos)
      << "redrawn in place: " << live.Screen();

  TerminalConsole prompt({"--lpt1", "lcd:16x2", "console"});
  ASSERT_TRUE(prompt.Started());
  ASSERT_TRUE(prompt.WaitFor(kPrompt));
  prompt.Type("lcd\r");
  ASSERT_TRUE(prompt.WaitFor(kPrompt, 2)) << prompt.Screen();
  prompt.Type("\x04");
  EXPECT_EQ(prompt.Wait(), 0) << prompt.Screen();
  EXPECT_NE(prompt.Screen().find("|                |"), std::string::npos) << prompt.Screen();
  EXPECT_EQ(prompt.Screen().find("\x1b[K"), std::string::npos) << "drawn under the prompt";
}

}  // namespace
