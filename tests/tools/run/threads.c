// SPDX-License-Identifier: MIT
/* Threads doing port I/O at once under `kelvara run`, each on a device of its own, each
 * checking that its device gives its own answers: COM1's and COM2's scratch registers, a CMOS
 * RAM byte through the index and data ports, and PCI configuration through its address and
 * data ports. Exits 0 when every answer was right.
 *   threads [ROUNDS] */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/io.h>

#include <stdlib.h>

/* Rounds a thread makes: argv[1], 20000 by default (a traced program takes fewer, each of its
 * accesses being a ptrace stop). */
static int kRounds = 20000;

static int Scratch(uint16_t port) {
  int wrong = 0;
  for (int i = 0; i < kRounds; ++i) {
    const uint8_t value = (uint8_t)(i * 7 + port);
    outb(value, port);
    wrong += inb(port) != value;
  }
  return wrong;
}

static void* Com1(void* unused) { (void)unused; return (void*)(intptr_t)Scratch(0x3FF); }
static void* Com2(void* unused) { (void)unused; return (void*)(intptr_t)Scratch(0x2FF); }

static void* Cmos(void* unused) {
  (void)unused;
  int wrong = 0;
  for (int i = 0; i < kRounds; ++i) {
    const uint8_t value = (uint8_t)i;
    outb(0x40, 0x70);  /* a RAM byte beyond the clock's registers */
    outb(value, 0x71);
    outb(0x40, 0x70);
    wrong += inb(0x71) != value;
  }
  return (void*)(intptr_t)wrong;
}

static void* Pci(void* unused) {
  (void)unused;
  int wrong = 0;
  for (int i = 0; i < kRounds; ++i) {
    outl(0x80000000u, 0xCF8);
    wrong += inl(0xCFC) != 0x12378086u;
  }
  return (void*)(intptr_t)wrong;
}

int main(int argc, char** argv) {
  if (argc > 1) kRounds = atoi(argv[1]);
  if (kRounds <= 0) return 2;
  if (ioperm(0, 0x400, 1) != 0 || iopl(3) != 0) return 1;
  void* (*bodies[])(void*) = {Com1, Com2, Cmos, Pci};
  pthread_t threads[4];
  for (int i = 0; i < 4; ++i) pthread_create(&threads[i], NULL, bodies[i], NULL);
  long wrong = 0;
  for (int i = 0; i < 4; ++i) {
    void* result = NULL;
    pthread_join(threads[i], &result);
    wrong += (long)(intptr_t)result;
  }
  printf("threads: %ld wrong answers in %d accesses\n", wrong, 4 * kRounds * 2);
  return wrong == 0 ? 0 : 1;
}
