// SPDX-License-Identifier: MIT
// A form whose TKelvara calls the form's interrupt handler: destroying the form destroys the
// component, and so ends its wait thread, before any part of the form is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fixture.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// What the form's handler saw, kept outside the form.
struct FormWatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool membersGone = false;
  int calls = 0;
  int callsWithMembersGone = 0;

  int WaitFor(int n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return calls >= n; });
    return calls;
  }
};

// The application's form: a handler that writes a container member, and a member declared
// first (so destroyed last) that, while the form still owns its component, fires an interrupt
// and waits for the handler, as a real line may interrupt at any moment of the form's end.
class TTeardownForm : public vcl::TComponent {
 public:
  TTeardownForm(FormWatch& watch, RecordingDriver& driver)
      : TComponent(nullptr), watch_(watch), last_{*this, watch, driver} {}

  void Kelvara1HardwareInterrupt() {
    {
      std::lock_guard lock(watch_.mutex);
      ++watch_.calls;
      if (watch_.membersGone) ++watch_.callsWithMembersGone;
    }
    seen_.push_back(1);
    watch_.changed.notify_all();
  }

 private:
  struct Last {
    TTeardownForm& form;
    FormWatch& watch;
    RecordingDriver& driver;
    ~Last() {
      int calls = 0;
      {
        std::lock_guard lock(watch.mutex);
        watch.membersGone = true;
        calls = watch.calls;
      }
      if (form.ComponentCount() > 0 && driver.Fire()) watch.WaitFor(calls + 1);
    }
  };
  FormWatch& watch_;
  Last last_;
  std::vector<int> seen_;
};

class OwnerTeardownTest : public ComponentTest {};

TEST_F(OwnerTeardownTest, TheHandlerNeverRunsOnAHalfDestroyedForm) {
  InstallPath1();
  FormWatch watch;
  auto* form = new TTeardownForm(watch, *driver);
  auto* k = new Kelvara::TKelvara(form);
  ASSERT_TRUE(k->OpenDriver());
  k->SetIRQNum(7);
  k->SetOnHardwareInterrupt(
      Kelvara::THWInterrupt::Bind<&TTeardownForm::Kelvara1HardwareInterrupt>(form));
  k->SetIRQ(true);
  ASSERT_EQ(watch.WaitFor(1), 1);  // the event starts signalled
  delete form;
  std::lock_guard lock(watch.mutex);
  EXPECT_TRUE(watch.membersGone);
  EXPECT_EQ(watch.callsWithMembersGone, 0);
  EXPECT_EQ(driver->Requests().back().in, (Kelvara::TBlock{0, 0}));  // the hook was released
}

}  // namespace
