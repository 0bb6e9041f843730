// SPDX-License-Identifier: MIT
#include "vcl/name_index.h"

#include <bit>

#include "vcl/component.h"
#include "vcl/text_utils.h"

namespace vcl {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

namespace detail {

std::uint64_t TNameIndex::Hash(std::string_view name) {
  // FNV-1a over the lower-case bytes.
  std::uint64_t h = 14695981039346656037ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(Lower(c));
    h *= 1099511628211ull;
  }
  return h;
}

std::size_t TNameIndex::Home(std::uint64_t hash) const {
  // Fibonacci hashing: the product's top bits, which every bit of the hash reaches.
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> FShift);
}

TComponent* TNameIndex::Find(std::string_view name, std::uint64_t hash) const {
  if (FCount == 0) return nullptr;
  const std::size_t mask = FSlots.size() - 1;
  for (std::size_t i = Home(hash);; i = (i + 1) & mask) {
    const TSlot& slot = FSlots[i];
    if (slot.component == nullptr) return nullptr;
    if (slot.hash == hash && SameText(slot.component->Name(), name)) return slot.component;
  }
}

void TNameIndex::Reserve() {
  if ((FCount + 1) * 4 <= FSlots.size() * 3) return;
  const std::size_t size = FSlots.empty() ? 8 : FSlots.size() * 2;
  std::vector<TSlot> slots(size, TSlot{0, nullptr});
  slots.swap(FSlots);
  FShift = 64 - static_cast<unsigned>(std::countr_zero(size));
  for (const TSlot& slot : slots)
    if (slot.component != nullptr) Place(slot);
}

void TNameIndex::Place(TSlot slot) noexcept {
  const std::size_t mask = FSlots.size() - 1;
  std::size_t i = Home(slot.hash);
  while (FSlots[i].component != nullptr) i = (i + 1) & mask;
  FSlots[i] = slot;
}

void TNameIndex::Insert(TComponent* component, std::uint64_t hash) noexcept {
  Place({hash, component});
  ++FCount;
}

void TNameIndex::Erase(const TComponent* component, std::uint64_t hash) noexcept {
  if (FCount == 0) return;
  const std::size_t mask = FSlots.size() - 1;
  std::size_t hole = Home(hash);
  while (FSlots[hole].component != component) {
    if (FSlots[hole].component == nullptr) return;
    hole = (hole + 1) & mask;
  }
  // Backward shift: each entry after the hole, up to the next free slot, moves into the hole
  // when the hole lies between its home slot and where it is, so that no probe ever stops
  // short at a slot freed here.
  for (std::size_t i = (hole + 1) & mask; FSlots[i].component != nullptr; i = (i + 1) & mask) {
    const std::size_t home = Home(FSlots[i].hash);
    if (((i - home) & mask) >= ((i - hole) & mask)) {
      FSlots[hole] = FSlots[i];
      hole = i;
    }
  }
  FSlots[hole] = TSlot{0, nullptr};
  --FCount;
}

}  // namespace detail

}  // namespace vcl
