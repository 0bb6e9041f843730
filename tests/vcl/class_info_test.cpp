// SPDX-License-Identifier: MIT
// TComponent::ClassType() (TClassInfo::Of) with many classes, with class infos that come and go
// as a package module's do, and with threads asking while they do.
#include "vcl/class_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vcl/class_builder.h"
#include "vcl/component.h"

namespace {

// Classes enough to grow the index several times, each with a subclass that declares no class
// info of its own and so is seen as its parent.
template <int N>
class TNumbered : public vcl::TComponent {
 public:
  using TComponent::TComponent;
};
template <int N>
class TNumberedChild : public TNumbered<N> {
 public:
  using TNumbered<N>::TNumbered;
};

constexpr std::size_t kClasses = 300;

// One object of each numbered class and of each child class, and a class info for the numbered
// class made and destroyed on demand.
struct Numbered {
  std::vector<std::unique_ptr<vcl::TComponent>> objects;
  std::vector<std::unique_ptr<vcl::TComponent>> children;
  std::vector<std::unique_ptr<vcl::TClassInfo>> infos;
  std::vector<std::unique_ptr<vcl::TClassInfo> (*)()> makeInfo;
};

template <int N>
std::unique_ptr<vcl::TClassInfo> MakeInfo() {
  return std::make_unique<vcl::TClassInfo>(vcl::TClassBuilder<TNumbered<N>>(
      "TNumbered" + std::to_string(N), vcl::TComponent::ClassInfo()));
}

template <int... N>
Numbered MakeNumbered(std::integer_sequence<int, N...>) {
  Numbered n;
  // Expansions in braced lists (in order), not folds: clang nests a fold of 300 too deeply.
  (void)std::initializer_list<int>{
      (n.objects.push_back(std::make_unique<TNumbered<N>>(nullptr)), 0)...};
  (void)std::initializer_list<int>{
      (n.children.push_back(std::make_unique<TNumberedChild<N>>(nullptr)), 0)...};
  (void)std::initializer_list<int>{(n.makeInfo.push_back(&MakeInfo<N>), 0)...};
  n.infos.resize(sizeof...(N));
  return n;
}

TEST(ClassTypeTest, EachOfManyClassesIsFoundAndLostWithItsClassInfo) {
  Numbered n = MakeNumbered(std::make_integer_sequence<int, kClasses>());
  const vcl::TClassInfo& root = vcl::TComponent::ClassInfo();
  // Asked before any class info exists: every object is a TComponent.
  for (std::size_t i = 0; i < kClasses; ++i) EXPECT_EQ(&n.objects[i]->ClassType(), &root) << i;
  for (std::size_t i = 0; i < kClasses; ++i) n.infos[i] = n.makeInfo[i]();
  for (std::size_t i = 0; i < kClasses; ++i) {
    EXPECT_EQ(&n.objects[i]->ClassType(), n.infos[i].get()) << i;
    EXPECT_EQ(&n.children[i]->ClassType(), n.infos[i].get()) << i;
    EXPECT_EQ(n.children[i]->ClassName(), "TNumbered" + std::to_string(i));
  }
  // Every third class info goes, as an unloaded package's would: its objects, and its
  // subclass's, fall back to the nearest ancestor that still has one.
  for (std::size_t i = 0; i < kClasses; i += 3) n.infos[i].reset();
  for (std::size_t i = 0; i < kClasses; ++i) {
    const vcl::TClassInfo* want = i % 3 == 0 ? &root : n.infos[i].get();
    EXPECT_EQ(&n.objects[i]->ClassType(), want) << i;
    EXPECT_EQ(&n.children[i]->ClassType(), want) << i;
  }
  // Made again (at another address, most likely): found again, for both.
  for (std::size_t i = 0; i < kClasses; i += 3) n.infos[i] = n.makeInfo[i]();
  for (std::size_t i = 0; i < kClasses; i += 3) {
    EXPECT_EQ(&n.objects[i]->ClassType(), n.infos[i].get()) << i;
    EXPECT_EQ(&n.children[i]->ClassType(), n.infos[i].get()) << i;
  }
}

TEST(ClassTypeTest, TwoClassInfosOfOneClassAnswerWithTheOlder) {
  TNumbered<0> object(nullptr);
  auto older = MakeInfo<0>();
  auto newer = MakeInfo<0>();
  EXPECT_EQ(&object.ClassType(), older.get());
  older.reset();
  EXPECT_EQ(&object.ClassType(), newer.get());
}

// A class info made in place in storage whose address is known before it exists, so that a
// thread can tell the class's answer from a wrong one without reading a class info that may be
// going.
class TPlacedClassInfo {
 public:
  void Make() {
    new (FStorage) vcl::TClassInfo(
        vcl::TClassBuilder<TNumbered<2>>("TNumbered2", vcl::TComponent::ClassInfo()));
  }
  void Destroy() { std::launder(reinterpret_cast<vcl::TClassInfo*>(FStorage))->~TClassInfo(); }
  bool Holds(const vcl::TClassInfo* info) const {
    return static_cast<const void*>(info) == static_cast<const void*>(FStorage);
  }

 private:
  alignas(vcl::TClassInfo) unsigned char FStorage[sizeof(vcl::TClassInfo)];
};

TEST(ClassTypeTest, ThreadsAskingWhileAClassInfoComesAndGoesSeeOneOfTheTwoAnswers) {
  auto stable = MakeInfo<1>();
  TNumbered<1> stableObject(nullptr);
  TNumberedChild<2> toggledObject(nullptr);
  const vcl::TClassInfo& root = vcl::TComponent::ClassInfo();
  TPlacedClassInfo toggled;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> ownAnswers{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 3; ++t) {
    askers.emplace_back([&] {
      while (!done.load()) {
        if (&stableObject.ClassType() != stable.get()) ++wrong;
        // Its own class's info while that lives, TComponent's between its lives.
        const vcl::TClassInfo* seen = &toggledObject.ClassType();
        if (toggled.Holds(seen)) {
          ++ownAnswers;
        } else if (seen != &root) {
          ++wrong;
        }
      }
    });
  }
  for (int round = 0; round < 500 || (ownAnswers.load() == 0 && round < 100000); ++round) {
    toggled.Make();
    std::this_thread::yield();
    toggled.Destroy();
  }
  done = true;
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(ownAnswers.load(), 0);
  EXPECT_EQ(&toggledObject.ClassType(), &root);
  EXPECT_EQ(&stableObject.ClassType(), stable.get());
}

}  // namespace
