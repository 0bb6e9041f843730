#include "vcl/prop_access.h"

#include "vcl/class_info.h"
#include "vcl/component.h"

namespace vcl {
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
  const TPropInfo& p = FindPropInfo(instance, name);
  TPropValue v = p.GetValue(instance);
  if (!std::holds_alternative<std::int64_t>(v)) {
    throw EPropertyError("Property " + p.Name() + " is not an ordinal property");
  }
  return std::get<std::int64_t>(v);
}

void SetOrdProp(TComponent& instance, std::string_view name, std::int64_t value) {
  FindPropInfo(instance, name).SetValue(instance, value);
}

std::string GetStrProp(const TComponent& instance, std::string_view name) {
  const TPropInfo& p = FindPropInfo(instance, name);
  TPropValue v = p.GetValue(instance);
  if (!std::holds_alternative<std::string>(v)) {
    throw EPropertyError("Property " + p.Name() + " is not a string property");
  }
  return std::get<std::string>(v);
}

void SetStrProp(TComponent& instance, std::string_view name, const std::string& value) {
  FindPropInfo(instance, name).SetValue(instance, value);
}

TMethod GetMethodProp(const TComponent& instance, std::string_view name) {
  const TPropInfo& p = FindPropInfo(instance, name);
  TPropValue v = p.GetValue(instance);
  if (!std::holds_alternative<TMethod>(v)) {
    throw EPropertyError("Property " + p.Name() + " is not an event property");
  }
  return std::get<TMethod>(v);
}

void SetMethodProp(TComponent& instance, std::string_view name, const TMethod& value) {
  FindPropInfo(instance, name).SetValue(instance, value);
}

}  // namespace vcl
