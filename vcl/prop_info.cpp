// SPDX-License-Identifier: MIT
#include "vcl/prop_info.h"

#include <string>

namespace vcl {

namespace detail {

void ThrowBadValue(std::string_view property, std::string_view why) {
  throw EPropertyError("Invalid value for property " + std::string(property) + ": " +
                       std::string(why));
}

}  // namespace detail

TPropInfo::TPropInfo(std::string name, TTypeInfo type, Getter getter, Setter setter)
    : FName(std::move(name)), FType(type), FGetter(getter), FSetter(setter) {}

TPropValue TPropInfo::GetValue(const TComponent& instance) const {
  // Readers are fields or member functions without effect; the getter needs a plain reference
  // only because a reader need not be declared const.
  return FGetter(const_cast<TComponent&>(instance), FName);
}

void TPropInfo::SetValue(TComponent& instance, const TPropValue& value) const {
  FSetter(instance, FName, value);
}

}  // namespace vcl
