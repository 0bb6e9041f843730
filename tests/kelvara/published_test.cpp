// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "drivers/sim/sim_driver.h"
#include "fixture.h"
#include "vcl/class_registry.h"
#include "vcl/form_file.h"
#include "vcl/typinfo.h"

namespace {

using namespace testing_support;
using Kelvara::TKelvara;

// The application's form of the reference form files: it publishes the interrupt handler the
// form's event property names, and notes what the driver had been sent by the time it loaded.
class TForm1 : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  // The destructor body runs before the members are destroyed, so the owned components end their
  // wait threads while the interrupt counter and the driver pointer still exist.
  ~TForm1() override { DestroyComponents(); }
  // The function-local static is built once and keeps one address, which matters because classes
  // are compared by address. Publishing the method under its name is what lets a form file's event
  // property, or MethodAddress, find it.
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TForm1>("TForm1", vcl::TComponent::ClassInfo())
            .PublishedMethod<&TForm1::Kelvara1HardwareInterrupt>("Kelvara1HardwareInterrupt")};
    return info;
  }
  void Kelvara1HardwareInterrupt() { ++interrupts; }

  // Atomic because the handler can run on a component's wait thread while the test thread reads
  // the count.
  std::atomic<int> interrupts{0};
  std::shared_ptr<RecordingDriver> driver;
  std::size_t requestsWhenLoaded = 0;

 protected:
  // Takes the count when loading ends, so a hook request sent while properties were being read is
  // included. The driver is null for a form that a test constructs directly instead of through
  // Load.
  void Loaded() override {
    if (driver) requestsWhenLoaded = driver->Requests().size();
    TComponent::Loaded();
  }
};

// One line per device-control request, as the program sends them: code, the request block, and
// whether the form was still loading.
class RequestTrace final : public winapi::DeviceIoControlObserver {
 public:
  // Holds a reference to the caller's pointer, not a copy: a test creates the trace before Load,
  // when the pointer is still null, and the trace must see the form that Load stores there later.
  explicit RequestTrace(const vcl::TComponent*& loading) : loading_(loading) {
    previous_ = winapi::SetDeviceIoControlObserver(this);
  }
  ~RequestTrace() override { winapi::SetDeviceIoControlObserver(previous_); }
  void OnDeviceIoControl(const winapi::DeviceIoControlCall& call) override {
    std::string line = "rq " + std::to_string(call.code);
    if (call.inSize == sizeof(Kelvara::TBlock)) {
      const auto* in = static_cast<const Kelvara::TBlock*>(call.in);
      line += " {" + std::to_string(in->Field1) + ", " + (in->Field2 == 0 ? "0" : "h") + "}";
    }
    // The state is sampled as each request passes, so the suffix separates requests caused by
    // reading properties from those sent after loading or during destruction.
    if (loading_ != nullptr && (loading_->ComponentState() & vcl::csLoading) != 0) {
      line += " loading";
    }
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  const vcl::TComponent*& loading_;
  winapi::DeviceIoControlObserver* previous_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Both classes are registered before each test so that ReadForm can turn the class names in a form
// into objects, and the registry is emptied afterwards so that nothing carries over to the next
// test.
class PublishedTest : public ComponentTest {
 protected:
  PublishedTest() {
    InstallPath1();
    vcl::RegisterClass(TKelvara::ClassInfo());
    vcl::RegisterClass(TForm1::ClassInfo());
  }
  ~PublishedTest() override { vcl::ClearRegistry(); }

  std::unique_ptr<TForm1> Load(std::string_view form) {
    auto root = std::make_unique<TForm1>(nullptr);
    // The driver and the loading pointer must be set before ReadForm, because property setters
    // send requests and Loaded runs during that call.
    root->driver = driver;
    loading = root.get();
    vcl::ReadForm(form, root.get());
    return root;
  }
  std::vector<winapi::DWORD> Codes() {
    std::vector<winapi::DWORD> codes;
    for (const Request& r : driver->Requests()) codes.push_back(r.code);
    return codes;
  }

  // Load sets this and nothing resets it, so a traced request must be sent while that form is
  // alive. The release sent from the form's destructor still qualifies, since the components go
  // first.
  const vcl::TComponent* loading = nullptr;
};

std::vector<std::string> PropNames(const vcl::TClassInfo& c) {
  std::vector<std::string> names;
  for (const vcl::TPropInfo* p : c.PropList()) names.push_back(p->Name());
  return names;
}

TEST_F(PublishedTest, FivePropertiesFollowTheInheritedOnesAlwaysStored) {
  EXPECT_EQ(PropNames(TKelvara::ClassInfo()),
            (std::vector<std::string>{"Name", "Tag", "Active", "ActiveIRQ", "OnHardwareInterrupt",
                                      "IRQMasked", "IRQ"}));
  const vcl::TClassInfo& c = TKelvara::ClassInfo();
  for (const char* name : {"Active", "ActiveIRQ", "OnHardwareInterrupt", "IRQMasked", "IRQ"}) {
    const vcl::TPropInfo* p = c.FindProp(name);
    // Stored with no default means that a form writer has no value it may leave out, so even an
    // untouched Active is written as False.
    EXPECT_TRUE(p->IsStored()) << name;
    EXPECT_FALSE(p->Default().has_value()) << name;
    EXPECT_EQ(&p->DeclaringClass(), &c);
  }
  EXPECT_EQ(c.FindProp("Active")->PropType().Kind, vcl::TTypeKind::tkEnumeration);
  EXPECT_EQ(c.FindProp("IRQ")->PropType().OrdType, vcl::TOrdType::otULong);
  EXPECT_EQ(c.FindProp("OnHardwareInterrupt")->PropType().Kind, vcl::TTypeKind::tkMethod);
  Probe probe(nullptr);
  EXPECT_EQ(&probe.ClassType(), &c);
}

TEST_F(PublishedTest, ActiveReadsTheDriverAndReopensOnTrueAgain) {
  TKelvara k(nullptr);
  EXPECT_EQ(vcl::GetOrdProp(k, "Active"), 0);
  vcl::SetOrdProp(k, "Active", 1);
  EXPECT_EQ(vcl::GetOrdProp(k, "Active"), 1);
  // Setting True on an open driver is not ignored: handle 1 is closed and handle 2 opened, which
  // gives the three events below.
  vcl::SetOrdProp(k, "Active", 1);
  EXPECT_EQ(driver->events,
            (std::vector<std::string>{"open 1 1 67108864", "close 1", "open 2 1 67108864"}));
  vcl::SetOrdProp(k, "Active", 0);
  EXPECT_FALSE(k.IsDriverOpen());
  EXPECT_EQ(driver->events.back(), "close 2");
}

TEST_F(PublishedTest, IRQMaskedStaysTrueWithoutAHook) {
  TKelvara k(nullptr);
  k.OpenDriver();
  EXPECT_EQ(vcl::GetOrdProp(k, "IRQMasked"), 1);
  // With no hook installed the setter sends nothing and the property goes on reading 1, even
  // though the driver is open.
  vcl::SetOrdProp(k, "IRQMasked", 0);
  EXPECT_EQ(vcl::GetOrdProp(k, "IRQMasked"), 1);
  EXPECT_TRUE(driver->Requests().empty());
}

TEST_F(PublishedTest, IRQKeepsItsValueForLinesOutOfRange) {
  TKelvara k(nullptr);
  struct Step {
    std::int64_t set;
    std::int64_t reads;
  };
  // The steps share one component, so each rejected value shows the last accepted one: 20 and 2
  // leave 5, and 0 leaves 15. A negative value throws instead of being ignored, and also leaves
  // 15.
  for (Step s : {Step{5, 5}, Step{20, 5}, Step{2, 5}, Step{15, 15}, Step{0, 15}}) {
    vcl::SetOrdProp(k, "IRQ", s.set);
    EXPECT_EQ(vcl::GetOrdProp(k, "IRQ"), s.reads) << "after " << s.set;
  }
  EXPECT_THROW(vcl::SetOrdProp(k, "IRQ", -1), vcl::EPropertyError);
  EXPECT_EQ(k.IRQ(), 15u);
}

TEST_F(PublishedTest, ActiveIRQTrueTwiceInstallsThenReleases) {
  TKelvara k(nullptr);
  k.OpenDriver();
  k.SetIRQNum(7);
  vcl::SetOrdProp(k, "ActiveIRQ", 1);
  EXPECT_EQ(vcl::GetOrdProp(k, "ActiveIRQ"), 1);
  // The second True acts as a toggle: with the hook already in, it sends {0, 0} and the property
  // reads 0 again.
  vcl::SetOrdProp(k, "ActiveIRQ", 1);
  EXPECT_EQ(vcl::GetOrdProp(k, "ActiveIRQ"), 0);
  auto requests = driver->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, Kelvara::rqSetIRQ);
  EXPECT_EQ(requests[0].in.Field1, 7u);
  EXPECT_NE(requests[0].in.Field2, 0u);
  EXPECT_EQ(requests[1].in, (Kelvara::TBlock{0, 0}));
}

TEST_F(PublishedTest, EventPropertyIsTheHandlerField) {
  TForm1 form(nullptr);
  auto* k = new TKelvara(&form);
  vcl::SetMethodProp(*k, "OnHardwareInterrupt", form.MethodAddress("Kelvara1HardwareInterrupt"));
  ASSERT_TRUE(k->OnHardwareInterrupt().Assigned());
  // Calling the property's value directly runs the form's method without a driver or wait thread,
  // so the count of 1 comes from this call alone.
  k->OnHardwareInterrupt()();
  EXPECT_EQ(form.interrupts.load(), 1);
  EXPECT_EQ(vcl::GetMethodProp(*k, "OnHardwareInterrupt"), k->OnHardwareInterrupt().ToMethod());
}

TEST_F(PublishedTest, LoadingAFormOpensAndHooksWhileLoadingInPropertyOrder) {
  RequestTrace trace(loading);
  auto form = Load(R"(object Form1: TForm1
  object Kelvara1: TKelvara
    IRQ = 5
    Active = True
    ActiveIRQ = True
    OnHardwareInterrupt = Kelvara1HardwareInterrupt
  end
end
)");
  EXPECT_EQ(driver->events.front(), "open 1 1 67108864");
  // IRQ and Active come before ActiveIRQ in this text, so the line is known and the driver open
  // when the hook is requested. Assigning the event afterwards adds no request, which leaves a
  // single line.
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{"rq 1 {5, h} loading"});
  EXPECT_EQ(form->requestsWhenLoaded, 1u);
  auto* k = dynamic_cast<TKelvara*>(form->FindComponent("Kelvara1"));
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->IsDriverOpen());
  EXPECT_TRUE(k->IsIRQSet());
  EXPECT_EQ(k->OnHardwareInterrupt().Data, form.get());
  form.reset();  // the component releases the hook and closes the driver
  EXPECT_EQ(trace.Lines().back(), "rq 1 {0, 0}");
  EXPECT_EQ(driver->events.back(), "close 1");
}

TEST_F(PublishedTest, OnTheSimulatedPcLoadingOpensAndHooksInPropertyOrder) {
  auto clock = std::make_shared<sim::ManualClock>();
  auto pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  // The requests now go to the simulated PC, so the test checks them through the trace and not
  // through the recording driver.
  winapi::InstallDriver("kelvara.vxd", std::make_shared<sim::SimulatedPcDriver>(pc));
  RequestTrace trace(loading);
  auto form = Load(R"(object Form1: TForm1
  object Kelvara1: TKelvara
    IRQ = 4
    Active = True
    ActiveIRQ = True
    IRQMasked = False
  end
end
)");
  // Unmasking sends 1 in the first field and leaves the second as the hook request set it, hence
  // the "h" in both lines.
  EXPECT_EQ(trace.Lines(),
            (std::vector<std::string>{"rq 1 {4, h} loading", "rq 3 {1, h} loading"}));
  auto* k = dynamic_cast<TKelvara*>(form->Components(0));
  EXPECT_TRUE(k->IsDriverOpen());
  EXPECT_TRUE(k->IsIRQSet());
  EXPECT_FALSE(k->IsIRQMasked());
  form.reset();
  EXPECT_EQ(trace.Lines().back(), "rq 1 {0, 0}");
}

TEST_F(PublishedTest, FormInWrittenOrderHooksBeforeItsLineIsRead) {
  // As the writer orders them, IRQ comes last: the hook goes in on line 0, the mask request
  // follows (the request block keeps its second field), and reading IRQ releases the hook.
  RequestTrace trace(loading);
  auto form = Load(R"(object Form1: TForm1
  object Kelvara1: TKelvara
    Active = True
    ActiveIRQ = True
    IRQMasked = False
    IRQ = 7
  end
end
)");
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"rq 1 {0, h} loading", "rq 3 {1, h} loading",
                                                     "rq 1 {0, 0} loading"}));
  auto* k = dynamic_cast<TKelvara*>(form->Components(0));
  EXPECT_TRUE(k->IsDriverOpen());
  EXPECT_FALSE(k->IsIRQSet());
  // The line number is kept although setting it released the hook, so the component ends with an
  // open driver, IRQ 7 and no hook.
  EXPECT_EQ(k->IRQ(), 7u);
}

TEST_F(PublishedTest, FreePascalReferenceFormLoads) {
  // Binary mode keeps the bytes unchanged. A missing file yields an empty string, which the
  // assertion below catches before ReadForm sees it.
  std::ifstream in(std::string(KELVARA_VCL_TEST_DATA) + "/kelvara_form.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  auto form = Load(bytes);
  EXPECT_EQ(form->Name(), "Form1");
  ASSERT_EQ(form->ComponentCount(), 2);
  auto* k1 = dynamic_cast<TKelvara*>(form->Components(0));
  auto* k2 = dynamic_cast<TKelvara*>(form->Components(1));
  ASSERT_NE(k1, nullptr);
  ASSERT_NE(k2, nullptr);
  EXPECT_EQ(k1->Name(), "Kelvara1");
  EXPECT_TRUE(k1->IsDriverOpen());
  // These are the same three steps as in the written-order test: hook, mask, then release when IRQ
  // is read. The second component, whose driver stays closed, adds no request.
  EXPECT_EQ(Codes(), (std::vector<winapi::DWORD>{Kelvara::rqSetIRQ, Kelvara::rqSetIRQMask,
                                                 Kelvara::rqSetIRQ}));
  EXPECT_EQ(k1->IRQ(), 7u);
  EXPECT_EQ(vcl::GetMethodProp(*k1, "OnHardwareInterrupt"),
            form->MethodAddress("Kelvara1HardwareInterrupt"));
  EXPECT_EQ(k2->Tag(), -300);
  EXPECT_FALSE(k2->IsDriverOpen());
  EXPECT_EQ(k2->IRQ(), 0u);  // 4294967295 is no line
  // The design position is packed into one integer, with 24 in the high 16 bits and 16 in the low
  // ones.
  EXPECT_EQ(k2->DesignInfo(), (24 << 16) | 16);
}

TEST_F(PublishedTest, WritingAlwaysWritesTheFourAndAnAssignedEvent) {
  TForm1 form(nullptr);
  form.SetName("Form1");
  auto* k = new TKelvara(&form);
  k->SetName("Kelvara1");
  k->SetIRQNum(12);
  auto* k2 = new TKelvara(&form);
  k2->SetName("Kelvara2");
  k2->SetOnHardwareInterrupt(
      Kelvara::THWInterrupt::Bind<&TForm1::Kelvara1HardwareInterrupt>(&form));
  // Kelvara1 has no handler, so its event line is missing while its four other properties appear
  // even at their initial values. Kelvara2's handler is written as a method name, which works
  // because the form publishes that method.
  EXPECT_EQ(vcl::WriteFormText(form),
            "object Form1: TForm1\n"
            "  object Kelvara1: TKelvara\n"
            "    Active = False\n    ActiveIRQ = False\n    IRQMasked = True\n    IRQ = 12\n"
            "  end\n"
            "  object Kelvara2: TKelvara\n"
            "    Active = False\n    ActiveIRQ = False\n"
            "    OnHardwareInterrupt = Kelvara1HardwareInterrupt\n"
            "    IRQMasked = True\n    IRQ = 0\n"
            "  end\n"
            "end\n");
  // Saving a form only reads the properties and must not reach the driver.
  EXPECT_TRUE(driver->Requests().empty());
}

TEST_F(PublishedTest, RegisterMakesExactlyOneCall) {
  struct Call {
    std::string page;
    std::vector<const vcl::TClassInfo*> classes;
  };
  std::vector<Call> calls;
  auto previous = vcl::SetRegisterComponentsProc(
      [&](std::string_view page, std::span<const vcl::TClassInfo* const> classes) {
        // The page and the class list arrive as views, so they are copied into strings and vectors
        // that can be checked after the call returns.
        calls.push_back({std::string(page), {classes.begin(), classes.end()}});
      });
  Kelvara::Register();
  // The replacement captures the local calls vector by reference, so the previous procedure has to
  // be back before this test ends, and before Register is run for real below.
  vcl::SetRegisterComponentsProc(previous);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].page, "System");
  EXPECT_EQ(calls[0].classes, std::vector<const vcl::TClassInfo*>{&TKelvara::ClassInfo()});

  // The fixture has already registered TKelvara, so the registry is emptied first. Otherwise
  // FindClass would succeed even if Register did nothing.
  vcl::ClearRegistry();
  Kelvara::Register();
  auto pages = vcl::PalettePages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Name, "System");
  EXPECT_EQ(&vcl::FindClass("TKelvara"), &TKelvara::ClassInfo());
}

}  // namespace
