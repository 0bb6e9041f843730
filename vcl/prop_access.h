// SPDX-License-Identifier: MIT
// Reading and writing a component's published properties by name, as the form designer and
// the console do: the property is found in the object's class info (class_info.h) and its
// TPropInfo (prop_info.h) runs the reader or writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vcl/method_pointer.h"
#include "vcl/prop_info.h"

namespace vcl {

class TComponent;

// Property access by name, as the form designer and the console use it. Each throws
// EPropertyError naming the property when instance's class has none of that name or the value
// does not fit.
const TPropInfo* GetPropInfo(const TComponent& instance, std::string_view name);
const TPropInfo& FindPropInfo(const TComponent& instance, std::string_view name);
std::int64_t GetOrdProp(const TComponent& instance, std::string_view name);
void SetOrdProp(TComponent& instance, std::string_view name, std::int64_t value);
std::string GetStrProp(const TComponent& instance, std::string_view name);
void SetStrProp(TComponent& instance, std::string_view name, const std::string& value);
TMethod GetMethodProp(const TComponent& instance, std::string_view name);
void SetMethodProp(TComponent& instance, std::string_view name, const TMethod& value);

}  // namespace vcl
