// SPDX-License-Identifier: MIT
// kelvara console [FILE] [--wav FILE] [--play]: the console (console.h) on standard input or a
// script, with a prompt and line editing when standard input is a terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "tools/audio.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/line_reader.h"
#include "tools/lpt_devices.h"

namespace tool {
namespace {

constexpr char kPrompt[] = "kelvara> ";

// The script file, open for reading; closes it when done.
class ScriptFile {
 public:
  explicit ScriptFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) error_ = "it is a folder";
  }
  ~ScriptFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Error() const { return error_; }  // empty when the file can be read

 private:
  int fd_;
  std::string error_;
};

int ConsoleCommand(const RunOptions& options, const std::string& file, const AudioOptions& audio) {
  std::unique_ptr<ScriptFile> script;
  if (!file.empty()) {
    script = std::make_unique<ScriptFile>(file);
    if (!script->Error().empty()) {
      std::cerr << "kelvara: cannot read '" << file << "': " << script->Error() << "\n";
      return kExitFailed;
    }
  }
  // The console may sound the speaker (Sound, SpeakerOn, a write to port 0x61): a stop signal
  // ends a tone or a wait at once, and the guard leaves the speaker off however the run ends.
  // On a terminal the prompt owns the screen: the console's lcd command shows the display.
  RunOptions run = options;
  if (!script && ::isatty(STDIN_FILENO) != 0) run.liveDisplay = false;
  RunContext context(run, {.stopSignals = true, .speaker = true});
  if (!StartAudio(context, audio)) return kExitFailed;
  int wakeFd = context.Signals()->WakeFd();
  std::unique_ptr<LineReader> reader;
  if (script) {
    reader = std::make_unique<FdLineReader>(script->Fd(), wakeFd);
  } else if (::isatty(STDIN_FILENO) != 0) {
    reader = std::make_unique<TerminalLineReader>(kPrompt, wakeFd);
  } else {
    reader = std::make_unique<FdLineReader>(STDIN_FILENO, wakeFd);
  }
  int status = kExitOk;
  {
    Console console(std::cout, std::cerr);
    console.AddCommand("attach",
                       "lpt1 printer FILE|loopback|lcd COLSxROWS [WIRING]|spi-flash IMAGE "
                       "[CHIP [WIRING]]|none  put a device on the simulated LPT1",
                       AttachCommand(context));
    console.AddCommand("lcd", "  print the rows of the character display on the simulated LPT1",
                       LcdCommand(context, std::cout));
    console.SetStopCheck([&context] { return context.StopRequested(); });
    status = console.Run(*reader);
  }
  if (!FinishAudio(context)) status = kExitFailed;
  return context.Status(status);
}

}  // namespace

void AddConsoleCommand(CommandLine& line) {
  struct Arguments {
    std::string file;
    AudioOptions audio;
  };
  auto args = std::make_shared<Arguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* console = line.app.add_subcommand("console", "run component calls read one a line");
  console->add_option("FILE", args->file, "script to read instead of standard input")
      ->type_name("FILE");
  AddAudioOptions(*console, args->audio);
  console->footer(
      "On a terminal: a prompt, line editing and history. 'help' lists the commands.\n"
      "Example: printf 'OpenDriver\\nWriteByte 0x80 0x55\\nReadWord 0x80\\n' | kelvara console");
  console->callback(
      [args, &run, &status] { status = ConsoleCommand(run, args->file, args->audio); });
}

}  // namespace tool
