// SPDX-License-Identifier: MIT
// A port driver for tests: it records every open, close and request it sees, in one log, and
// answers reads from a table of port values.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvara/driver_protocol.h"
#include "winapi/device_io.h"
#include "winapi/events.h"

namespace testing_support {

struct Request {
  winapi::DWORD code;
  Kelvara::TBlock in;  // zero when no input was passed
  winapi::DWORD inSize;
  winapi::DWORD outSize;
  bool operator==(const Request&) const = default;
};

class RecordingDriver final : public winapi::DeviceDriver {
 public:
  // Log lines: "open N disposition flags", "close N".
  std::vector<std::string> events;
  std::vector<Request> requests;
  std::map<winapi::DWORD, winapi::DWORD> readValues;  // port -> value a read answers
  winapi::DWORD hookReply = 1;                        // reply field 1 to an install
  winapi::DWORD maskReply = 1;                        // reply field 1 to an unmask
  bool failRequests = false;

  std::unique_ptr<winapi::DeviceFile> Open(winapi::DWORD disposition,
                                           winapi::DWORD flags) override {
    std::lock_guard lock(mutex_);
    int id = ++opened_;
    events.push_back("open " + std::to_string(id) + " " + std::to_string(disposition) + " " +
                     std::to_string(flags));
    return std::make_unique<File>(*this, id);
  }

  std::vector<Request> Requests() {
    std::lock_guard lock(mutex_);
    return requests;
  }

  // Signals the event of the hook the driver holds, as an interrupt of the hooked line would.
  // Returns whether a hook was there to signal.
  bool Fire() {
    std::shared_ptr<winapi::DriverEvent> event;
    {
      std::lock_guard lock(mutex_);
      event = hooked_;
    }
    if (event) event->Signal();
    return event != nullptr;
  }

 private:
  class File final : public winapi::DeviceFile {
   public:
    File(RecordingDriver& d, int id) : d_(d), id_(id) {}
    bool Control(winapi::DWORD code, const void* in, winapi::DWORD inSize, void* out,
                 winapi::DWORD outSize, winapi::DWORD& returned) override {
      std::lock_guard lock(d_.mutex_);
      Request r{code, {0, 0}, inSize, outSize};
      if (inSize == sizeof r.in) std::memcpy(&r.in, in, sizeof r.in);
      d_.requests.push_back(r);
      if (d_.failRequests) return false;
      Kelvara::TBlock reply{0, 0};
      switch (code) {
        case Kelvara::rqReadByte:
        case Kelvara::rqReadWord:
        case Kelvara::rqReadDWord: {
          auto it = d_.readValues.find(r.in.Field1);
          reply.Field1 = it == d_.readValues.end() ? 0 : it->second;
          break;
        }
        case Kelvara::rqSetIRQ:
          if (r.in.Field1 == 0 && r.in.Field2 == 0) {
            d_.hooked_.reset();
          } else {
            reply.Field1 = d_.hookReply;
            if (reply.Field1 != 0) d_.hooked_ = winapi::ResolveVxDHandle(r.in.Field2);
          }
          break;
        case Kelvara::rqSetIRQMask:
          reply.Field1 = r.in.Field1 == 1 ? d_.maskReply : 0;
          break;
        default:
          break;
      }
      if (outSize == sizeof reply) std::memcpy(out, &reply, sizeof reply);
      returned = outSize;
      return true;
    }
    void Close() override {
      std::lock_guard lock(d_.mutex_);
      d_.events.push_back("close " + std::to_string(id_));
      d_.hooked_.reset();
    }

   private:
    RecordingDriver& d_;
    int id_;
  };

  std::mutex mutex_;
  int opened_ = 0;
  std::shared_ptr<winapi::DriverEvent> hooked_;
};

}  // namespace testing_support
