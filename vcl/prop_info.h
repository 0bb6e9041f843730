// SPDX-License-Identifier: MIT
// One published property (TPropInfo) and one published method (TPublishedMethod), as the
// class info that declares them (class_info.h) holds them.
//
// A property is a name, the TTypeInfo of its value (type_info.h; TClassBuilder::TypeName may
// rename it for design tools), its storage flags and the reader and writer a TClassBuilder
// (class_builder.h) made for it; values pass through it as TPropValue (prop_value.h). A
// published method is a member function a form's event properties can name in a stream.
//
// Property access through a TPropInfo runs the reader or writer on the caller's thread, with the
// component's own threading rules. A value of the wrong kind, an integer out of the property
// type's range or an object that is not of the property's class is refused with EPropertyError,
// and the writer is not run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "vcl/method_pointer.h"
#include "vcl/prop_value.h"
#include "vcl/type_info.h"

namespace vcl {

class TComponent;
class TClassInfo;

// One published property. Owned by the TClassInfo that declares it.
class TPropInfo {
 public:
  using Getter = TPropValue (*)(TComponent& instance, std::string_view name);
  using Setter = void (*)(TComponent& instance, std::string_view name, const TPropValue& value);

  TPropInfo(std::string name, TTypeInfo type, Getter getter, Setter setter);

  const std::string& Name() const { return FName; }
  const TTypeInfo& PropType() const { return FType; }
  bool IsStored() const { return FStored; }
  const std::optional<std::int64_t>& Default() const { return FDefault; }
  // The class that declares the property; set when the class info is built.
  const TClassInfo& DeclaringClass() const { return *FClass; }

  // Runs the reader. instance must be of the declaring class, else EPropertyError.
  TPropValue GetValue(const TComponent& instance) const;
  // Runs the writer with value, which must be of the property's kind and range.
  void SetValue(TComponent& instance, const TPropValue& value) const;

 private:
  friend class TClassInfo;
  friend class TClassDefinition;
  std::string FName;
  TTypeInfo FType;
  Getter FGetter;
  Setter FSetter;
  bool FStored = true;
  std::optional<std::int64_t> FDefault;
  const TClassInfo* FClass = nullptr;
};

// A method a class publishes by name, so that event properties can be streamed as the name.
struct TPublishedMethod {
  std::string Name;
  const std::type_info* Signature;  // the TMethodPointer type the code belongs to
  TMethod::CodeFn Code;
};

}  // namespace vcl
