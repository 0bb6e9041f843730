// SPDX-License-Identifier: MIT
// The port channel: memory shared by `kelvara run` and every process of the program it runs,
// through which each trapped port access reaches the tool's machine.
//
// The tool creates the channel (an anonymous memory file) before it starts the program; each
// process of the program maps it, the trap library at its start, the tracer when it starts. The
// memory holds a header and kSlotCount slots. A thread that has a port access to make claims a
// free slot, writes the request into it, hands it over, and waits for the answer in the same
// slot; the tool's server thread takes requested slots, makes the accesses on the machine, and
// hands each slot back with the values read and the outcome. Slots are claimed per request, so
// no thread, fork or exec has to set anything up, and any number of threads of any number of
// processes share one machine; the server makes one request's accesses together, in order.
//
// Slot states (Slot::state, a futex word):
//   kFree       nobody's
//   kClaimed    a client is writing a request
//   kRequested  handed to the server; the client spins on the state
//   kSleeping   handed to the server; the client sleeps on the state (FUTEX_WAIT) and the server
//               wakes it when done
//   kAnswered   the server's answer is in the slot; the client reads it and frees the slot
//
// Waking: both sides spin a while before they sleep, so that a program that makes accesses one
// after another (the common case) pays no system call for them. A client that finds the server
// asleep (Header::serverAsleep) wakes it through Header::doorbell after handing over its slot.
//
// The layout has fixed-size fields and is the same for 64-bit and 32-bit processes. Everything
// here is async-signal-safe: a client runs in a signal handler. The server trusts nothing a
// client wrote beyond what it checks (Slot fields are read once, and bounded).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace run {

inline constexpr std::uint32_t kChannelMagic = 0x4E52564B;  // "KVRN"
inline constexpr std::uint32_t kChannelVersion = 1;
inline constexpr std::uint32_t kSlotCount = 64;
inline constexpr std::uint32_t kSlotValues = 256;  // a string instruction's batch at most
inline constexpr std::uint32_t kMessageSize = 1024;  // a refusal explained, with its remedy

// The environment variable that tells a process of the program where the channel is:
// "TOOLPID:FD:TOKEN", the tool's process, the channel's descriptor in it (and inherited by the
// program unless it closed it), and the channel's token in hex.
inline constexpr char kChannelVariable[] = "KELVARA_RUN_CHANNEL";

enum SlotState : std::uint32_t {
  kFree = 0,
  kClaimed = 1,
  kRequested = 2,
  kSleeping = 3,
  kAnswered = 4,
};

enum class AccessKind : std::uint32_t { kIn = 0, kOut = 1 };

enum class AccessResult : std::uint32_t {
  kOk = 0,       // every access made
  kRefused = 1,  // the machine refused one; message says why; done says how many were made
  kInvalid = 2,  // the request itself was malformed
};

struct alignas(64) Slot {
  std::uint32_t state;  // SlotState
  std::uint32_t kind;   // AccessKind
  std::uint32_t width;  // 1, 2 or 4
  std::uint32_t port;
  std::uint32_t count;   // accesses, at most kSlotValues
  std::uint32_t done;    // answer: accesses made
  std::uint32_t result;  // answer: AccessResult
  std::uint32_t pid;     // the client's process and thread, for the trace and for freeing
  std::uint32_t tid;     //   the slots of a process that died
  std::uint32_t answeredAt;  // the server's idea of time when it answered, in seconds
  std::uint32_t addressLow;  // the instruction's address, for the trace
  std::uint32_t addressHigh;
  char message[kMessageSize];   // answer: why the machine refused
  std::uint32_t values[kSlotValues];
};

struct alignas(64) Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t slotCount;
  std::uint32_t tokenLow;
  std::uint32_t tokenHigh;
  std::uint32_t serverPid;
  std::uint32_t size;  // kChannelSize as the tool was built: a trap library or tracer of another
                       // build, whose layout differs, refuses the channel
  alignas(64) std::uint32_t doorbell;     // bumped by a client that hands over a slot
  std::uint32_t serverAsleep;             // 1 while the server sleeps on the doorbell
  std::uint32_t stopping;                 // 1 once the tool has stopped serving
};

struct ChannelMemory {
  Header header;
  Slot slots[kSlotCount];
};

inline constexpr std::size_t kChannelSize = sizeof(ChannelMemory);

static_assert(sizeof(Slot) % 64 == 0, "slots sit on cache lines of their own");
static_assert(offsetof(ChannelMemory, slots) == sizeof(Header),
              "the layout is the same in 64-bit and 32-bit processes");
static_assert(sizeof(std::uint32_t) == 4 && std::atomic_ref<std::uint32_t>::is_always_lock_free,
              "the channel's words are lock-free in every process");

inline std::atomic_ref<std::uint32_t> Word(std::uint32_t& word) {
  return std::atomic_ref<std::uint32_t>(word);
}

// One port request, as a client asks it and the server answers it.
struct AccessRequest {
  AccessKind kind = AccessKind::kIn;
  unsigned width = 1;
  std::uint16_t port = 0;
  std::uint32_t count = 1;
  std::uint32_t* values = nullptr;  // what to write, or where what is read goes
  std::uint64_t address = 0;        // the instruction's address
};

struct AccessAnswer {
  AccessResult result = AccessResult::kOk;
  std::uint32_t done = 0;          // accesses made
  char message[kMessageSize] = {};  // on kRefused: why
};

}  // namespace run
