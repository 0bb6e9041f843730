// SPDX-License-Identifier: MIT
// What a port access costs a program under `kelvara run`, against the bare trap it stands on.
//
// Run it under the tool: kelvara run build/default/bench/run_trap_bench
//   trapped   `out %al, $0x80` with the trap library's handler: the fault, the decode, the
//             access through the port channel to the tool's simulated PC, the return
//   bare      the same instruction with a do-nothing SIGSEGV handler of the program's own that
//             only steps over it (installed with the C library's sigaction itself, past the trap
//             library's), so the same fault and return with nothing done
// The two are measured in the same process, interleaved, on a pinned CPU. The static build of
// this program (run_trap_bench_static) runs under the tracer and reports the trapped access
// alone: there, every fault is a ptrace stop, a bare handler included.
#include <dlfcn.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>

#include "bench/harness.h"

namespace {

using SigactionFunction = int (*)(int, const struct sigaction*, struct sigaction*);

void StepOver(int, siginfo_t*, void* context) {
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP] += 2;  // E6 80: out imm8, al
}

void Out80() {
  __asm__ volatile("outb %%al, $0x80" : : "a"(0x5a));
}

// The C library's own sigaction, not the trap library's interposed one.
SigactionFunction LibcSigaction() {
  void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  void* found = libc != nullptr ? dlsym(libc, "sigaction") : nullptr;
  return found != nullptr ? reinterpret_cast<SigactionFunction>(found) : &sigaction;
}

}  // namespace

int main() {
  if (std::getenv("KELVARA_RUN_CHANNEL") == nullptr) {
    std::fprintf(stderr, "run_trap_bench: run it under kelvara run\n");
    return 2;
  }
  const int cpu = bench::BenchCpus().front();
  if (!bench::PinTo(cpu)) std::fprintf(stderr, "run_trap_bench: cannot pin to CPU %d\n", cpu);
  constexpr long kIterations = 20000;
#ifdef KELVARA_BENCH_STATIC
  std::vector<double> trapped;
  bench::NsPerCall(kIterations / 100, Out80);
  for (int r = 0; r < bench::Repeats(); ++r) trapped.push_back(bench::NsPerCall(kIterations / 20, Out80));
  std::printf("%-34s %9.2f ns  (median of %zu repeats, CPU %d)\n", "trapped out 0x80 (tracer)",
              bench::Median(trapped), trapped.size(), cpu);
#else
  const SigactionFunction install = LibcSigaction();
  struct sigaction bare = {};
  bare.sa_sigaction = StepOver;
  bare.sa_flags = SA_SIGINFO;
  sigemptyset(&bare.sa_mask);
  struct sigaction trap = {};
  auto bareTrap = [&] {
    install(SIGSEGV, &bare, &trap);
    const double ns = bench::NsPerCall(kIterations, Out80);
    install(SIGSEGV, &trap, nullptr);
    return ns;
  };
  auto trapped = [] { return bench::NsPerCall(kIterations, Out80); };
  bareTrap();
  trapped();
  bench::Figure f;
  for (int r = 0; r < bench::Repeats(); ++r) {
    double b = 0;
    double c = 0;
    if (r % 2 == 0) {
      b = bareTrap();
      c = trapped();
    } else {
      c = trapped();
      b = bareTrap();
    }
    f.baseline.push_back(b);
    f.candidate.push_back(c);
    f.ratio.push_back(c / b);
  }
  bench::Report("trapped out 0x80 (trap library)", "bare trap (own handler)", "ns", f);
#endif
  return 0;
}
