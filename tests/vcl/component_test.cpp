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
