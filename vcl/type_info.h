// SPDX-License-Identifier: MIT
// The type of a published property's value: its kind, an ordinal's storage and range, an
// enumeration's value names, an event's pointer type.
//
// A TTypeInfo describes a value type, not a property: every property of one value type shares
// the framework's TTypeInfo of that type (a property may rename it, prop_info.h). The values
// themselves travel as TPropValue (prop_value.h), which checks them against these ranges.
// detail::TypeInfoOf<V> gives the framework's type info of a C++ value type; the framework's
// own type infos are statics made on first use.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "vcl/method_pointer.h"

namespace vcl {

enum class TTypeKind : std::uint8_t { tkInteger, tkEnumeration, tkInt64, tkString, tkMethod };
// Storage of an integer or enumeration: signed or unsigned byte, word (16 bits), long (32 bits).
enum class TOrdType : std::uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };

// Name, EnumNames and MethodType refer to storage that lives for the rest of the process: the
// framework's own type infos are statics, and names given with TClassBuilder::TypeName are kept.
struct TTypeInfo {
  TTypeKind Kind;
  std::string_view Name;
  TOrdType OrdType = TOrdType::otSLong;  // tkInteger and tkEnumeration
  std::int64_t MinValue = 0;             // tkInteger, tkEnumeration, tkInt64
  std::int64_t MaxValue = 0;
  std::span<const std::string_view> EnumNames{};  // tkEnumeration: one name per value
  const std::type_info* MethodType = nullptr;     // tkMethod: the TMethodPointer type

  bool IsOrdinal() const { return Kind != TTypeKind::tkString && Kind != TTypeKind::tkMethod; }
};

// The name of an enumeration value (Boolean: "False", "True"); empty when out of range.
std::string_view GetEnumName(const TTypeInfo& type, std::int64_t value);
// The value of an enumeration name (letter case ignored), or nullopt.
std::optional<std::int64_t> GetEnumValue(const TTypeInfo& type, std::string_view name);

namespace detail {

template <class T>
struct TypeInfoOf;

inline constexpr std::string_view kBooleanNames[] = {"False", "True"};

template <>
struct TypeInfoOf<bool> {
  static const TTypeInfo& Get() {
    static const TTypeInfo info{
        TTypeKind::tkEnumeration, "Boolean", TOrdType::otUByte, 0, 1, kBooleanNames};
    return info;
  }
};

// The framework's kind, name and storage of each integer type; none for other types.
struct TIntegerType {
  TTypeKind Kind;
  std::string_view Name;
  TOrdType Ord;
};
template <class I>
constexpr std::optional<TIntegerType> IntegerTypeOf() {
  using enum TTypeKind;
  using enum TOrdType;
  if constexpr (std::is_same_v<I, std::int8_t>) return TIntegerType{tkInteger, "ShortInt", otSByte};
  if constexpr (std::is_same_v<I, std::uint8_t>) return TIntegerType{tkInteger, "Byte", otUByte};
  if constexpr (std::is_same_v<I, std::int16_t>)
    return TIntegerType{tkInteger, "SmallInt", otSWord};
  if constexpr (std::is_same_v<I, std::uint16_t>) return TIntegerType{tkInteger, "Word", otUWord};
  if constexpr (std::is_same_v<I, std::int32_t>) return TIntegerType{tkInteger, "Integer", otSLong};
  if constexpr (std::is_same_v<I, std::uint32_t>)
    return TIntegerType{tkInteger, "Cardinal", otULong};
  if constexpr (std::is_same_v<I, std::int64_t>) return TIntegerType{tkInt64, "Int64", otSLong};
  return std::nullopt;
}

template <class I>
requires(IntegerTypeOf<I>().has_value()) struct TypeInfoOf<I> {
  static const TTypeInfo& Get() {
    static constexpr TIntegerType kType = *IntegerTypeOf<I>();
    static const TTypeInfo info{kType.Kind, kType.Name, kType.Ord, std::numeric_limits<I>::min(),
                                std::numeric_limits<I>::max()};
    return info;
  }
};

template <>
struct TypeInfoOf<std::string> {
  static const TTypeInfo& Get() {
    static const TTypeInfo info{TTypeKind::tkString, "string"};
    return info;
  }
};
template <class... Args>
struct TypeInfoOf<TMethodPointer<Args...>> {
  static const TTypeInfo& Get() {
    static const TTypeInfo info{TTypeKind::tkMethod,
                                "procedure of object",
                                TOrdType::otSLong,
                                0,
                                0,
                                {},
                                &typeid(TMethodPointer<Args...>)};
    return info;
  }
};

}  // namespace detail

}  // namespace vcl
