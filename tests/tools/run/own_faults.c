// SPDX-License-Identifier: MIT
/* A program with SIGSEGV handling of its own, run under `kelvara run`:
 *   own_faults handler   installs a SIGSEGV handler (sigaction, then signal), makes port
 *                        accesses (which must never reach it), faults on purpose three times
 *                        (each must reach it); exits 0 when all of that held, 1 otherwise
 *   own_faults handler blocked   the same, with accesses made while every signal is blocked
 *   own_faults crash     makes an access, then a real segmentation fault with no handler: the
 *                        process must die by SIGSEGV
 *   own_faults reset     a SA_RESETHAND handler: the first fault reaches it, the second kills
 *   own_faults cli       a privileged instruction that is not a port access (cli) with no
 *                        handler: SIGSEGV, as without kelvara run */
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/io.h>

static sigjmp_buf back;
static volatile sig_atomic_t faults;

static void OnFault(int signal, siginfo_t* info, void* context) {
  (void)signal; (void)info; (void)context;
  ++faults;
  siglongjmp(back, 1);
}

static void OnFaultPlain(int signal) {
  (void)signal;
  ++faults;
  siglongjmp(back, 1);
}

static volatile int* volatile nowhere = 0;

static int Fault(void) {
  if (sigsetjmp(back, 1) == 0) {
    *nowhere = 1;
    return 0;
  }
  return 1;
}

static int LatchRoundTrip(unsigned char value) {
  outb(value, 0x80);
  return inb(0x80) == value;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "handler";
  if (strcmp(mode, "handler") == 0) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, NULL) != 0) return 1;
    int ok = LatchRoundTrip(0x11) && LatchRoundTrip(0x22);
    ok = ok && faults == 0;
    ok = ok && Fault() && faults == 1;
    struct sigaction seen;
    ok = ok && sigaction(SIGSEGV, NULL, &seen) == 0 && seen.sa_sigaction == OnFault;
    signal(SIGSEGV, OnFaultPlain);
    ok = ok && Fault() && faults == 2 && LatchRoundTrip(0x33);
    if (argc > 2 && strcmp(argv[2], "blocked") == 0) {
      /* Port accesses with every signal blocked, and the handler still there afterwards. */
      sigset_t all;
      sigfillset(&all);
      sigprocmask(SIG_SETMASK, &all, NULL);
      ok = ok && LatchRoundTrip(0x44) && faults == 2;
      sigprocmask(SIG_UNBLOCK, &all, NULL);
    }
    ok = ok && Fault() && faults == 3;
    printf("handler: %d faults, %s\n", (int)faults, ok ? "ok" : "WRONG");
    return ok ? 0 : 1;
  }
  if (strcmp(mode, "crash") == 0) {
    if (!LatchRoundTrip(0x55)) return 1;
    *nowhere = 1;
    return 0;
  }
  if (strcmp(mode, "reset") == 0) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnFaultPlain;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGSEGV, &action, NULL);
    if (!Fault() || faults != 1) return 1;
    *nowhere = 1;
    return 0;
  }
  if (strcmp(mode, "cli") == 0) {
    __asm__ volatile("cli");
    return 0;
  }
  return 2;
}
