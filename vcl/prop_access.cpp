// SPDX-License-Identifier: MIT
#include "vcl/prop_access.h"

#include <utility>
#include <variant>

#include "vcl/class_info.h"
#include "vcl/component.h"

namespace vcl {
namespace {

// The value of the property named name, which must be of kind V (kind names it for the error).
template <class V>
V GetPropAs(const TComponent& instance, std::string_view name, const char* kind) {
  const TPropInfo& p = FindPropInfo(instance, name);
  TPropValue v = p.GetValue(instance);
  // The reader has run by now, so GetOrdProp on a string property reads the string and then
  // throws. A Boolean passes as an ordinal, 0 or 1.
  if (!std::holds_alternative<V>(v)) {
    throw EPropertyError("Property " + p.Name() + " is not " + kind + " property");
  }
  return std::get<V>(std::move(v));
}

}  // namespace

// Null for an unknown name, so a caller can probe without catching EPropertyError.
const TPropInfo* GetPropInfo(const TComponent& instance, std::string_view name) {
  return instance.ClassType().FindProp(name);
}

const TPropInfo& FindPropInfo(const TComponent& instance, std::string_view name) {
  const TPropInfo* p = GetPropInfo(instance, name);
  if (p == nullptr) {
    throw EPropertyError("Property " + std::string(name) + " does not exist in class " +
                         instance.ClassName());
  }
  return *p;
}

std::int64_t GetOrdProp(const TComponent& instance, std::string_view name) {
  return GetPropAs<std::int64_t>(instance, name, "an ordinal");
}

void SetOrdProp(TComponent& instance, std::string_view name, std::int64_t value) {
  FindPropInfo(instance, name).SetValue(instance, value);
}

std::string GetStrProp(const TComponent& instance, std::string_view name) {
  return GetPropAs<std::string>(instance, name, "a string");
}

void SetStrProp(TComponent& instance, std::string_view name, const std::string& value) {
  FindPropInfo(instance, name).SetValue(instance, value);
}

TMethod GetMethodProp(const TComponent& instance, std::string_view name) {
  return GetPropAs<TMethod>(instance, name, "an event");
}

void SetMethodProp(TComponent& instance, std::string_view name, const TMethod& value) {
  FindPropInfo(instance, name).SetValue(instance, value);
}

}  // namespace vcl
