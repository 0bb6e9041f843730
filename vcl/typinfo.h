// SPDX-License-Identifier: MIT
// Run-time type information of component classes: published properties and published methods,
// one header a concept:
//   vcl/type_info.h      a property value type's kind, range and names (TTypeInfo)
//   vcl/prop_value.h     the value a property holds (TPropValue) and its checked conversions
//   vcl/prop_info.h      one published property (TPropInfo) and one published method
//   vcl/class_info.h     a component class's run-time class (TClassInfo)
//   vcl/class_builder.h  how a class declares its class info (TClassBuilder)
//   vcl/prop_access.h    property access by name (GetOrdProp, SetStrProp, ...)
// This header includes them all, for code that uses several.
#pragma once

#include "vcl/class_builder.h"
#include "vcl/class_info.h"
#include "vcl/prop_access.h"
#include "vcl/prop_info.h"
#include "vcl/prop_value.h"
#include "vcl/type_info.h"
