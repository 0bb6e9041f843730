// SPDX-License-Identifier: MIT
// An owner's index of the components it owns by name; part of TComponent, not used on its own.
//
// Names compare without regard to letter case. The components are the entries and their names
// the keys: an open-addressing table (linear probing, at most three quarters full) of each
// component beside its name's hash, so that a probe reads a component only when the hashes
// agree, growing moves no name, and no entry is allocated on its own. The index holds no name
// itself: an entry's key is the name its component has, so a component is taken out under its
// old name before it is renamed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vcl {

class TComponent;

namespace detail {

class TNameIndex {
 public:
  // The hash of a name, letter case ignored.
  static std::uint64_t Hash(std::string_view name);
  // The component named name, whose hash is hash, or null.
  TComponent* Find(std::string_view name, std::uint64_t hash) const;
  // Makes room for one entry more: throws std::bad_alloc, changing nothing, when it cannot.
  void Reserve();
  // Enters component, whose name hashes to hash and is not in the index yet; Reserve first.
  void Insert(TComponent* component, std::uint64_t hash) noexcept;
  // Takes out component's entry under hash, if there is one.
  void Erase(const TComponent* component, std::uint64_t hash) noexcept;

 private:
  struct TSlot {
    std::uint64_t hash;
    TComponent* component;  // null: free
  };
  std::size_t Home(std::uint64_t hash) const;
  void Place(TSlot slot) noexcept;

  // A power of two of slots, or none; every entry lies on the probe path from its home slot
  // with no free slot between, and FCount entries are at most three quarters of the slots.
  std::vector<TSlot> FSlots;
  std::size_t FCount = 0;
  unsigned FShift = 0;  // 64 less the bits of a slot number
};

}  // namespace detail
}  // namespace vcl
