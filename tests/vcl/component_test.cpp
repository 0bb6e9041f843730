#include "vcl/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(log, (std::vector<std::string>{"root", "b", "a", "a1"}));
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
