// SPDX-License-Identifier: MIT
#include "vcl/type_info.h"

#include "vcl/text_utils.h"

namespace vcl {

// Translates between enumeration values and names by position: the name at index i belongs to
// MinValue + i. A value in range without a name gives an empty view.
std::string_view GetEnumName(const TTypeInfo& type, std::int64_t value) {
  if (type.Kind != TTypeKind::tkEnumeration || value < type.MinValue || value > type.MaxValue) {
    return {};
  }
  auto index = static_cast<std::size_t>(value - type.MinValue);
  return index < type.EnumNames.size() ? type.EnumNames[index] : std::string_view{};
}

std::optional<std::int64_t> GetEnumValue(const TTypeInfo& type, std::string_view name) {
  if (type.Kind != TTypeKind::tkEnumeration) return std::nullopt;
  for (std::size_t i = 0; i < type.EnumNames.size(); ++i) {
    // If two names differ only in case, the first one wins.
    if (SameText(type.EnumNames[i], name)) return type.MinValue + static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

}  // namespace vcl
