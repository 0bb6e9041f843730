// SPDX-License-Identifier: MIT
#include "tools/run/channel_client.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace run {
namespace {

// How long a client spins on its slot before it sleeps: long enough for the server to answer an
// access to the simulated PC, short enough that a slow one (a real port through the kernel
// driver, or a server that sleeps) costs no CPU.
constexpr int kSpinRounds = 4000;

void CpuRelax() {
  __builtin_ia32_pause();
}

long Futex(std::uint32_t* word, int op, std::uint32_t value) {
  return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

bool ParseDecimal(const char*& at, std::uint32_t& value) {
  std::uint64_t result = 0;
  const char* start = at;
  while (*at >= '0' && *at <= '9') {
    result = result * 10 + static_cast<std::uint64_t>(*at - '0');
    if (result > 0xFFFFFFFFu) return false;
    ++at;
  }
  value = static_cast<std::uint32_t>(result);
  return at != start;
}

// "/proc/PID/fd/FD" into path (at least 48 bytes).
void FdPath(char* path, std::uint32_t pid, std::uint32_t fd) {
  const char* parts[] = {"/proc/", nullptr, "/fd/", nullptr};
  std::uint32_t numbers[] = {0, pid, 0, fd};
  char* out = path;
  for (int i = 0; i < 4; ++i) {
    if (parts[i] != nullptr) {
      for (const char* p = parts[i]; *p != '\0'; ++p) *out++ = *p;
      continue;
    }
    char digits[12];
    int count = 0;
    std::uint32_t n = numbers[i];
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    while (count > 0) *out++ = digits[--count];
  }
  *out = '\0';
}

}  // namespace

bool ParseChannelVariable(const char* value, std::uint32_t& toolPid, std::uint32_t& fd,
                          std::uint64_t& token) {
  if (value == nullptr) return false;
  const char* at = value;
  if (!ParseDecimal(at, toolPid) || *at++ != ':') return false;
  if (!ParseDecimal(at, fd) || *at++ != ':') return false;
  std::uint64_t result = 0;
  int digits = 0;
  for (; *at != '\0'; ++at, ++digits) {
    const char c = *at;
    unsigned nibble = 0;
    if (c >= '0' && c <= '9') {
      nibble = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      nibble = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
    if (digits == 16) return false;
    result = (result << 4) | nibble;
  }
  token = result;
  return digits > 0;
}

bool ChannelClient::Attach(const char* value, const char** problem) {
  std::uint32_t toolPid = 0;
  std::uint32_t fd = 0;
  std::uint64_t token = 0;
  if (!ParseChannelVariable(value, toolPid, fd, token)) {
    *problem = "the channel variable is malformed";
    return false;
  }
  // The inherited descriptor if the program kept it, else the tool's own through /proc (a
  // program may close every descriptor it did not open).
  int channel = -1;
  char path[48];
  FdPath(path, toolPid, fd);
  channel = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
  if (channel < 0) {
    *problem = "the tool's channel cannot be opened (has kelvara run ended?)";
    return false;
  }
  // A channel smaller than this build's layout (a tool of another build) is not mapped: the
  // part past its end would fault.
  struct stat status = {};
  if (fstat(channel, &status) != 0 || static_cast<std::uint64_t>(status.st_size) < kChannelSize) {
    syscall(SYS_close, channel);
    *problem = "the channel is not this build's (kelvara run and its trap library differ)";
    return false;
  }
  void* mapped = mmap(nullptr, kChannelSize, PROT_READ | PROT_WRITE, MAP_SHARED, channel, 0);
  syscall(SYS_close, channel);
  if (mapped == MAP_FAILED) {
    *problem = "the tool's channel cannot be mapped";
    return false;
  }
  auto* memory = static_cast<ChannelMemory*>(mapped);
  Header& header = memory->header;
  const std::uint64_t mappedToken =
      (std::uint64_t{Word(header.tokenHigh).load()} << 32) | Word(header.tokenLow).load();
  if (Word(header.magic).load() != kChannelMagic || Word(header.version).load() != kChannelVersion ||
      Word(header.slotCount).load() != kSlotCount || mappedToken != token ||
      Word(header.serverPid).load() != toolPid || Word(header.size).load() != kChannelSize) {
    munmap(mapped, kChannelSize);
    *problem = "the channel is not this run's";
    return false;
  }
  memory_ = memory;
  return true;
}

Slot& ChannelClient::ClaimSlot(std::uint32_t tid) {
  // Start where the thread's id points, so that threads rarely meet on a slot.
  for (std::uint32_t round = 0;; ++round) {
    for (std::uint32_t i = 0; i < kSlotCount; ++i) {
      Slot& slot = memory_->slots[(tid + i) % kSlotCount];
      std::uint32_t expected = kFree;
      if (Word(slot.state).load(std::memory_order_relaxed) == kFree &&
          Word(slot.state).compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
        return slot;
      }
    }
    // Every slot busy: more threads asking at once than there are slots. Wait a moment.
    if (round > 64) {
      const struct timespec pause = {0, 100000};
      syscall(SYS_nanosleep, &pause, nullptr);
    } else {
      CpuRelax();
    }
  }
}

void ChannelClient::Ask(const AccessRequest& request, std::uint32_t pid, std::uint32_t tid,
                        AccessAnswer& answer) {
  Header& header = memory_->header;
  if (Word(header.stopping).load() != 0) {
    answer.result = AccessResult::kRefused;
    answer.done = 0;
    const char text[] = "kelvara run has stopped serving port accesses";
    for (std::size_t i = 0; i < sizeof text; ++i) answer.message[i] = text[i];
    return;
  }
  const std::uint32_t count = request.count > kSlotValues ? kSlotValues : request.count;
  Slot& slot = ClaimSlot(tid);
  slot.kind = static_cast<std::uint32_t>(request.kind);
  slot.width = request.width;
  slot.port = request.port;
  slot.count = count;
  slot.pid = pid;
  slot.tid = tid;
  slot.addressLow = static_cast<std::uint32_t>(request.address);
  slot.addressHigh = static_cast<std::uint32_t>(request.address >> 32);
  slot.done = 0;
  slot.result = 0;
  if (request.kind == AccessKind::kOut) {
    for (std::uint32_t i = 0; i < count; ++i) slot.values[i] = request.values[i];
  }
  // Hand over, then look whether the server sleeps (both sequentially consistent, as are the
  // server's "asleep" store and its rescan: one of the two sees the other).
  Word(slot.state).store(kRequested, std::memory_order_seq_cst);
  if (Word(header.serverAsleep).load(std::memory_order_seq_cst) != 0) {
    Word(header.doorbell).fetch_add(1, std::memory_order_seq_cst);
    Futex(&header.doorbell, FUTEX_WAKE, 1);
  }
  std::uint32_t state = kRequested;
  for (int i = 0; i < kSpinRounds; ++i) {
    state = Word(slot.state).load(std::memory_order_acquire);
    if (state == kAnswered) break;
    CpuRelax();
  }
  while (state != kAnswered) {
    std::uint32_t expected = kRequested;
    if (Word(slot.state).compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel) ||
        expected == kSleeping) {
      // Timed, so that a tool that was killed is noticed rather than waited for forever.
      const struct timespec period = {1, 0};
      if (syscall(SYS_futex, &slot.state, FUTEX_WAIT, kSleeping, &period, nullptr, 0) != 0 &&
          errno == ETIMEDOUT && syscall(SYS_kill, static_cast<pid_t>(header.serverPid), 0) != 0 &&
          errno == ESRCH) {
        answer.result = AccessResult::kRefused;
        answer.done = 0;
        const char text[] = "kelvara run has ended: nothing serves the port accesses";
        for (std::size_t i = 0; i < sizeof text; ++i) answer.message[i] = text[i];
        return;  // the slot stays claimed: the channel has no server to free it for
      }
    }
    state = Word(slot.state).load(std::memory_order_acquire);
  }
  const std::uint32_t done = slot.done > count ? count : slot.done;
  answer.done = done;
  answer.result = static_cast<AccessResult>(slot.result);
  if (request.kind == AccessKind::kIn) {
    for (std::uint32_t i = 0; i < done; ++i) request.values[i] = slot.values[i];
  }
  answer.message[0] = '\0';
  if (answer.result != AccessResult::kOk) {
    std::size_t i = 0;
    for (; i + 1 < kMessageSize && slot.message[i] != '\0'; ++i) answer.message[i] = slot.message[i];
    answer.message[i] = '\0';
  }
  Word(slot.state).store(kFree, std::memory_order_release);
}

}  // namespace run
