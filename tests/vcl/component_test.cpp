// SPDX-License-Identifier: MIT
#include "vcl/component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vcl/class_builder.h"
#include "vcl/class_info.h"
#include "vcl/method_pointer.h"

namespace {

using vcl::EComponentError;
using vcl::TComponent;

// Records its destruction in a shared log, to show order and that it happened at all.
class Logged : public TComponent {
 public:
  Logged(TComponent* owner, std::string tag, std::vector<std::string>& log)
      : TComponent(owner), tag_(std::move(tag)), log_(log) {}
  ~Logged() override { log_.push_back(tag_); }

 private:
  std::string tag_;
  std::vector<std::string>& log_;
};

TEST(TComponentTest, OwnerDestroysWhatItOwnsLastFirst) {
  std::vector<std::string> log;
  auto* root = new Logged(nullptr, "root", log);
  auto* a = new Logged(root, "a", log);
  new Logged(a, "a1", log);
  new Logged(root, "b", log);
  ASSERT_EQ(root->ComponentCount(), 2);
  EXPECT_EQ(root->Components(0), a);
  EXPECT_EQ(a->Owner(), root);
  delete root;
  // Parts before the whole: each component's owned components are gone before its own
  // destructor runs.
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a1", "a", "root"}));
}

TEST(TComponentTest, DestroyedComponentLeavesOwnersList) {
  TComponent root(nullptr);
  auto* a = new TComponent(&root);
  auto* b = new TComponent(&root);
  delete a;
  ASSERT_EQ(root.ComponentCount(), 1);
  EXPECT_EQ(root.Components(0), b);
  EXPECT_THROW(root.Components(1), EComponentError);
}

TEST(TComponentTest, NamesAreIdentifiersUniqueAmongSiblings) {
  TComponent root(nullptr);
  auto* a = new TComponent(&root);
  auto* b = new TComponent(&root);
  a->SetName("Kelvara1");
  EXPECT_EQ(root.FindComponent("KELVARA1"), a);
  EXPECT_THROW(b->SetName("kelvara1"), EComponentError);
  for (const char* bad : {"1abc", "a b", "a-b", "ä"}) {
    EXPECT_THROW(b->SetName(bad), EComponentError) << bad;
  }
  EXPECT_EQ(b->Name(), "");
  b->SetName("_x9");
  a->SetName("");  // an empty name is allowed and never clashes
  b->SetName("Kelvara1");
  EXPECT_EQ(root.FindComponent("Kelvara1"), b);
}

struct Counter {
  int calls = 0;
  void Hit() { ++calls; }
};

TEST(TMethodPointerTest, AssignedByCodePartOnly) {
  Counter c;
  auto m = vcl::TMethodPointer<>::Bind<&Counter::Hit>(&c);
  ASSERT_TRUE(m.Assigned());
  m();
  m();
  EXPECT_EQ(c.calls, 2);
  vcl::TMethodPointer<> receiverOnly{nullptr, &c};
  EXPECT_FALSE(receiverOnly.Assigned());
  EXPECT_FALSE(vcl::TMethodPointer<>{}.Assigned());
}

}  // namespace

namespace {

// Records the notifications it gets.
class Watcher : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  ~Watcher() override { DestroyComponents(); }
  std::vector<std::string> seen;

 protected:
  void Notification(vcl::TComponent* c, vcl::TOperation op) override {
    if (c != this) seen.push_back((op == vcl::TOperation::opInsert ? "+" : "-") + c->Name());
    TComponent::Notification(c, op);
  }
};

TEST(TComponentTest, OwnerAndSiblingsAreNotifiedOfInsertAndRemove) {
  Watcher root(nullptr);
  auto* watcher = new Watcher(&root);
  watcher->SetName("W");
  auto* a = new TComponent(&root);
  a->SetName("A");  // named after insertion: the insert was seen unnamed
  delete a;
  EXPECT_EQ(root.seen, (std::vector<std::string>{"+", "+", "-A"}));
  EXPECT_EQ(watcher->seen, (std::vector<std::string>{"+", "-A"}));
}

TEST(TComponentTest, TagAndDesignStateBelongToTheComponent) {
  TComponent root(nullptr);
  root.SetTag(-300);
  EXPECT_EQ(root.Tag(), -300);
  auto* child = new TComponent(&root);
  root.SetDesigning(true);
  EXPECT_NE(child->ComponentState() & vcl::csDesigning, 0u);
  auto* later = new TComponent(&root);
  EXPECT_NE(later->ComponentState() & vcl::csDesigning, 0u);
  root.SetDesigning(false);
  EXPECT_EQ(child->ComponentState(), 0u);
}

// Reports whether it was marked destroying before its own destructor ran.
class DestroyProbe : public vcl::TComponent {
 public:
  DestroyProbe(TComponent* owner, bool& flag) : TComponent(owner), flag_(flag) {}
  ~DestroyProbe() override { flag_ = (ComponentState() & vcl::csDestroying) != 0; }

 private:
  bool& flag_;
};

TEST(TComponentTest, OwnedComponentsAreMarkedDestroyingFirst) {
  bool marked = false;
  auto* root = new TComponent(nullptr);
  new DestroyProbe(root, marked);
  delete root;
  EXPECT_TRUE(marked);
}

}  // namespace

namespace {

// Who was told what, in order: (receiver, component, operation).
struct Told {
  const vcl::TComponent* receiver;
  const vcl::TComponent* component;
  vcl::TOperation operation;
  bool operator==(const Told&) const = default;
};
std::vector<Told> toldLog;

// The kinds of component the notification checks mix: one that ignores notifications, one
// that records them, one that inherits the recording without overriding it again, and one with
// a second polymorphic base.
struct Recording {
  virtual ~Recording() = default;
};
class TRecorder : public vcl::TComponent, public Recording {
 public:
  using TComponent::TComponent;

 protected:
  void Notification(vcl::TComponent* c, vcl::TOperation op) override {
    toldLog.push_back({this, c, op});
    TComponent::Notification(c, op);
  }
};
class TQuietRecorder : public TRecorder {
 public:
  using TRecorder::TRecorder;
};
struct OtherBase {
  virtual ~OtherBase() = default;
  virtual int Value() const { return 1; }
  int other = 0;
};
class TMixedRecorder : public vcl::TComponent, public OtherBase, public Recording {
 public:
  using TComponent::TComponent;

 protected:
  void Notification(vcl::TComponent* c, vcl::TOperation op) override {
    toldLog.push_back({this, c, op});
    TComponent::Notification(c, op);
  }
};

// What every component that records is told when component is inserted into or removed from
// its owner: the owner and every component it owns, depth first, in the order they are owned,
// leaving out the component itself (not yet, or no longer, of its class).
void Expect(const vcl::TComponent& at, const vcl::TComponent* component, vcl::TOperation operation,
            std::vector<Told>& out) {
  if (&at == component) return;
  if (dynamic_cast<const Recording*>(&at) != nullptr) out.push_back({&at, component, operation});
  for (int i = 0; i < at.ComponentCount(); ++i)
    Expect(*at.Components(i), component, operation, out);
}

void Subtree(vcl::TComponent* c, std::vector<vcl::TComponent*>& out) {
  out.push_back(c);
  for (int i = 0; i < c->ComponentCount(); ++i) Subtree(c->Components(i), out);
}

// Thousands of inserts and removals in a tree of mixed components: every recording component
// is told exactly what an owner telling all it owns would tell it, in that order, whether it
// sits among many quiet siblings, under a quiet owner that got its first component late, or
// was itself just inserted.
// Classes that declare a class info: one that reacts to notifications, one that inherits the
// reaction, and one that does not react.
class TInfoRecorder : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TInfoRecorder>("TInfoRecorder", TComponent::ClassInfo())};
    return info;
  }

 protected:
  void Notification(vcl::TComponent* c, vcl::TOperation op) override {
    toldLog.push_back({this, c, op});
    TComponent::Notification(c, op);
  }
};
class TInfoRecorderChild : public TInfoRecorder {
 public:
  using TInfoRecorder::TInfoRecorder;
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TInfoRecorderChild>("TInfoRecorderChild", TInfoRecorder::ClassInfo())};
    return info;
  }
};
class TInfoQuiet : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TInfoQuiet>("TInfoQuiet", TComponent::ClassInfo())};
    return info;
  }
};

class TInfoPrivateRecorder : public vcl::TComponent {
 public:
  using TComponent::TComponent;
  static const vcl::TClassInfo& ClassInfo() {
    static const vcl::TClassInfo info{
        vcl::TClassBuilder<TInfoPrivateRecorder>("TInfoPrivateRecorder", TComponent::ClassInfo())};
    return info;
  }

 private:
  void Notification(vcl::TComponent* c, vcl::TOperation op) override {
    TComponent::Notification(c, op);
  }
};

TEST(TComponentTest, AClassInfoSaysWhetherItsClassReactsAndOwnersTellThoseThatDo) {
  struct Case {
    const vcl::TClassInfo& info;
    bool reacts;
  };
  const Case cases[] = {
      {TComponent::ClassInfo(), false},          {TInfoQuiet::ClassInfo(), false},
      {TInfoRecorder::ClassInfo(), true},        {TInfoRecorderChild::ClassInfo(), true},
      {TInfoPrivateRecorder::ClassInfo(), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.info.ReactsToNotification(), c.reacts) << c.info.ClassName();
  TComponent owner(nullptr);
  auto* recorder = new TInfoRecorder(&owner);
  new TInfoQuiet(&owner);
  auto* child = new TInfoRecorderChild(&owner);
  toldLog.clear();
  auto* inserted = new TComponent(&owner);
  EXPECT_EQ(toldLog, (std::vector<Told>{{recorder, inserted, vcl::TOperation::opInsert},
                                        {child, inserted, vcl::TOperation::opInsert}}));
  toldLog.clear();
  delete inserted;
  EXPECT_EQ(toldLog, (std::vector<Told>{{recorder, inserted, vcl::TOperation::opRemove},
                                        {child, inserted, vcl::TOperation::opRemove}}));
  owner.DestroyComponents();
}

TEST(TComponentTest, NotificationsReachEveryComponentThatReactsInOrder) {
  std::mt19937 random(20261224);
  auto* root = new TRecorder(nullptr);
  std::vector<vcl::TComponent*> alive{root};
  for (int step = 0; step < 4000; ++step) {
    toldLog.clear();
    std::vector<Told> expected;
    bool insert = alive.size() < 8 || random() % 3 != 0;
    if (insert) {
      vcl::TComponent* owner = alive[random() % alive.size()];
      vcl::TComponent* made = nullptr;
      switch (random() % 6) {
        case 0:
          made = new TRecorder(owner);
          break;
        case 1:
          made = new TQuietRecorder(owner);
          break;
        case 2:
          made = new TMixedRecorder(owner);
          break;
        default:
          made = new TComponent(owner);
      }
      Expect(*owner, made, vcl::TOperation::opInsert, expected);
      alive.push_back(made);
    } else {
      vcl::TComponent* gone = alive[1 + random() % (alive.size() - 1)];
      Expect(*gone->Owner(), gone, vcl::TOperation::opRemove, expected);
      std::vector<vcl::TComponent*> subtree;
      Subtree(gone, subtree);
      delete gone;
      std::erase_if(alive, [&](vcl::TComponent* c) {
        return std::find(subtree.begin(), subtree.end(), c) != subtree.end();
      });
    }
    ASSERT_EQ(toldLog, expected) << "step " << step << (insert ? " (insert)" : " (remove)");
  }
  toldLog.clear();
  delete root;
  EXPECT_TRUE(toldLog.empty());  // an owner destroying what it owns tells no one
}

TEST(TComponentTest, NameLookUpFollowsRenamesAndRemovals) {
  TComponent root(nullptr);
  auto* a = new TComponent(&root);
  auto* b = new TComponent(&root);
  a->SetName("Button1");
  a->SetName("BUTTON1");  // the same name in other letters is no clash with itself
  EXPECT_EQ(a->Name(), "BUTTON1");
  EXPECT_EQ(root.FindComponent("button1"), a);
  a->SetName("Label1");  // the old name is free again
  EXPECT_EQ(root.FindComponent("Button1"), nullptr);
  b->SetName("button1");
  EXPECT_EQ(root.FindComponent("BUTTON1"), b);
  EXPECT_THROW(b->SetName("LABEL1"), EComponentError);
  EXPECT_EQ(root.FindComponent("button1"), b);  // a refused name leaves the old one in place
  delete a;                                     // a destroyed component's name is free
  EXPECT_EQ(root.FindComponent("Label1"), nullptr);
  b->SetName("Label1");
  EXPECT_EQ(root.FindComponent("label1"), b);
  b->SetName("");
  EXPECT_EQ(root.FindComponent("Label1"), nullptr);
  EXPECT_EQ(root.FindComponent(""), nullptr);
  // Names are per owner: the same name under two owners is no clash.
  TComponent other(nullptr);
  auto* c = new TComponent(&other);
  c->SetName("Label1");
  EXPECT_EQ(root.FindComponent("Label1"), nullptr);
  EXPECT_EQ(other.FindComponent("LABEL1"), c);
}

}  // namespace

namespace {

// Calls into the form that owns it from its destructor, as a component's wait thread may call
// an interrupt handler of the form until the component has released its hook.
class TCallsForm : public TComponent {
 public:
  TCallsForm(TComponent* owner, std::function<void()> call)
      : TComponent(owner), call_(std::move(call)) {}
  ~TCallsForm() override { call_(); }

 private:
  std::function<void()> call_;
};

// What a form's calls saw, kept outside the form.
struct FormWatch {
  bool membersGone = false;
  int calls = 0;
  int callsWithMembersGone = 0;
};

// A form with a container member that its handler writes, and a member declared first (so gone
// last) that says when its members are gone.
class TCalledForm : public TComponent {
 public:
  TCalledForm(TComponent* owner, FormWatch& watch)
      : TComponent(owner), watch_(watch), last_{watch} {}
  void Handler() {
    ++watch_.calls;
    if (watch_.membersGone) ++watch_.callsWithMembersGone;
    seen_.push_back(watch_.calls);
  }

 private:
  struct Last {
    FormWatch& watch;
    ~Last() { watch.membersGone = true; }
  };
  FormWatch& watch_;
  Last last_;
  std::vector<int> seen_ = std::vector<int>(16);
};

// Held by value: its destructor destroys what it owns first.
class TByValueForm : public TCalledForm {
 public:
  using TCalledForm::TCalledForm;
  ~TByValueForm() override { DestroyComponents(); }
};

TEST(TComponentTest, OwnedComponentsGoBeforeAnyPartOfTheirOwner) {
  struct Case {
    const char* how;
    std::function<void(FormWatch&)> run;
  };
  auto callsHandler = [](TCalledForm* form) { return [form] { form->Handler(); }; };
  const Case cases[] = {
      {"delete",
       [&](FormWatch& w) {
         auto* form = new TCalledForm(nullptr, w);
         new TCallsForm(form, callsHandler(form));
         delete form;
       }},
      {"unique_ptr of the base class",
       [&](FormWatch& w) {
         auto* form = new TCalledForm(nullptr, w);
         new TCallsForm(form, callsHandler(form));
         std::unique_ptr<TComponent> owner(form);
       }},
      {"owned two levels down",
       [&](FormWatch& w) {
         auto* form = new TCalledForm(nullptr, w);
         auto* panel = new TComponent(form);
         new TCallsForm(panel, callsHandler(form));
         delete form;
       }},
      {"form owned by another",
       [&](FormWatch& w) {
         auto* application = new TComponent(nullptr);
         auto* form = new TCalledForm(application, w);
         new TCallsForm(form, callsHandler(form));
         delete application;
       }},
      {"held by value, DestroyComponents first",
       [&](FormWatch& w) {
         TByValueForm form(nullptr, w);
         new TCallsForm(&form, callsHandler(&form));
       }},
  };
  for (const Case& c : cases) {
    FormWatch watch;
    c.run(watch);
    EXPECT_TRUE(watch.membersGone) << c.how;
    EXPECT_EQ(watch.calls, 1) << c.how;
    EXPECT_EQ(watch.callsWithMembersGone, 0) << c.how;
  }
}

TEST(TComponentTest, DestroyComponentsLeavesAWorkingOwner) {
  std::vector<std::string> log;
  Watcher form(nullptr);
  new Logged(&form, "a", log);
  new Logged(&form, "b", log);
  form.DestroyComponents();
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(form.ComponentCount(), 0);
  form.seen.clear();
  auto* c = new TComponent(&form);
  c->SetName("C");
  delete c;  // removals are told again once DestroyComponents is done
  EXPECT_EQ(form.seen, (std::vector<std::string>{"+", "-C"}));
}

}  // namespace

namespace {

// A form held by value whose destructor forgets DestroyComponents.
class TForgetfulForm : public TComponent {
 public:
  using TComponent::TComponent;
};

TEST(TComponentDeathTest, AnOwnerOfADerivedClassThatForgetsDestroyComponentsIsCaught) {
#ifdef NDEBUG
  GTEST_SKIP() << "the framework checks this in debug builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TForgetfulForm form(nullptr);
        new TComponent(&form);
      },
      "must call DestroyComponents");
  // What does not end the process: a plain owner, and a form that destroyed what it owned.
  {
    TComponent plain(nullptr);
    new TComponent(&plain);
  }
  {
    TForgetfulForm form(nullptr);
    new TComponent(&form);
    form.DestroyComponents();
  }
#endif
}

}  // namespace
