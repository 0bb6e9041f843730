// SPDX-License-Identifier: MIT
// The value of a published property as the framework passes it around (TPropValue), and its
// checked conversion to and from a property's own C++ value type.
//
// A TPropValue carries every kind a TTypeInfo (type_info.h) names: ordinals, Boolean among
// them, as a 64-bit integer, strings, and events as a TMethod. The conversions refuse a value of
// another kind or out of the type's range with EPropertyError; a class's property accessors
// (class_builder.h) run them on every read and write.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "vcl/method_pointer.h"
#include "vcl/type_info.h"

namespace vcl {

// A property that does not exist, or a value a property refuses.
class EPropertyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value a property holds: ordinals (Boolean as 0 or 1) as std::int64_t.
using TPropValue = std::variant<std::int64_t, std::string, TMethod>;

namespace detail {

template <class V>
TPropValue ToPropValue(const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    return v;
  } else if constexpr (std::is_same_v<V, bool>) {
    return std::int64_t{v ? 1 : 0};
  } else if constexpr (std::is_integral_v<V>) {
    return static_cast<std::int64_t>(v);
  } else {
    return v.ToMethod();
  }
}

// Throws EPropertyError when value does not fit V; the message names the property.
[[noreturn]] void ThrowBadValue(std::string_view property, std::string_view why);

template <class V>
V FromPropValue(std::string_view property, const TPropValue& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    if (!std::holds_alternative<std::string>(value)) ThrowBadValue(property, "a string expected");
    return std::get<std::string>(value);
  } else if constexpr (std::is_integral_v<V>) {
    if (!std::holds_alternative<std::int64_t>(value))
      ThrowBadValue(property, "an ordinal expected");
    std::int64_t v = std::get<std::int64_t>(value);
    const TTypeInfo& type = TypeInfoOf<V>::Get();
    if (v < type.MinValue || v > type.MaxValue) ThrowBadValue(property, "value out of range");
    if constexpr (std::is_same_v<V, bool>) {
      return v != 0;
    } else {
      return static_cast<V>(v);
    }
  } else {
    if (!std::holds_alternative<TMethod>(value)) ThrowBadValue(property, "a method expected");
    return V::FromMethod(std::get<TMethod>(value));
  }
}

}  // namespace detail

}  // namespace vcl
