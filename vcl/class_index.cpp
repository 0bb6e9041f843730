// SPDX-License-Identifier: MIT
#include "vcl/internal/class_index.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vcl/class_info.h"
#include "vcl/component.h"

namespace vcl::detail {
namespace {

// One C++ type: its key, the class infos declared for it and the answer kept for it.
struct TypeNode {
  std::size_t Hash = 0;
  std::string Name;                       // std::type_info::name()
  const char* NameAddress = nullptr;      // where that name was, for types local to a module
  std::vector<const TClassInfo*> Own;     // declared for exactly this type, oldest first; locked
  std::atomic<const TClassInfo*> Answer;  // null: work it out under the mutex
};

// A power-of-two array of node pointers, kept at most half full so that every probe ends.
struct Slots {
  explicit Slots(std::size_t capacity)
      : Mask(capacity - 1), Slot(std::make_unique<std::atomic<TypeNode*>[]>(capacity)) {}
  std::size_t Mask;
  std::unique_ptr<std::atomic<TypeNode*>[]> Slot;
};

constexpr std::size_t kInitialCapacity = 64;

struct Index {
  std::mutex Mutex;
  std::atomic<const Slots*> Current{nullptr};
  std::vector<std::unique_ptr<Slots>> AllSlots;  // every array ever used, never freed
  std::vector<std::unique_ptr<TypeNode>> Nodes;  // every node, never freed
  std::vector<const TClassInfo*> Alive;          // every class info, oldest first

  Index() {
    AllSlots.push_back(std::make_unique<Slots>(kInitialCapacity));
    Current.store(AllSlots.back().get(), std::memory_order_release);
  }
};

// Never destroyed: class infos of static storage come and go during static destruction.
Index& TheIndex() {
  static Index* index = new Index;
  return *index;
}

std::size_t HashOf(const std::type_info& type) {
  return std::hash<std::string_view>{}(type.name());
}

// As std::type_info's equality: the same name, where a name starting with '*' (a type local to
// one module) is the same only at the same address.
bool IsType(const TypeNode& node, const std::type_info& type) {
  const char* name = type.name();
  if (node.NameAddress == name) return true;
  return name[0] != '*' && node.Name == name;
}

TypeNode* Probe(const Slots& slots, const std::type_info& type, std::size_t hash) {
  for (std::size_t i = hash & slots.Mask;; i = (i + 1) & slots.Mask) {
    TypeNode* node = slots.Slot[i].load(std::memory_order_acquire);
    if (node == nullptr) return nullptr;
    if (node->Hash == hash && IsType(*node, type)) return node;
  }
}

void Place(const Slots& slots, TypeNode* node) {
  std::size_t i = node->Hash & slots.Mask;
  while (slots.Slot[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & slots.Mask;
  slots.Slot[i].store(node, std::memory_order_release);
}

// With the mutex held.
TypeNode& NodeOf(Index& index, const std::type_info& type) {
  const std::size_t hash = HashOf(type);
  const Slots* slots = index.Current.load(std::memory_order_relaxed);
  if (TypeNode* node = Probe(*slots, type, hash)) return *node;
  if ((index.Nodes.size() + 1) * 2 > slots->Mask + 1) {
    // Readers still probing the old array miss only nodes added from now on, and ask again
    // under the mutex.
    index.AllSlots.push_back(std::make_unique<Slots>((slots->Mask + 1) * 2));
    slots = index.AllSlots.back().get();
    for (const auto& node : index.Nodes) Place(*slots, node.get());
    index.Current.store(slots, std::memory_order_release);
  }
  auto node = std::make_unique<TypeNode>();
  node->Hash = hash;
  node->Name = type.name();
  node->NameAddress = type.name();
  Place(*slots, node.get());
  index.Nodes.push_back(std::move(node));
  return *index.Nodes.back();
}

// With the mutex held: every answer worked out from ancestors may have changed.
void DropAnswers(Index& index) {
  for (const auto& node : index.Nodes) {
    node->Answer.store(node->Own.empty() ? nullptr : node->Own.front(), std::memory_order_release);
  }
}

int Depth(const TClassInfo& c) {
  int depth = 0;
  for (const TClassInfo* p = c.ClassParent(); p != nullptr; p = p->ClassParent()) ++depth;
  return depth;
}

}  // namespace

void IndexClass(const TClassInfo& componentClass) {
  Index& index = TheIndex();
  std::lock_guard lock(index.Mutex);
  NodeOf(index, componentClass.Type()).Own.push_back(&componentClass);
  index.Alive.push_back(&componentClass);
  DropAnswers(index);
}

void UnindexClass(const TClassInfo& componentClass) {
  Index& index = TheIndex();
  std::lock_guard lock(index.Mutex);
  std::erase(NodeOf(index, componentClass.Type()).Own, &componentClass);
  std::erase(index.Alive, &componentClass);
  DropAnswers(index);
}

const TClassInfo& IndexedClassOf(const TComponent& component, const TClassInfo& root) {
  const std::type_info& type = typeid(component);
  Index& index = TheIndex();
  const Slots* slots = index.Current.load(std::memory_order_acquire);
  if (const TypeNode* node = Probe(*slots, type, HashOf(type))) {
    if (const TClassInfo* answer = node->Answer.load(std::memory_order_acquire)) return *answer;
  }
  // A type without a class info of its own, asked about for the first time since a class info
  // came or went: the deepest class info alive that the object is an instance of, the oldest
  // of equal depth.
  std::lock_guard lock(index.Mutex);
  TypeNode& node = NodeOf(index, type);
  const TClassInfo* answer = node.Own.empty() ? nullptr : node.Own.front();
  if (answer == nullptr) {
    answer = &root;
    int best = Depth(root);
    for (const TClassInfo* c : index.Alive) {
      int depth = Depth(*c);
      if (depth > best && c->IsInstance(component)) {
        answer = c;
        best = depth;
      }
    }
  }
  node.Answer.store(answer, std::memory_order_release);
  return *answer;
}

}  // namespace vcl::detail
