// SPDX-License-Identifier: MIT
// Shared fixture of the component tests: a recording driver that can be installed under either
// device path, a message presenter that records, and a probe into the component's fields.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvara/kelvara.h"
#include "support/recording_driver.h"
#include "winapi/device_io.h"
#include "winapi/internal/handle_table.h"
#include "winapi/message_box.h"
#include "winapi/system_directory.h"

namespace testing_support {

// Exposes the component's fields to the tests.
class Probe : public Kelvara::TKelvara {
 public:
  using TKelvara::FDriver;
  using TKelvara::FEvent;
  using TKelvara::FIRQ;
  using TKelvara::FIRQSet;
  using TKelvara::FReply;
  using TKelvara::FRequest;
  using TKelvara::FThread;
  using TKelvara::FUnmasked;
  using TKelvara::TKelvara;
};

struct Message {
  winapi::HWND owner;
  std::string text;
  std::string caption;
  winapi::UINT style;
};

class ComponentTest : public ::testing::Test {
 protected:
  ComponentTest() {
    previousPresenter_ =
        winapi::SetMessagePresenter([this](winapi::HWND owner, std::string_view text,
                                           std::string_view caption, winapi::UINT style) {
          messages.push_back({owner, std::string(text), std::string(caption), style});
          return winapi::IDOK;
        });
  }
  ~ComponentTest() override {
    winapi::RemoveAllDrivers();
    winapi::SetMessagePresenter(previousPresenter_);
    winapi::SetSystemDirectory("");
  }

  // Installs the recording driver under \\.\kelvara.vxd.
  void InstallPath1() { winapi::InstallDriver("kelvara.vxd", driver); }
  // Installs the recording driver in the system directory only.
  void InstallPath2() { winapi::InstallSystemDriver("kelvara.vxd", driver); }

  std::shared_ptr<RecordingDriver> driver = std::make_shared<RecordingDriver>();
  std::vector<Message> messages;

 private:
  winapi::MessagePresenter previousPresenter_;
};

}  // namespace testing_support
