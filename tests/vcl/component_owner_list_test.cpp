// SPDX-License-Identifier: MIT
// An owner's list and name index under removals in every order, insertions between them and
// long runs of renames, checked step by step against a plain model of what the owner holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vcl/component.h"

namespace {

using vcl::EComponentError;
using vcl::TComponent;

// Records its destruction, to show that what an owner still holds goes last first.
class Logged : public TComponent {
 public:
  Logged(TComponent* owner, std::vector<TComponent*>& log) : TComponent(owner), log_(log) {}
  ~Logged() override { log_.push_back(this); }

 private:
  std::vector<TComponent*>& log_;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The owner holds exactly model, in that order, each findable by its name in other letters,
// and names of components gone are found no more.
void ExpectHolds(const TComponent& owner, const std::vector<TComponent*>& model,
                 const std::vector<std::string>& goneNames, const std::string& where) {
  ASSERT_EQ(owner.ComponentCount(), static_cast<int>(model.size())) << where;
  for (std::size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(owner.Components(static_cast<int>(i)), model[i]) << where << ", index " << i;
    ASSERT_EQ(owner.FindComponent(Lower(model[i]->Name())), model[i]) << where;
  }
  for (const std::string& name : goneNames) ASSERT_EQ(owner.FindComponent(name), nullptr) << where;
}

struct RemovalOrder {
  const char* name;
  // The positions in the model to remove, one at a time, given the model's size.
  std::size_t (*next)(std::size_t size, std::mt19937& random);
};

TEST(TComponentOwnerListTest, RemovalsInAnyOrderKeepTheOrderTheIndexAndTheNames) {
  const RemovalOrder orders[] = {
      {"first made first", [](std::size_t, std::mt19937&) -> std::size_t { return 0; }},
      {"last made first", [](std::size_t size, std::mt19937&) { return size - 1; }},
      {"from the middle", [](std::size_t size, std::mt19937&) { return size / 2; }},
      {"second of the list",
       [](std::size_t size, std::mt19937&) -> std::size_t { return size > 1 ? 1 : 0; }},
      {"anywhere", [](std::size_t size,
                      std::mt19937& random) { return static_cast<std::size_t>(random() % size); }},
  };
  constexpr int kComponents = 300;
  for (const RemovalOrder& order : orders) {
    SCOPED_TRACE(order.name);
    std::mt19937 random(20261224);
    std::vector<TComponent*> destroyed;
    auto* owner = new TComponent(nullptr);
    std::vector<TComponent*> model;
    std::vector<std::string> goneNames;
    int made = 0;
    auto make = [&] {
      auto* c = new Logged(owner, destroyed);
      c->SetName("Part" + std::to_string(++made));
      model.push_back(c);
    };
    for (int i = 0; i < kComponents; ++i) make();
    for (int step = 0; model.size() > 20; ++step) {
      std::size_t at = order.next(model.size(), random);
      goneNames.push_back(Lower(model[at]->Name()));
      delete model[at];
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      if (step % 7 == 0) make();  // insertions land behind the gaps
      // Indexing now and then, between removals that leave gaps.
      if (step % 5 == 0) {
        ASSERT_NO_FATAL_FAILURE(
            ExpectHolds(*owner, model, goneNames, "step " + std::to_string(step)));
      } else {
        ASSERT_EQ(owner->ComponentCount(), static_cast<int>(model.size()));
      }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectHolds(*owner, model, goneNames, "the end"));
    // What is left goes last first with the owner, gaps or not.
    destroyed.clear();
    std::vector<TComponent*> expected(model.rbegin(), model.rend());
    delete owner;
    EXPECT_EQ(destroyed, expected);
  }
}

TEST(TComponentOwnerListTest, RemovalsWithoutIndexingInBetweenLeaveAListThatIndexes) {
  // Removals from the middle, many in a row, with no indexing in between: indexing afterwards
  // must still see the survivors in order.
  TComponent owner(nullptr);
  std::vector<TComponent*> model;
  for (int i = 0; i < 64; ++i) model.push_back(new TComponent(&owner));
  std::vector<TComponent*> survivors;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (i % 3 == 1) {
      delete model[i];
    } else {
      survivors.push_back(model[i]);
    }
  }
  ASSERT_EQ(owner.ComponentCount(), static_cast<int>(survivors.size()));
  for (std::size_t i = 0; i < survivors.size(); ++i)
    EXPECT_EQ(owner.Components(static_cast<int>(i)), survivors[i]) << i;
  auto* late = new TComponent(&owner);
  EXPECT_EQ(owner.Components(owner.ComponentCount() - 1), late);
}

TEST(TComponentOwnerListTest, ManyRenamesKeepEveryNameFindableAndEveryClashRefused) {
  // A pool of names smaller than the components, so that renames clash often; the model maps
  // each name, letter case ignored, to its holder.
  std::mt19937 random(7);
  TComponent owner(nullptr);
  std::vector<TComponent*> parts;
  for (int i = 0; i < 400; ++i) parts.push_back(new TComponent(&owner));
  std::vector<std::string> pool;
  for (int i = 0; i < 600; ++i) pool.push_back("Name" + std::to_string(i));
  std::map<std::string, TComponent*> holders;
  for (int step = 0; step < 20000; ++step) {
    TComponent* c = parts[random() % parts.size()];
    std::string name = pool[random() % pool.size()];
    if (random() % 2 == 0) name = Lower(name);
    if (random() % 10 == 0) name.clear();  // unnamed again
    auto holder = holders.find(Lower(name));
    bool clash = !name.empty() && holder != holders.end() && holder->second != c;
    if (clash) {
      EXPECT_THROW(c->SetName(name), EComponentError);
    } else {
      std::string old = Lower(c->Name());
      c->SetName(name);
      if (!old.empty()) holders.erase(old);
      if (!name.empty()) holders[Lower(name)] = c;
    }
    if (step % 997 == 0) {
      for (const std::string& n : pool) {
        auto it = holders.find(Lower(n));
        ASSERT_EQ(owner.FindComponent(n), it == holders.end() ? nullptr : it->second)
            << n << " at step " << step;
      }
    }
  }
  // Destroying half of them frees their names and leaves the others'.
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    if (!parts[i]->Name().empty()) holders.erase(Lower(parts[i]->Name()));
    delete parts[i];
  }
  for (const std::string& n : pool) {
    auto it = holders.find(Lower(n));
    EXPECT_EQ(owner.FindComponent(n), it == holders.end() ? nullptr : it->second) << n;
  }
}

}  // namespace
