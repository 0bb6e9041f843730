// SPDX-License-Identifier: MIT
/* Executes every form of the port instructions against the simulated PC's devices and checks
 * the values and the registers the way the CPU leaves them. Built 64-bit, 32-bit and static,
 * and run under `kelvara run`; prints one line per failed check and exits 1 if any failed.
 *
 * Devices used: the POST latch (0x80, a byte that reads back), COM1's scratch register (0x3FF),
 * and PCI configuration: the address register 0xCF8 (32 bits, reads back) and the data window
 * 0xCFC, where bus 0 device 0 (the host bridge) answers vendor 0x8086, device 0x1237. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/io.h>
#include <sys/mman.h>

static int failures;

#define CHECK(cond, ...)                                 \
  do {                                                   \
    if (!(cond)) {                                       \
      printf("FAIL line %d: ", __LINE__);                \
      printf(__VA_ARGS__);                               \
      printf("\n");                                      \
      ++failures;                                        \
    }                                                    \
  } while (0)

typedef uintptr_t reg;  /* rAX and friends in this word size */

enum {
  kLatch = 0x80,
  kScratch = 0x3FF,
  kPciAddress = 0xCF8,
  kPciData = 0xCFC,
};
static const uint32_t kBridgeAddress = 0x80000000u; /* enable, bus 0, device 0, register 0 */
static const uint32_t kBridgeId = 0x12378086u;

static void Immediate(void) {
  reg a = (reg)0x1122334455667700ull | 0x5a;
  __asm__ volatile("outb %%al, $0x80" : : "a"(a));
  a = (reg)0x1122334455667700ull;
  __asm__ volatile("inb $0x80, %%al" : "+a"(a));
  CHECK(a == ((reg)0x1122334455667700ull | 0x5a), "in al,imm8 keeps the rest of rAX: %llx",
        (unsigned long long)a);
  /* 16 and 32 bits through an immediate port: the latch answers its byte. */
  a = 0x3c;
  __asm__ volatile("outw %%ax, $0x80" : : "a"(a));
  a = (reg)0xffffffffffffffffull;
  __asm__ volatile("inb $0x80, %%al" : "+a"(a));
  CHECK((a & 0xff) == 0x3c, "out imm8,ax wrote the latch: %llx", (unsigned long long)a);
  a = 0x3d;
  __asm__ volatile("outl %%eax, $0x80" : : "a"(a));
  a = 0;
  __asm__ volatile("inb $0x80, %%al" : "+a"(a));
  CHECK(a == 0x3d, "out imm8,eax wrote the latch: %llx", (unsigned long long)a);
}

static void DxForms(void) {
  reg a = 0x77;
  __asm__ volatile("outb %%al, %%dx" : : "a"(a), "d"(kScratch));
  a = (reg)0xabcdef0123456700ull;
  __asm__ volatile("inb %%dx, %%al" : "+a"(a) : "d"(kScratch));
  CHECK(a == ((reg)0xabcdef0123456700ull | 0x77), "in al,dx: %llx", (unsigned long long)a);

  a = kBridgeAddress;
  __asm__ volatile("outl %%eax, %%dx" : : "a"(a), "d"(kPciAddress));
  a = (reg)0xffffffffffffffffull;
  __asm__ volatile("inl %%dx, %%eax" : "+a"(a) : "d"(kPciAddress));
  CHECK(a == kBridgeAddress, "in eax,dx clears the upper half of RAX: %llx", (unsigned long long)a);
  a = (reg)0xffffffffffffffffull;
  __asm__ volatile("inl %%dx, %%eax" : "+a"(a) : "d"(kPciData));
  CHECK(a == kBridgeId, "the host bridge's id: %llx", (unsigned long long)a);
  a = (reg)0x5555555555550000ull;
  __asm__ volatile("inw %%dx, %%ax" : "+a"(a) : "d"(kPciData));
  CHECK(a == ((reg)0x5555555555550000ull | 0x8086), "in ax,dx keeps the rest: %llx",
        (unsigned long long)a);
  a = (reg)0x2222222222220000ull;
  __asm__ volatile("inw %%dx, %%ax" : "+a"(a) : "d"(kPciData + 2));
  CHECK(a == ((reg)0x2222222222220000ull | 0x1237), "in ax,dx at 0xCFE: %llx",
        (unsigned long long)a);
}

static void StringForms(void) {
  /* rep outsb: each byte in turn; the latch keeps the last. */
  static const char text[] = "ABCD";
  const char* si = text;
  reg count = 4;
  __asm__ volatile("rep outsb" : "+S"(si), "+c"(count) : "d"(kLatch) : "memory");
  CHECK(si == text + 4 && count == 0, "rep outsb moved rSI by 4 and counted rCX down");
  reg a = 0;
  __asm__ volatile("inb %%dx, %%al" : "+a"(a) : "d"(kLatch));
  CHECK(a == 'D', "the latch holds the last byte: %llx", (unsigned long long)a);

  /* rep insb across more than one batch. */
  static unsigned char buffer[1200];
  memset(buffer, 0, sizeof buffer);
  unsigned char* di = buffer + 1;
  count = 1000;
  __asm__ volatile("rep insb" : "+D"(di), "+c"(count) : "d"(kScratch) : "memory");
  CHECK(di == buffer + 1001 && count == 0, "rep insb moved rDI by 1000");
  int all = buffer[0] == 0 && buffer[1001] == 0;
  for (int i = 1; i <= 1000; ++i) all = all && buffer[i] == 0x77;
  CHECK(all, "rep insb stored exactly 1000 scratch bytes");

  /* The direction flag: down from the last element. */
  memset(buffer, 0, sizeof buffer);
  di = buffer + 10;
  count = 3;
  __asm__ volatile("std\n\trep insb\n\tcld" : "+D"(di), "+c"(count) : "d"(kScratch) : "memory", "cc");
  CHECK(di == buffer + 7 && count == 0, "rep insb with DF set moves rDI down");
  CHECK(buffer[10] == 0x77 && buffer[9] == 0x77 && buffer[8] == 0x77 && buffer[7] == 0 &&
            buffer[11] == 0,
        "rep insb with DF set stores downwards");

  /* A zero count moves nothing. */
  di = buffer;
  count = 0;
  buffer[0] = 0x11;
  __asm__ volatile("rep insb" : "+D"(di), "+c"(count) : "d"(kScratch) : "memory");
  CHECK(di == buffer && buffer[0] == 0x11, "rep insb with rCX 0 does nothing");

  /* 32- and 16-bit elements through PCI configuration. */
  uint32_t address = kBridgeAddress;
  const uint32_t* si32 = &address;
  __asm__ volatile("outsl" : "+S"(si32) : "d"(kPciAddress) : "memory");
  CHECK(si32 == &address + 1, "outsd moves rSI by 4");
  uint32_t ids[3] = {0, 0, 0};
  uint32_t* di32 = ids;
  count = 2;
  __asm__ volatile("rep insl" : "+D"(di32), "+c"(count) : "d"(kPciData) : "memory");
  CHECK(ids[0] == kBridgeId && ids[1] == kBridgeId && ids[2] == 0 && di32 == ids + 2,
        "rep insd: %x %x %x", ids[0], ids[1], ids[2]);
  uint16_t halves[2] = {0, 0};
  uint16_t* di16 = halves;
  __asm__ volatile("insw" : "+D"(di16) : "d"(kPciData) : "memory");
  __asm__ volatile("insw" : "+D"(di16) : "d"(kPciData + 2) : "memory");
  CHECK(halves[0] == 0x8086 && halves[1] == 0x1237 && di16 == halves + 2, "insw: %x %x",
        halves[0], halves[1]);
  const uint16_t word = 0x42;
  const uint16_t* si16 = &word;
  __asm__ volatile("outsw" : "+S"(si16) : "d"(kLatch) : "memory");
  a = 0;
  __asm__ volatile("inb %%dx, %%al" : "+a"(a) : "d"(kLatch));
  CHECK(a == 0x42 && si16 == &word + 1, "outsw wrote the latch: %llx", (unsigned long long)a);
}

#if defined(__x86_64__)
/* An address-size prefix: EDI and ECX, in a buffer below 4 GiB. */
static void AddressSize(void) {
  unsigned char* low = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (low == MAP_FAILED) {
    printf("FAIL: no memory below 4 GiB\n");
    ++failures;
    return;
  }
  reg di = (reg)low | 0xdead000000000000ull; /* the upper half is not part of the address */
  reg count = 0xffffffff00000002ull;
  __asm__ volatile("addr32 rep insb" : "+D"(di), "+c"(count) : "d"(kScratch) : "memory");
  CHECK(di == (reg)low + 2 && count == 0, "addr32 rep insb uses EDI and ECX: %llx %llx",
        (unsigned long long)di, (unsigned long long)count);
  CHECK(low[0] == 0x77 && low[1] == 0x77 && low[2] == 0, "addr32 rep insb stored 2 bytes");
}

/* A segment override on outs: the byte at FS:0 (the thread's control block pointer). */
static void SegmentOverride(void) {
  uint64_t self = 0;
  __asm__ volatile("movq %%fs:0, %0" : "=r"(self));
  reg si = 0;
  __asm__ volatile("fs outsb" : "+S"(si) : "d"(kLatch) : "memory");
  reg a = 0;
  __asm__ volatile("inb %%dx, %%al" : "+a"(a) : "d"(kLatch));
  CHECK(a == (self & 0xff) && si == 1, "fs outsb read FS:rSI: %llx want %llx",
        (unsigned long long)a, (unsigned long long)(self & 0xff));
}
#else
static void AddressSize(void) {}
/* A segment override on outs: the byte at GS:0 (the thread's control block pointer). */
static void SegmentOverride(void) {
  uint32_t self = 0;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(self));
  reg si = 0;
  __asm__ volatile("gs outsb" : "+S"(si) : "d"(kLatch) : "memory");
  reg a = 0;
  __asm__ volatile("inb %%dx, %%al" : "+a"(a) : "d"(kLatch));
  CHECK(a == (self & 0xff) && si == 1, "gs outsb read GS:eSI: %x want %x", (unsigned)a,
        self & 0xff);
}
#endif

int main(void) {
  /* Permission first, as port programs do: it must succeed. */
  CHECK(ioperm(0x80, 1, 1) == 0, "ioperm succeeds");
  CHECK(iopl(3) == 0, "iopl succeeds");
  Immediate();
  DxForms();
  StringForms();
  AddressSize();
  SegmentOverride();
  printf("%s: %d failed\n", sizeof(void*) == 8 ? "64-bit" : "32-bit", failures);
  return failures == 0 ? 0 : 1;
}
