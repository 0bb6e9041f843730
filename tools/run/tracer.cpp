// SPDX-License-Identifier: MIT
// kelvara-run-tracer PATH ARGV0 [ARGS...]: runs PATH (with ARGV0 as its argv[0]) under ptrace
// and carries out the port instructions of it and of every process and thread it starts on the
// machine of the `kelvara run` whose channel the environment names.
//
// This is the path for programs the trap library cannot reach: statically linked ones (they load
// no preloaded library), and programs of a word size whose trap library is missing. Each port
// instruction stops the program with SIGSEGV (si_code SI_KERNEL); the tracer reads its registers
// and memory, carries the instruction out (port_instruction.h) through the channel, writes the
// registers back and resumes it past the instruction without the signal. Every other signal, a
// SIGSEGV of the program's own included, is delivered as it came. The tracer ends with the
// program's own status (a signal that ended the program ends the tracer too, without a core
// file), and passes the stop signals it gets on to the program.
#include <elf.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/run/channel_client.h"
#include "tools/run/port_instruction.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kStartStatus = 1;
constexpr std::uint64_t kCode64 = 0x33;
constexpr std::uint64_t kCode32 = 0x23;
constexpr int kTraceOptions = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
                              PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;

run::ChannelClient channel;
volatile sig_atomic_t programPid = 0;
// The program was killed for an instruction it cannot have carried out: it ends as a SIGSEGV
// would have ended it, as under the trap library.
bool programRefused = false;

void PassOn(int signal) {
  if (programPid > 0) kill(programPid, signal);
}

// The traced process's memory.
class TraceeMemory final : public run::ProgramMemory {
 public:
  explicit TraceeMemory(pid_t pid, bool long64) : pid_(pid), long64_(long64) {}
  bool Read(std::uint64_t address, void* to, std::size_t size) override {
    return Move(address, to, size, false);
  }
  bool Write(std::uint64_t address, const void* from, std::size_t size) override {
    return Move(address, const_cast<void*>(from), size, true);
  }

 private:
  bool Move(std::uint64_t address, void* local, std::size_t size, bool write) const {
    if (!long64_ && address + size > 0x100000000u) return false;
    struct iovec mine = {local, size};
    struct iovec theirs = {reinterpret_cast<void*>(address), size};
    const ssize_t moved = write ? process_vm_writev(pid_, &mine, 1, &theirs, 1, 0)
                                : process_vm_readv(pid_, &mine, 1, &theirs, 1, 0);
    return moved == static_cast<ssize_t>(size);
  }
  pid_t pid_;
  bool long64_;
};

// Reports an instruction that ends the process and kills it with SIGSEGV.
void KillFor(pid_t pid, std::uint64_t address, const std::uint8_t* bytes, std::size_t count,
             const char* why) {
  char text[64] = {};
  std::size_t used = 0;
  for (std::size_t i = 0; i < count && used + 4 < sizeof text; ++i) {
    used += static_cast<std::size_t>(
        std::snprintf(text + used, sizeof text - used, i == 0 ? "%02x" : " %02x", bytes[i]));
  }
  std::fprintf(stderr, "kelvara run: process %d at 0x%llx (%s): %s\n", pid,
               static_cast<unsigned long long>(address), text, why);
  kill(pid, SIGKILL);
  if (pid == programPid) programRefused = true;
}

// Handles a SIGSEGV stop of pid. Returns the signal to resume it with: 0 when a port
// instruction was carried out, SIGSEGV for the program's own fault, -1 when the process was
// killed for an instruction that cannot be carried out.
int OnFault(pid_t pid) {
  siginfo_t info = {};
  if (ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) != 0 || info.si_code != SI_KERNEL) {
    return SIGSEGV;
  }
  user_regs_struct regs = {};
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return SIGSEGV;
  const bool long64 = regs.cs == kCode64;
  TraceeMemory memory(pid, long64);
  std::uint8_t bytes[run::kMaxInstructionLength] = {};
  std::size_t available = 0;
  while (available < sizeof bytes && memory.Read(regs.rip + available, &bytes[available], 1)) {
    ++available;
  }
  run::PortInstruction insn;
  const run::DecodeResult decoded = run::Decode(bytes, available, long64, insn);
  if (decoded == run::DecodeResult::kNotPort) return SIGSEGV;
  // 64-bit code, or 32-bit code in the flat user segment; a code segment from the program's
  // own LDT is a mode this emulation does not follow.
  if (regs.cs != kCode64 && regs.cs != kCode32) {
    KillFor(pid, regs.rip, bytes, available < 8 ? available : 8,
            "a port instruction in a code segment of the program's own, which kelvara run does not follow");
    return -1;
  }
  run::Registers state;
  state.long64 = long64;
  state.rax = regs.rax;
  state.rcx = regs.rcx;
  state.rdx = regs.rdx;
  state.rsi = regs.rsi;
  state.rdi = regs.rdi;
  state.rip = regs.rip;
  state.flags = regs.eflags;
  state.segmentBase[static_cast<int>(run::Segment::kFs)] = regs.fs_base;
  state.segmentBase[static_cast<int>(run::Segment::kGs)] = regs.gs_base;
  // The process the trace names is the program's, not the tracer's.
  run::ChannelBus bus(channel, static_cast<std::uint32_t>(pid), static_cast<std::uint32_t>(pid),
                      regs.rip);
  const std::uint64_t address = regs.rip;
  const run::ExecuteResult result = run::Execute(insn, state, bus, memory);
  if (result == run::ExecuteResult::kRefused) {
    KillFor(pid, address, bytes, insn.length, bus.Refusal());
    return -1;
  }
  regs.rax = state.rax;
  regs.rcx = state.rcx;
  regs.rsi = state.rsi;
  regs.rdi = state.rdi;
  regs.rip = state.rip;
  ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
  return result == run::ExecuteResult::kMemoryFault ? SIGSEGV : 0;
}

// Whether this process is traced already.
bool Traced() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return false;
  char line[256];
  bool traced = false;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "TracerPid:", 10) == 0) {
      traced = std::strtol(line + 10, nullptr, 10) != 0;
      break;
    }
  }
  std::fclose(status);
  return traced;
}

// Ends the tracer as the program ended.
[[noreturn]] void EndAs(int status) {
  if (WIFEXITED(status)) std::exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  std::exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kelvara-run-tracer PATH ARGV0 [ARGS...] (started by kelvara run)\n");
    return kUsageStatus;
  }
  const char* problem = nullptr;
  if (!channel.Attach(std::getenv(run::kChannelVariable), &problem)) {
    std::fprintf(stderr, "kelvara run: %s\n", problem);
    return kStartStatus;
  }
  if (Traced()) {
    // Started by a process of the run that a tracer already follows: that tracer follows the
    // program too.
    syscall(SYS_execve, argv[1], argv + 2, environ);
    std::fprintf(stderr, "kelvara run: %s: %s\n", argv[1], std::strerror(errno));
    return kStartStatus;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("kelvara run: fork");
    return kStartStatus;
  }
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    // The system call itself: the trap library may be loaded into the tracer too (it inherits
    // the run's preload list), and its execve would send a static program back to a tracer.
    syscall(SYS_execve, argv[1], argv + 2, environ);
    std::fprintf(stderr, "kelvara run: %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  programPid = child;
  for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction passOn = {};
    passOn.sa_handler = PassOn;
    passOn.sa_flags = SA_RESTART;
    sigaction(stop, &passOn, nullptr);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    std::fprintf(stderr, "kelvara run: the program could not be traced\n");
    return kStartStatus;
  }
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, kTraceOptions) != 0) {
    std::perror("kelvara run: ptrace");
    kill(child, SIGKILL);
    return kStartStatus;
  }
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  int programStatus = 0;
  for (;;) {
    const pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  // no tracee left
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == child) programStatus = programRefused ? SIGSEGV : status;  // W_EXITCODE(0, SIGSEGV)
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    const int signal = WSTOPSIG(status);
    int deliver = 0;
    if (status >> 16 != 0) {
      deliver = 0;  // a fork, clone or exec event
    } else if (signal == SIGSEGV) {
      deliver = OnFault(pid);
      if (deliver < 0) continue;
    } else if (signal == SIGSTOP) {
      // A new process's or thread's first stop, or a stop sent to the program: under ptrace a
      // stop cannot be kept without taking the tracer's grip off the process, so it is not.
      deliver = 0;
    } else {
      deliver = signal;
    }
    ptrace(PTRACE_CONT, pid, nullptr, deliver);
  }
  EndAs(programStatus);
}
