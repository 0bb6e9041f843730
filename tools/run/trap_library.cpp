// SPDX-License-Identifier: MIT
// The trap library: loaded into every dynamically linked process that `kelvara run` starts
// (LD_PRELOAD), it carries out the process's port instructions on the tool's machine.
//
// A process run this way has no I/O permission, so each port instruction raises a
// general-protection fault, delivered as SIGSEGV with si_code SI_KERNEL. The library's SIGSEGV
// handler decodes the instruction (port_instruction.h), hands its accesses to the tool through
// the port channel (channel_client.h), writes the registers back as the CPU would have left
// them, and returns past the instruction.
//
// The process's own SIGSEGV handling stays its own: the library interposes sigaction, signal and
// their relatives so that the program's SIGSEGV action is kept here, never installed, and any
// SIGSEGV that is not a port instruction goes to that action (the program's handler, or death by
// SIGSEGV when there is none). A port access must never meet a blocked SIGSEGV (the kernel would
// kill the process for it), so the masks a program sets with sigprocmask, pthread_sigmask and a
// handler's sa_mask never block SIGSEGV.
//
// A process that execs a program this library cannot reach (a statically linked one, or one of
// a word size whose library is missing) is started through the tracer instead (tracer.cpp), and
// an exec whose environment dropped the run's variables gets them back, so that every process
// of the tree stays on the tool's machine.
//
// The library is built without the C++ library's run time (no exceptions, no RTTI) for both
// word sizes, and everything its handler does is async-signal-safe.
#include <dlfcn.h>
#include <pthread.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <asm/prctl.h>
#else
#include <asm/ldt.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/run/channel_client.h"
#include "tools/run/exec_target.h"
#include "tools/run/port_instruction.h"

namespace {

using SigactionFunction = int (*)(int, const struct sigaction*, struct sigaction*);
using SigmaskFunction = int (*)(int, const sigset_t*, sigset_t*);
using ExecveFunction = int (*)(const char*, char* const[], char* const[]);
using SpawnFunction = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                              const posix_spawnattr_t*, char* const[], char* const[]);

// The flags as sa_flags holds them (SA_RESETHAND's bit is the sign bit of that int).
constexpr int kResetHandler = static_cast<int>(SA_RESETHAND);
constexpr int kNoDefer = static_cast<int>(SA_NODEFER);

SigactionFunction realSigaction = nullptr;
SigmaskFunction realSigprocmask = nullptr;
SigmaskFunction realPthreadSigmask = nullptr;
ExecveFunction realExecve = nullptr;
SpawnFunction realPosixSpawn = nullptr;

run::ChannelClient channel;
bool trapping = false;

// The run's variables as the process started with them, for an exec whose environment
// dropped them.
constexpr std::size_t kSavedLength = 4096;
char savedVariables[3][kSavedLength];
const char* savedList[4] = {};

// The program's SIGSEGV action, as it set it; double-buffered so that the handler reads a
// whole one while another thread sets the next.
struct sigaction programActions[2];
std::uint32_t programActionIndex = 0;  // atomic_ref: which of the two is current
std::uint32_t programActionLock = 0;   // atomic_ref: writers one at a time

struct sigaction CurrentProgramAction() {
  const std::uint32_t index = run::Word(programActionIndex).load(std::memory_order_acquire);
  return programActions[index & 1];
}

void SetProgramAction(const struct sigaction& action) {
  while (run::Word(programActionLock).exchange(1, std::memory_order_acquire) != 0) {
    __builtin_ia32_pause();
  }
  const std::uint32_t next = (run::Word(programActionIndex).load(std::memory_order_relaxed) + 1) & 1;
  programActions[next] = action;
  run::Word(programActionIndex).store(next, std::memory_order_release);
  run::Word(programActionLock).store(0, std::memory_order_release);
}

// Async-signal-safe output on standard error.
void WriteText(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void AppendHex(char*& out, std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) *out++ = kDigits[(value >> (4 * i)) & 0xF];
}

void AppendText(char*& out, const char* end, const char* text) {
  while (*text != '\0' && out < end) *out++ = *text++;
}

// The process's and thread's ids, asked of the kernel once per thread: each access names them,
// and two system calls per access would be a good part of its cost. A forked child starts
// asking afresh (ForgetIds, at fork).
__thread std::uint32_t cachedPid __attribute__((tls_model("initial-exec"))) = 0;
__thread std::uint32_t cachedTid __attribute__((tls_model("initial-exec"))) = 0;

void ForgetIds() {
  cachedPid = 0;
  cachedTid = 0;
}

void KnowIds() {
  if (cachedTid == 0) {
    cachedPid = static_cast<std::uint32_t>(syscall(SYS_getpid));
    cachedTid = static_cast<std::uint32_t>(syscall(SYS_gettid));
  }
}

// The process's own memory, read and written without faulting: a part not mapped (or not
// writable) makes the call fail rather than raise a signal inside the handler.
class SelfMemory final : public run::ProgramMemory {
 public:
  bool Read(std::uint64_t address, void* to, std::size_t size) override {
    return Move(address, to, size, false);
  }
  bool Write(std::uint64_t address, const void* from, std::size_t size) override {
    return Move(address, const_cast<void*>(from), size, true);
  }

 private:
  static bool Move(std::uint64_t address, void* local, std::size_t size, bool write) {
    if (sizeof(void*) == 4 && (address > 0xFFFFFFFFu || address + size > 0x100000000u)) return false;
    struct iovec mine = {local, size};
    struct iovec theirs = {reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
    KnowIds();
    const long moved = syscall(write ? SYS_process_vm_writev : SYS_process_vm_readv, cachedPid,
                               &mine, 1UL, &theirs, 1UL, 0UL);
    return moved == static_cast<long>(size);
  }
};

// Ends the process for an instruction it cannot have carried out: the message first, then death
// by SIGSEGV, without a core file.
void DieAt(std::uint64_t address, const std::uint8_t* bytes, std::size_t count, const char* why) {
  char line[run::kMessageSize + 160];
  char* out = line;
  const char* end = line + sizeof line - 2;
  AppendText(out, end, "kelvara run: process ");
  char pid[12];
  char* p = pid;
  {
    std::uint32_t n = static_cast<std::uint32_t>(getpid());
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (k > 0) *p++ = digits[--k];
    *p = '\0';
  }
  AppendText(out, end, pid);
  AppendText(out, end, " at 0x");
  AppendHex(out, address, sizeof(void*) == 8 ? 12 : 8);
  AppendText(out, end, " (");
  for (std::size_t i = 0; i < count && out + 3 < end; ++i) {
    if (i > 0) *out++ = ' ';
    AppendHex(out, bytes[i], 2);
  }
  AppendText(out, end, "): ");
  AppendText(out, end, why);
  *out++ = '\n';
  *out = '\0';
  WriteText(line);
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  realSigaction(SIGSEGV, &fallback, nullptr);
  // Sent rather than faulted again: the process ends by SIGSEGV all the same, without the
  // kernel logging a general-protection fault for what was the tool's refusal.
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  realSigprocmask(SIG_UNBLOCK, &segv, nullptr);
  syscall(SYS_tgkill, syscall(SYS_getpid), syscall(SYS_gettid), SIGSEGV);
}

// A SIGSEGV that is the program's own: its action, as the kernel would have carried it out.
void ToProgram(int signal, siginfo_t* info, void* context) {
  const struct sigaction action = CurrentProgramAction();
  const bool fault = info->si_code > 0;  // raised by the CPU, not sent
  if ((action.sa_flags & SA_SIGINFO) == 0 &&
      (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)) {
    if (action.sa_handler == SIG_IGN && !fault) return;
    // Default action: die by SIGSEGV. A fault does so when it happens again on return; a sent
    // signal is raised again with the default in place.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    realSigaction(SIGSEGV, &fallback, nullptr);
    if (!fault) raise(SIGSEGV);
    return;
  }
  if ((action.sa_flags & kResetHandler) != 0) {
    struct sigaction reset = {};
    reset.sa_handler = SIG_DFL;
    SetProgramAction(reset);
  }
  sigset_t mask = action.sa_mask;
  sigdelset(&mask, SIGSEGV);
  sigset_t previous;
  realSigprocmask(SIG_BLOCK, &mask, &previous);
  if ((action.sa_flags & SA_SIGINFO) != 0) {
    action.sa_sigaction(signal, info, context);
  } else {
    action.sa_handler(signal);
  }
  realSigprocmask(SIG_SETMASK, &previous, nullptr);
}

#if defined(__x86_64__)
constexpr std::uint16_t kCode64 = 0x33;
constexpr std::uint16_t kCode32 = 0x23;
#else
constexpr std::uint16_t kCode32 = 0x23;   // on a 64-bit kernel
constexpr std::uint16_t kCode32Native = 0x73;  // on a 32-bit kernel
// A 32-bit segment selector's base: flat (0) for the GDT's user segments, the thread area's base
// for a TLS selector. False for an LDT selector, which this emulation does not follow.
bool SelectorBase(std::uint32_t selector, std::uint64_t& base) {
  constexpr std::uint32_t kLdtBit = 0x4;
  if ((selector & kLdtBit) != 0) return false;
  struct user_desc entry = {};
  entry.entry_number = selector >> 3;
  if (syscall(SYS_get_thread_area, &entry) == 0) {
    base = entry.base_addr;
    return true;
  }
  base = 0;  // the flat user code and data segments
  return true;
}
#endif

void Trap(int signal, siginfo_t* info, void* contextPointer) {
  const int savedErrno = errno;
  auto* context = static_cast<ucontext_t*>(contextPointer);
  greg_t* regs = context->uc_mcontext.gregs;
  if (info->si_code != SI_KERNEL || !trapping) {
    ToProgram(signal, info, contextPointer);
    errno = savedErrno;
    return;
  }
  run::Registers state;
#if defined(__x86_64__)
  const auto codeSelector = static_cast<std::uint16_t>(regs[REG_CSGSFS] & 0xFFFF);
  state.rax = static_cast<std::uint64_t>(regs[REG_RAX]);
  state.rcx = static_cast<std::uint64_t>(regs[REG_RCX]);
  state.rdx = static_cast<std::uint64_t>(regs[REG_RDX]);
  state.rsi = static_cast<std::uint64_t>(regs[REG_RSI]);
  state.rdi = static_cast<std::uint64_t>(regs[REG_RDI]);
  state.rip = static_cast<std::uint64_t>(regs[REG_RIP]);
  state.flags = static_cast<std::uint64_t>(regs[REG_EFL]);
  const bool known = codeSelector == kCode64 || codeSelector == kCode32;
  state.long64 = codeSelector == kCode64;
#else
  const auto codeSelector = static_cast<std::uint16_t>(regs[REG_CS] & 0xFFFF);
  state.rax = static_cast<std::uint32_t>(regs[REG_EAX]);
  state.rcx = static_cast<std::uint32_t>(regs[REG_ECX]);
  state.rdx = static_cast<std::uint32_t>(regs[REG_EDX]);
  state.rsi = static_cast<std::uint32_t>(regs[REG_ESI]);
  state.rdi = static_cast<std::uint32_t>(regs[REG_EDI]);
  state.rip = static_cast<std::uint32_t>(regs[REG_EIP]);
  state.flags = static_cast<std::uint32_t>(regs[REG_EFL]);
  state.long64 = false;
  // The flat user segments have base 0; an LDT selector in CS, DS or ES is a mode this
  // emulation does not follow.
  constexpr greg_t kLdtBit = 0x4;
  const bool known = (codeSelector == kCode32 || codeSelector == kCode32Native) &&
                     (regs[REG_DS] & kLdtBit) == 0 && (regs[REG_ES] & kLdtBit) == 0;
#endif
  // The instruction's bytes: straight from memory when they lie within the page the CPU
  // fetched them from, else through the safe read (the next page may not be mapped).
  std::uint8_t bytes[run::kMaxInstructionLength] = {};
  std::size_t available = 0;
  const std::uint64_t pageOffset = state.rip & 0xFFF;
  if (pageOffset <= 0x1000 - run::kMaxInstructionLength) {
    std::memcpy(bytes, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(state.rip)),
                sizeof bytes);
    available = sizeof bytes;
  } else {
    SelfMemory memory;
    for (available = 0; available < sizeof bytes; ++available) {
      if (!memory.Read(state.rip + available, &bytes[available], 1)) break;
    }
  }
  run::PortInstruction insn;
  const run::DecodeResult decoded = run::Decode(bytes, available, state.long64, insn);
  if (decoded == run::DecodeResult::kNotPort) {
    ToProgram(signal, info, contextPointer);
    errno = savedErrno;
    return;
  }
  if (!known) {
    DieAt(state.rip, bytes, available < 8 ? available : 8,
          "a port instruction in a code segment of the program's own, which kelvara run does not follow");
    errno = savedErrno;
    return;
  }
  // FS and GS have bases of their own (the others are flat): asked for only when an OUTS reads
  // through one of them, as a system call each.
  if (insn.op == run::PortOp::kOuts &&
      (insn.source == run::Segment::kFs || insn.source == run::Segment::kGs)) {
#if defined(__x86_64__)
    unsigned long base = 0;
    const int which = insn.source == run::Segment::kFs ? ARCH_GET_FS : ARCH_GET_GS;
    if (syscall(SYS_arch_prctl, which, &base) == 0) {
      state.segmentBase[static_cast<int>(insn.source)] = base;
    }
#else
    std::uint64_t base = 0;
    const greg_t selector = regs[insn.source == run::Segment::kFs ? REG_FS : REG_GS];
    if (!SelectorBase(static_cast<std::uint32_t>(selector & 0xFFFF), base)) {
      DieAt(state.rip, bytes, insn.length, "an OUTS through an LDT segment, which kelvara run does not follow");
      errno = savedErrno;
      return;
    }
    state.segmentBase[static_cast<int>(insn.source)] = base;
#endif
  }
  SelfMemory memory;
  KnowIds();
  run::ChannelBus bus(channel, cachedPid, cachedTid, state.rip);
  const std::uint64_t address = state.rip;
  const run::ExecuteResult result = run::Execute(insn, state, bus, memory);
  if (result == run::ExecuteResult::kRefused) {
    DieAt(address, bytes, insn.length, bus.Refusal());
    errno = savedErrno;
    return;
  }
#if defined(__x86_64__)
  regs[REG_RAX] = static_cast<greg_t>(state.rax);
  regs[REG_RCX] = static_cast<greg_t>(state.rcx);
  regs[REG_RSI] = static_cast<greg_t>(state.rsi);
  regs[REG_RDI] = static_cast<greg_t>(state.rdi);
  regs[REG_RIP] = static_cast<greg_t>(state.rip);
#else
  regs[REG_EAX] = static_cast<greg_t>(state.rax);
  regs[REG_ECX] = static_cast<greg_t>(state.rcx);
  regs[REG_ESI] = static_cast<greg_t>(state.rsi);
  regs[REG_EDI] = static_cast<greg_t>(state.rdi);
  regs[REG_EIP] = static_cast<greg_t>(state.rip);
#endif
  if (result == run::ExecuteResult::kMemoryFault) {
    // A string instruction's memory was not there: the program's own fault, at the element
    // the CPU would have stopped at (the registers show the elements done).
    siginfo_t fault = *info;
    fault.si_code = SEGV_MAPERR;
    ToProgram(signal, &fault, contextPointer);
  }
  errno = savedErrno;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void InstallTrap() {
  struct sigaction trap = {};
  trap.sa_sigaction = Trap;
  trap.sa_flags = SA_SIGINFO | kNoDefer | SA_ONSTACK | SA_RESTART;
  sigemptyset(&trap.sa_mask);
  struct sigaction inherited = {};
  realSigaction(SIGSEGV, &trap, &inherited);
  SetProgramAction(inherited);
  sigset_t segv;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  realSigprocmask(SIG_UNBLOCK, &segv, nullptr);
}

__attribute__((constructor)) void StartTrapping() {
  realSigaction = Next<SigactionFunction>("sigaction");
  realSigprocmask = Next<SigmaskFunction>("sigprocmask");
  realPthreadSigmask = Next<SigmaskFunction>("pthread_sigmask");
  realExecve = Next<ExecveFunction>("execve");
  realPosixSpawn = Next<SpawnFunction>("posix_spawn");
  const char* variable = getenv(run::kChannelVariable);
  if (variable == nullptr || realSigaction == nullptr || realSigprocmask == nullptr) return;
  const char* problem = nullptr;
  if (!channel.Attach(variable, &problem)) {
    WriteText("kelvara run: ");
    WriteText(problem);
    WriteText("; the program's port instructions will fault\n");
    return;
  }
  const char* names[] = {run::kChannelVariable, run::kTracerVariable, run::kPreloadVariable};
  std::size_t saved = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const char* value = getenv(names[i]);
    const std::size_t nameLength = std::strlen(names[i]);
    if (value == nullptr || nameLength + 1 + std::strlen(value) + 1 > kSavedLength) continue;
    std::memcpy(savedVariables[i], names[i], nameLength);
    savedVariables[i][nameLength] = '=';
    std::memcpy(savedVariables[i] + nameLength + 1, value, std::strlen(value) + 1);
    savedList[saved++] = savedVariables[i];
  }
  pthread_atfork(nullptr, nullptr, ForgetIds);
  InstallTrap();
  trapping = true;
}

sigset_t WithoutSegv(const sigset_t* set) {
  sigset_t copy = *set;
  sigdelset(&copy, SIGSEGV);
  return copy;
}

// The exec of path with argv and envp as the run needs it: the run's variables put back if the
// environment dropped them, and through the tracer when path is a program this library cannot
// reach. Calls exec (execve's or posix_spawn's real form) with what it built.
template <typename Exec>
int ExecForRun(const char* path, char* const argv[], char* const envp[], Exec exec) {
  if (!trapping || path == nullptr || argv == nullptr) return exec(path, argv, envp);
  std::size_t envCount = 0;
  while (envp != nullptr && envp[envCount] != nullptr && envCount < run::kMaxExecStrings) ++envCount;
  std::size_t argCount = 0;
  while (argv[argCount] != nullptr && argCount < run::kMaxExecStrings) ++argCount;
  if ((envp != nullptr && envp[envCount] != nullptr) || argv[argCount] != nullptr) {
    return exec(path, argv, envp);
  }
  auto** env = static_cast<char**>(__builtin_alloca((envCount + 4) * sizeof(char*)));
  const std::size_t used = run::RestoreRunVariables(envp, envCount, savedList, env);
  env[used] = nullptr;
  if (!run::NeedsTracer(path, env)) return exec(path, argv, env);
  const char* tracer = run::FindVariable(env, run::kTracerVariable);
  if (tracer == nullptr) return exec(path, argv, env);
  // The tracer's command line: PATH ARGV0 ARGS...
  auto** args = static_cast<char**>(__builtin_alloca((argCount + 4) * sizeof(char*)));
  args[0] = const_cast<char*>(tracer);
  args[1] = const_cast<char*>(path);
  for (std::size_t i = 0; i <= argCount; ++i) args[2 + i] = argv[i];
  return exec(tracer, args, env);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int sigaction(int signal, const struct sigaction* action,
                                                     struct sigaction* previous) {
  if (realSigaction == nullptr) realSigaction = Next<SigactionFunction>("sigaction");
  if (signal == SIGSEGV && trapping) {
    if (previous != nullptr) *previous = CurrentProgramAction();
    if (action != nullptr) SetProgramAction(*action);
    return 0;
  }
  if (action != nullptr && sigismember(&action->sa_mask, SIGSEGV) == 1) {
    struct sigaction copy = *action;
    sigdelset(&copy.sa_mask, SIGSEGV);
    return realSigaction(signal, &copy, previous);
  }
  return realSigaction(signal, action, previous);
}

__attribute__((visibility("default"))) sighandler_t signal(int number, sighandler_t handler) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  if (sigaction(number, &action, &previous) != 0) return SIG_ERR;
  return previous.sa_handler;
}

__attribute__((visibility("default"))) sighandler_t bsd_signal(int number, sighandler_t handler) {
  return signal(number, handler);
}

__attribute__((visibility("default"))) sighandler_t sysv_signal(int number, sighandler_t handler) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = kResetHandler | kNoDefer;
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  if (sigaction(number, &action, &previous) != 0) return SIG_ERR;
  return previous.sa_handler;
}

__attribute__((visibility("default"))) sighandler_t __sysv_signal(int number, sighandler_t handler) {
  return sysv_signal(number, handler);
}

__attribute__((visibility("default"))) int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  if (realSigprocmask == nullptr) realSigprocmask = Next<SigmaskFunction>("sigprocmask");
  if (set == nullptr || !trapping || how == SIG_UNBLOCK) return realSigprocmask(how, set, old);
  const sigset_t copy = WithoutSegv(set);
  return realSigprocmask(how, &copy, old);
}

__attribute__((visibility("default"))) int pthread_sigmask(int how, const sigset_t* set,
                                                           sigset_t* old) {
  if (realPthreadSigmask == nullptr) realPthreadSigmask = Next<SigmaskFunction>("pthread_sigmask");
  if (set == nullptr || !trapping || how == SIG_UNBLOCK) return realPthreadSigmask(how, set, old);
  const sigset_t copy = WithoutSegv(set);
  return realPthreadSigmask(how, &copy, old);
}

__attribute__((visibility("default"))) int execve(const char* path, char* const argv[],
                                                  char* const envp[]) {
  if (realExecve == nullptr) realExecve = Next<ExecveFunction>("execve");
  return ExecForRun(path, argv, envp, realExecve);
}

__attribute__((visibility("default"))) int execv(const char* path, char* const argv[]) {
  return execve(path, argv, environ);
}

__attribute__((visibility("default"))) int execvpe(const char* file, char* const argv[],
                                                   char* const envp[]) {
  if (std::strchr(file, '/') != nullptr) return execve(file, argv, envp);
  char found[4096];
  if (run::SearchPath(file, getenv("PATH"), found, sizeof found)) {
    return execve(found, argv, envp);
  }
  using Execvpe = int (*)(const char*, char* const[], char* const[]);
  static Execvpe real = nullptr;
  if (real == nullptr) real = Next<Execvpe>("execvpe");
  return real(file, argv, envp);
}

__attribute__((visibility("default"))) int execvp(const char* file, char* const argv[]) {
  return execvpe(file, argv, environ);
}

__attribute__((visibility("default"))) int posix_spawn(pid_t* pid, const char* path,
                                                       const posix_spawn_file_actions_t* actions,
                                                       const posix_spawnattr_t* attributes,
                                                       char* const argv[], char* const envp[]) {
  if (realPosixSpawn == nullptr) realPosixSpawn = Next<SpawnFunction>("posix_spawn");
  return ExecForRun(path, argv, envp,
                    [&](const char* p, char* const a[], char* const e[]) {
                      return realPosixSpawn(pid, p, actions, attributes, a, e);
                    });
}

__attribute__((visibility("default"))) int posix_spawnp(pid_t* pid, const char* file,
                                                        const posix_spawn_file_actions_t* actions,
                                                        const posix_spawnattr_t* attributes,
                                                        char* const argv[], char* const envp[]) {
  if (std::strchr(file, '/') != nullptr) {
    return posix_spawn(pid, file, actions, attributes, argv, envp);
  }
  char found[4096];
  if (run::SearchPath(file, getenv("PATH"), found, sizeof found)) {
    return posix_spawn(pid, found, actions, attributes, argv, envp);
  }
  static SpawnFunction real = nullptr;
  if (real == nullptr) real = Next<SpawnFunction>("posix_spawnp");
  return real(pid, file, actions, attributes, argv, envp);
}

}  // extern "C"
