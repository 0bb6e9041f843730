// SPDX-License-Identifier: MIT
#include "tools/run/port_server.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>

#include "kelvara/kelvara.h"
#include "tools/trace.h"
#include "winapi/device_io.h"
#ifdef KELVARA_HAVE_HW
#include "drivers/hw/access_problems.h"
#endif

namespace run {
namespace {

// How long the server keeps spinning after its last request before it sleeps: a program that
// makes accesses one after another pays no wake-up, one that stopped costs no CPU.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(1000);
// How often a sleeping server looks for slots of threads that died in a request.
constexpr long kReclaimPeriodNanoseconds = 200'000'000;

long Futex(std::uint32_t* word, int op, std::uint32_t value, const struct timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Set on the serving thread: the observer acts on its requests only.
thread_local bool servingThread = false;

bool ThreadAlive(std::uint32_t pid, std::uint32_t tid) {
  return syscall(SYS_tgkill, static_cast<pid_t>(pid), static_cast<pid_t>(tid), 0) == 0 ||
         errno != ESRCH;
}

void CopyMessage(char* to, const std::string& text) {
  const std::size_t length = text.size() < kMessageSize - 1 ? text.size() : kMessageSize - 1;
  std::memcpy(to, text.data(), length);
  to[length] = '\0';
}

}  // namespace

// The serving thread and its component; also the observer that learns each request's outcome
// (and prints it, with a trace).
class PortServer::Worker final : public winapi::DeviceIoControlObserver {
 public:
  Worker(ChannelMemory& memory, std::FILE* trace, std::atomic<std::uint64_t>& accesses)
      : memory_(memory), trace_(trace), accesses_(accesses) {}

  ~Worker() override { Stop(); }

  bool Start(std::string& problem) {
    std::promise<std::string> opened;
    auto result = opened.get_future();
    thread_ = std::thread([this, &opened] { Run(opened); });
    problem = result.get();
    return problem.empty();
  }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_.store(true);
    Header& header = memory_.header;
    Word(header.stopping).store(1);
    Word(header.doorbell).fetch_add(1);
    Futex(&header.doorbell, FUTEX_WAKE, 1, nullptr);
    thread_.join();
  }

  void OnDeviceIoControl(const winapi::DeviceIoControlCall& call) override {
    if (servingThread) {
      lastResult_ = call.result != 0;
      if (trace_ != nullptr) {
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "pid %u at 0x%llx ", current_.pid,
                      static_cast<unsigned long long>(current_.address));
        const std::string line = prefix + tool::FormatTraceLine(call) + "\n";
        std::fwrite(line.data(), 1, line.size(), trace_);
        std::fflush(trace_);
      }
    }
    if (previous_ != nullptr) previous_->OnDeviceIoControl(call);
  }

 private:
  struct Current {
    std::uint32_t pid = 0;
    std::uint64_t address = 0;
  };

  void Run(std::promise<std::string>& opened) {
    servingThread = true;
    previous_ = winapi::SetDeviceIoControlObserver(this);
    Kelvara::TKelvara component(nullptr);
    if (!component.OpenDriver()) {
      refusal_ = "the port driver did not open (see the message above)";
    }
    opened.set_value(refusal_);
    component_ = &component;
    Serve();
    component_ = nullptr;
    winapi::SetDeviceIoControlObserver(previous_);
  }

  void Serve() {
    Header& header = memory_.header;
    auto lastWork = std::chrono::steady_clock::now();
    while (!stop_.load(std::memory_order_relaxed)) {
      if (ServeRound()) {
        lastWork = std::chrono::steady_clock::now();
        continue;
      }
      if (std::chrono::steady_clock::now() - lastWork < kSpinBeforeSleep) {
        __builtin_ia32_pause();
        continue;
      }
      // Sleep on the doorbell. "Asleep" is published before the rescan, and a client hands its
      // slot over before it looks at "asleep": either the rescan sees the slot or the client
      // sees the server asleep and rings.
      const std::uint32_t bell = Word(header.doorbell).load();
      Word(header.serverAsleep).store(1, std::memory_order_seq_cst);
      if (!ServeRound() && !stop_.load()) {
        const struct timespec period = {0, kReclaimPeriodNanoseconds};
        Futex(&header.doorbell, FUTEX_WAIT, bell, &period);
        ReclaimDead();
      }
      Word(header.serverAsleep).store(0, std::memory_order_seq_cst);
      lastWork = std::chrono::steady_clock::now();
    }
    // Answer what was handed over before the stop, refused.
    refusal_ = "kelvara run has stopped serving port accesses";
    ServeRound();
  }

  // Answers every requested slot; true when there was one.
  bool ServeRound() {
    bool served = false;
    for (Slot& slot : memory_.slots) {
      const std::uint32_t state = Word(slot.state).load(std::memory_order_acquire);
      if (state == kRequested || state == kSleeping) {
        Answer(slot);
        served = true;
      }
    }
    return served;
  }

  // Frees the slots of threads that died while they held them.
  void ReclaimDead() {
    for (Slot& slot : memory_.slots) {
      const std::uint32_t state = Word(slot.state).load(std::memory_order_acquire);
      if ((state == kClaimed || state == kAnswered) && !ThreadAlive(slot.pid, slot.tid)) {
        std::uint32_t expected = state;
        Word(slot.state).compare_exchange_strong(expected, kFree);
      }
    }
  }

  void Answer(Slot& slot) {
    // Each field once, and bounded: the client's memory is not to be trusted.
    const std::uint32_t kind = slot.kind;
    const std::uint32_t width = slot.width;
    const std::uint32_t port = slot.port;
    const std::uint32_t count = slot.count;
    current_.pid = slot.pid;
    current_.address = (std::uint64_t{slot.addressHigh} << 32) | slot.addressLow;
    std::uint32_t done = 0;
    AccessResult result = AccessResult::kOk;
    if ((kind != static_cast<std::uint32_t>(AccessKind::kIn) &&
         kind != static_cast<std::uint32_t>(AccessKind::kOut)) ||
        (width != 1 && width != 2 && width != 4) || port > 0xFFFF || count == 0 ||
        count > kSlotValues) {
      result = AccessResult::kInvalid;
      CopyMessage(slot.message, "a malformed port request");
    } else if (!refusal_.empty() || component_ == nullptr) {
      result = AccessResult::kRefused;
      CopyMessage(slot.message, refusal_);
    } else {
      const auto p = static_cast<std::uint16_t>(port);
      const bool in = kind == static_cast<std::uint32_t>(AccessKind::kIn);
      for (; done < count; ++done) {
        lastResult_ = true;
        if (in) {
          slot.values[done] = width == 1   ? component_->ReadByte(p)
                              : width == 2 ? component_->ReadWord(p)
                                           : component_->ReadDWord(p);
        } else {
          const std::uint32_t value = slot.values[done];
          if (width == 1) {
            component_->WriteByte(p, static_cast<std::uint8_t>(value));
          } else if (width == 2) {
            component_->WriteWord(p, static_cast<std::uint16_t>(value));
          } else {
            component_->WriteDWord(p, value);
          }
        }
        if (!lastResult_) {
          result = AccessResult::kRefused;
          CopyMessage(slot.message, RefusalText(p));
          break;
        }
      }
    }
    accesses_.fetch_add(done, std::memory_order_relaxed);
    slot.done = done;
    slot.result = static_cast<std::uint32_t>(result);
    if (Word(slot.state).exchange(kAnswered, std::memory_order_acq_rel) == kSleeping) {
      Futex(&slot.state, FUTEX_WAKE, 1, nullptr);
    }
  }

  static std::string RefusalText(std::uint16_t port) {
    char text[64];
    std::snprintf(text, sizeof text, "the driver refused port 0x%04x", port);
    std::string why = text;
#ifdef KELVARA_HAVE_HW
    const std::string explained = hw::ExplainLastRefusedPort();
    if (!explained.empty()) why = explained;
#endif
    return why;
  }

  ChannelMemory& memory_;
  std::FILE* trace_;
  std::atomic<std::uint64_t>& accesses_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  winapi::DeviceIoControlObserver* previous_ = nullptr;
  Kelvara::TKelvara* component_ = nullptr;  // the serving thread's own
  std::string refusal_;                     // why every access is refused, if one is
  bool lastResult_ = true;                  // the last request's outcome (serving thread only)
  Current current_;                         // serving thread only
};

PortServer::PortServer() {
  fd_ = static_cast<int>(syscall(SYS_memfd_create, "kelvara-run-channel", MFD_ALLOW_SEALING));
  if (fd_ < 0) throw std::runtime_error(std::string("cannot create the port channel: ") + std::strerror(errno));
  // Sealed at its size: a process of the program cannot shrink it under the tool's mapping.
  if (ftruncate(fd_, static_cast<off_t>(kChannelSize)) != 0 ||
      fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    const int error = errno;
    close(fd_);
    throw std::runtime_error(std::string("cannot size the port channel: ") + std::strerror(error));
  }
  void* mapped = mmap(nullptr, kChannelSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (mapped == MAP_FAILED) {
    const int error = errno;
    close(fd_);
    throw std::runtime_error(std::string("cannot map the port channel: ") + std::strerror(error));
  }
  memory_ = static_cast<ChannelMemory*>(mapped);
  if (getrandom(&token_, sizeof token_, 0) != static_cast<ssize_t>(sizeof token_)) {
    token_ = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  Header& header = memory_->header;
  header.version = kChannelVersion;
  header.slotCount = kSlotCount;
  header.tokenLow = static_cast<std::uint32_t>(token_);
  header.tokenHigh = static_cast<std::uint32_t>(token_ >> 32);
  header.serverPid = static_cast<std::uint32_t>(getpid());
  header.size = static_cast<std::uint32_t>(kChannelSize);
  Word(header.magic).store(kChannelMagic, std::memory_order_release);
}

PortServer::~PortServer() {
  Stop();
  munmap(memory_, kChannelSize);
  close(fd_);
}

std::string PortServer::Variable() const {
  char text[64];
  std::snprintf(text, sizeof text, "%u:%d:%llx", static_cast<unsigned>(getpid()), fd_,
                static_cast<unsigned long long>(token_));
  return text;
}

bool PortServer::Start(std::FILE* trace, std::string& problem) {
  worker_ = std::make_unique<Worker>(*memory_, trace, accesses_);
  return worker_->Start(problem);
}

void PortServer::Stop() {
  if (worker_) worker_->Stop();
}

}  // namespace run
