// SPDX-License-Identifier: MIT
// kelvara run [OPTIONS] [--] PROGRAM [ARGS...]: runs an unmodified program whose port
// instructions go to the tool's machine.
//
// The program and every process and thread it starts share one machine, served by the port
// server (run/port_server.h) through the port channel. Two mechanisms reach the instructions:
//   - dynamically linked programs get the trap library preloaded (run/trap_library.cpp): the
//     fault of each port instruction is handled inside the process, at about the cost of the
//     fault itself;
//   - statically linked programs, and programs of a word size whose trap library was not built,
//     run under the tracer (run/tracer.cpp), which handles each fault with ptrace: slower, the
//     same result.
// ioperm and iopl succeed for the program and grant it nothing (a seccomp filter answers them),
// so a program that asks for permission first goes on to its port instructions.
//
// Statuses: the program's own (128 + N when signal N ended it); 2 for a usage error; 1 when the
// program could not be started (the reason on standard error). INT, TERM, HUP and QUIT sent to
// the tool reach the program; the speaker is off afterwards.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tools/audio.h"
#include "tools/commands.h"
#include "tools/run/exec_target.h"
#include "tools/run/port_channel.h"
#include "tools/run/port_server.h"

#ifndef KELVARA_RUN_INSTALLED_DIR
#define KELVARA_RUN_INSTALLED_DIR "../lib/kelvara/run"
#endif

namespace tool {
namespace {

constexpr char kTrapLibraryName[] = "libkelvara-run-trap.so";
constexpr char kTracerName[] = "kelvara-run-tracer";
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Syscall numbers of the permission calls, which the filter answers with success.
constexpr std::uint32_t kIopl64 = 172;
constexpr std::uint32_t kIoperm64 = 173;
constexpr std::uint32_t kIoperm32 = 101;
constexpr std::uint32_t kIopl32 = 110;

struct RunArguments {
  AudioOptions audio;
  std::vector<std::string> command;
};

// Where the run's helpers are: beside the tool in the build tree, under the library directory
// once installed.
struct Helpers {
  std::string libraryDir;  // holds x86_64/ and i686/ with the trap library
  std::string tracer;
};

bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

Helpers FindHelpers() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path bin = self.parent_path();
  for (const std::filesystem::path& dir : {bin / "run", bin / KELVARA_RUN_INSTALLED_DIR}) {
    if (Exists(dir / run::kPlatform64 / kTrapLibraryName) || Exists(dir / kTracerName)) {
      const std::filesystem::path normal = dir.lexically_normal();
      return {normal.string(), (normal / kTracerName).string()};
    }
  }
  return {};
}

std::string KindProblem(run::ProgramKind kind) {
  switch (kind) {
    case run::ProgramKind::kMissing: return "no such file";
    case run::ProgramKind::kNotExecutable: return "not executable (permission denied)";
    case run::ProgramKind::kOtherElf:
      return "a program for another architecture (kelvara run runs x86-64 and i386 programs)";
    case run::ProgramKind::kUnknown: return "not a program (neither ELF nor a #! script)";
    default: return "";
  }
}

// The interpreter of a "#!" script.
std::string ScriptInterpreter(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  std::size_t start = 2;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  std::size_t end = start;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
  return line.substr(start, end - start);
}

// The seccomp filter under which ioperm and iopl return 0 and do nothing, in both ABIs.
void AnswerPermissionCalls() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIoperm64, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIopl64, 5, 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIoperm32, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIopl32, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program);
}

// What the child execs, built before the fork: after it, only async-signal-safe calls.
struct Launch {
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

sigset_t StopAndChildSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  sigaddset(&set, SIGCHLD);
  return set;
}

int WaitForProgram(pid_t child, const sigset_t& signals) {
  const int fd = signalfd(-1, &signals, SFD_CLOEXEC);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return kExitFailed;
    struct signalfd_siginfo info = {};
    if (fd < 0 || read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int number = static_cast<int>(info.ssi_signo);
    // A signal from the terminal reaches the program's process group by itself; one sent to the
    // tool alone is passed on.
    if (number != SIGCHLD && info.ssi_code != SI_KERNEL) kill(child, number);
  }
  if (fd >= 0) close(fd);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return ExitForSignal(WTERMSIG(status));
  return kExitFailed;
}

int RunProgram(const RunOptions& options, const RunArguments& args) {
  const std::string& program = args.command.front();
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    char found[4096];
    const char* search = std::getenv("PATH");
    if (!run::SearchPath(program.c_str(), search, found, sizeof found)) {
      std::cerr << "kelvara run: " << program << ": not found on PATH\n";
      return kExitFailed;
    }
    path = found;
  }
  run::ProgramKind kind = run::ClassifyPath(path.c_str());
  if (kind == run::ProgramKind::kScript) {
    const std::string interpreter = ScriptInterpreter(path);
    const run::ProgramKind interpreterKind = run::ClassifyPath(interpreter.c_str());
    if (!KindProblem(interpreterKind).empty() || interpreterKind == run::ProgramKind::kScript) {
      std::cerr << "kelvara run: " << program << ": its interpreter '" << interpreter << "' is "
                << (interpreterKind == run::ProgramKind::kScript ? "a script itself"
                                                                 : KindProblem(interpreterKind))
                << "\n";
      return kExitFailed;
    }
    kind = interpreterKind;
  }
  if (const std::string problem = KindProblem(kind); !problem.empty()) {
    std::cerr << "kelvara run: " << program << ": " << problem << "\n";
    return kExitFailed;
  }
  const Helpers helpers = FindHelpers();
  const bool dynamic = kind == run::ProgramKind::kDynamic64 || kind == run::ProgramKind::kDynamic32;
  const std::string platform =
      kind == run::ProgramKind::kDynamic64 || kind == run::ProgramKind::kStatic64 ? run::kPlatform64
                                                                                : run::kPlatform32;
  const bool preload = dynamic && !helpers.libraryDir.empty() &&
                       Exists(std::filesystem::path(helpers.libraryDir) / platform / kTrapLibraryName);
  if (!preload && (helpers.tracer.empty() || !Exists(helpers.tracer))) {
    std::cerr << "kelvara run: " << program << ": "
              << (dynamic ? "neither the trap library nor the tracer for it is installed"
                          : "a statically linked program needs kelvara-run-tracer, which is not installed")
              << "\n";
    return kExitFailed;
  }

  // The stop signals and SIGCHLD are blocked before any thread of the run exists, so that every
  // thread inherits the mask and only the wait below takes them.
  const sigset_t signals = StopAndChildSignals();
  sigset_t previousMask;
  pthread_sigmask(SIG_BLOCK, &signals, &previousMask);
  RunOptions quiet = options;
  quiet.trace = false;  // the server prints its own lines
  RunNeeds needs;
  needs.speaker = true;
  needs.ownSignals = true;
  int status = kExitFailed;
  {
    RunContext context(quiet, needs);
    if (!StartAudio(context, args.audio)) {
      pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
      return kExitFailed;
    }
    run::PortServer server;
    std::string problem;
    if (!server.Start(options.trace ? stderr : nullptr, problem)) {
      std::cerr << "kelvara run: " << problem << "; the program's port accesses will fail\n";
    }

    Launch launch;
    if (preload) {
      launch.path = path;
      launch.argv = args.command;
    } else {
      launch.path = helpers.tracer;
      launch.argv = {helpers.tracer, path};
      launch.argv.insert(launch.argv.end(), args.command.begin(), args.command.end());
    }
    const std::string channelVariable = std::string(run::kChannelVariable) + "=";
    const std::string tracerVariable = std::string(run::kTracerVariable) + "=";
    const std::string preloadVariable = std::string(run::kPreloadVariable) + "=";
    std::string preloadList;
    if (!helpers.libraryDir.empty()) {
      preloadList = helpers.libraryDir + "/" + run::kPlatformWord + "/" + kTrapLibraryName;
    }
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind(channelVariable, 0) == 0 || entry.rfind(tracerVariable, 0) == 0) continue;
      if (entry.rfind(preloadVariable, 0) == 0) {
        if (!preloadList.empty()) preloadList += ":";
        preloadList += entry.substr(preloadVariable.size());
        continue;
      }
      launch.env.push_back(entry);
    }
    launch.env.push_back(channelVariable + server.Variable());
    if (!helpers.tracer.empty()) launch.env.push_back(tracerVariable + helpers.tracer);
    if (!preloadList.empty()) launch.env.push_back(preloadVariable + preloadList);

    std::vector<char*> argv;
    for (const std::string& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : launch.env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      std::cerr << "kelvara run: " << std::strerror(errno) << "\n";
      pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
      return kExitFailed;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(report[0]);
      struct sigaction fallback = {};
      fallback.sa_handler = SIG_DFL;
      for (int s : kStopSignals) sigaction(s, &fallback, nullptr);
      sigaction(SIGCHLD, &fallback, nullptr);
      sigaction(SIGPIPE, &fallback, nullptr);
      sigprocmask(SIG_SETMASK, &previousMask, nullptr);
      AnswerPermissionCalls();
      execve(launch.path.c_str(), argv.data(), env.data());
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(kExitFailed);
    }
    close(report[1]);
    if (child < 0) {
      std::cerr << "kelvara run: cannot start " << program << ": " << std::strerror(errno) << "\n";
      close(report[0]);
    } else {
      int error = 0;
      const bool failed = read(report[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
      close(report[0]);
      status = WaitForProgram(child, signals);
      if (failed) {
        std::cerr << "kelvara run: " << program << ": " << std::strerror(error) << "\n";
        status = kExitFailed;
      }
    }
    server.Stop();
    if (!FinishAudio(context) && status == kExitOk) status = kExitFailed;
    // A recording that could not be written fails a run the program itself ended well; the
    // program's own failure stays its status.
    if (context.Status(kExitOk) != kExitOk && status == kExitOk) status = kExitFailed;
  }
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  return status;
}

}  // namespace

void AddRunCommand(CommandLine& line) {
  auto args = std::make_shared<RunArguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* command = line.app.add_subcommand(
      "run", "run an unmodified program whose port instructions (in, out, ins, outs) go to the "
             "machine");
  command->add_option("PROGRAM", args->command, "the program and its arguments")
      ->type_name("PROGRAM [ARGS...]")
      ->required();
  AddAudioOptions(*command, args->audio);
  command->prefix_command();
  command->footer(
      "The program, its child processes and threads share one machine (the simulated PC\n"
      "unless --machine hw). ioperm and iopl succeed for it and grant nothing. Dynamically\n"
      "linked programs (64-bit, and 32-bit where the 32-bit trap library is built) have a trap\n"
      "library preloaded; statically linked ones run under a ptrace tracer, which costs more\n"
      "per access. Exit status: the program's own (128+N for signal N); 1 when it could not be\n"
      "started; 2 for a usage error.\n"
      "Example: kelvara run --trace -- sh -c 'outb 0x80 0x5a; inb 0x80'");
  command->callback([args, &run, &status, command] {
    for (const std::string& extra : command->remaining()) args->command.push_back(extra);
    status = RunProgram(run, *args);
  });
}

}  // namespace tool
