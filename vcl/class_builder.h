// SPDX-License-Identifier: MIT
// How a component class declares its run-time class: a TClassBuilder<T> collects its published
// properties and methods, making each property's reader and writer from T's members, and a
// TClassInfo (class_info.h) is made from it.
//
// Every component class that is streamed, registered or listed by a design tool declares a
// TClassInfo: its name, its parent's TClassInfo, the virtual constructor the class registry and
// the form reader call, its published properties in declaration order and the methods it
// publishes by name. A class declares it once, as a function-local static behind a static
// member ClassInfo(), with a TClassBuilder:
//
//   const vcl::TClassInfo& TPortView::ClassInfo() {
//     static const vcl::TClassInfo info{
//         vcl::TClassBuilder<TPortView>("TPortView", TComponent::ClassInfo())
//             .Property<&TPortView::IsOpen, &TPortView::SetOpen>("Open")          // methods
//             .Property<&TPortView::FBase, &TPortView::FBase>("Base").Default(0x378)  // fields
//             .Property<&TPortView::FOnIrq, &TPortView::FOnIrq>("OnIrq").TypeName("TIrqEvent")
//             .PublishedMethod<&TPortView::IrqSeen>("IrqSeen")};
//     return info;
//   }
//
// A reader is a field or a const (or plain) member function without arguments; a writer is a
// field or a member function taking the value. Reader and writer must agree on the value type:
// bool (Boolean), the integer types of 8, 16 and 32 bits, signed or unsigned, std::int64_t
// (Int64), std::string, or a vcl::TMethodPointer (an event). The property list of a class is its
// parent's list followed by its own declarations, in order. Property names are matched without
// regard to letter case.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "vcl/class_info.h"
#include "vcl/component.h"
#include "vcl/method_pointer.h"
#include "vcl/prop_info.h"
#include "vcl/prop_value.h"
#include "vcl/type_info.h"

namespace vcl {

namespace detail {

template <class M>
struct MemberTraits;
template <class C, class V>
requires(!std::is_function_v<V>) struct MemberTraits<V C::*> {
  using Class = C;
  using Value = V;
};
template <class C, class R>
struct MemberTraits<R (C::*)() const> {
  using Class = C;
  using Value = std::remove_cvref_t<R>;
};
template <class C, class R>
struct MemberTraits<R (C::*)()> {
  using Class = C;
  using Value = std::remove_cvref_t<R>;
};
template <class C, class P>
struct MemberTraits<void (C::*)(P)> {
  using Class = C;
  using Value = std::remove_cvref_t<P>;
};

// Looks at the Notification member a T has: a class derived from T may name T's protected
// members. Never made.
template <class T>
struct TNotificationProbe : T {
  // Whether the Notification T's name finds is TComponent's own; false too when it cannot be
  // named here (an override T keeps private), which counts as one.
  static constexpr bool Inherited() {
    if constexpr (requires { &TNotificationProbe::Notification; }) {
      return std::is_same_v<decltype(&TNotificationProbe::Notification),
                            void (TComponent::*)(TComponent*, TOperation)>;
    } else {
      return false;
    }
  }
};

// The object as a T, or EPropertyError.
template <class T>
T& CheckedCast(TComponent& component, std::string_view property) {
  T* t = dynamic_cast<T*>(&component);
  if (t == nullptr) ThrowBadValue(property, "the object is not of the property's class");
  return *t;
}

}  // namespace detail

template <class T>
class TClassBuilder : public TClassDefinition {
 public:
  // A class named className derived from parent. T is constructed from an owner pointer when
  // the class registry or the form reader creates one; an abstract T gets no constructor.
  TClassBuilder(std::string_view className, const TClassInfo& parent)
      : TClassDefinition(className, &parent, typeid(T), MakeCreator(), &IsInstance,
                         DeclaresNotification()) {}
  // A class with no parent: the root of the hierarchy.
  explicit TClassBuilder(std::string_view className)
      : TClassDefinition(className, nullptr, typeid(T), MakeCreator(), &IsInstance,
                         DeclaresNotification()) {}

  // A published property; see the header's introduction for readers and writers.
  template <auto Reader, auto Writer>
  TClassBuilder& Property(std::string_view name) {
    using R = detail::MemberTraits<decltype(Reader)>;
    using W = detail::MemberTraits<decltype(Writer)>;
    using V = typename R::Value;
    static_assert(std::is_same_v<V, typename W::Value>, "reader and writer types differ");
    static_assert(std::is_base_of_v<typename R::Class, T> &&
                  std::is_base_of_v<typename W::Class, T>);
    AddProperty(TPropInfo(std::string(name), detail::TypeInfoOf<V>::Get(), &Get<Reader, V>,
                          &Set<Writer, V>));
    return *this;
  }

  // Modifiers of the property declared last.
  // Never written to a form.
  TClassBuilder& NotStored() {
    SetLastNotStored();
    return *this;
  }
  // An ordinal's default: the writer leaves the property out while it holds this value.
  TClassBuilder& Default(std::int64_t value) {
    SetLastDefault(value);
    return *this;
  }
  // The name of the property's type as a design tool shows it (event types). The name is
  // copied: PropType().Name stays valid for the rest of the process, whatever name's storage.
  TClassBuilder& TypeName(std::string_view name) {
    SetLastTypeName(name);
    return *this;
  }

  // Publishes member function Method (void, any arguments) under name.
  template <auto Method>
  TClassBuilder& PublishedMethod(std::string_view name) {
    AddMethod(MethodEntry<Method>(name, Method));
    return *this;
  }

 private:
  static Creator MakeCreator() {
    if constexpr (std::is_abstract_v<T> || !std::is_constructible_v<T, TComponent*>) {
      return nullptr;
    } else {
      return [](TComponent* owner) -> TComponent* { return new T(owner); };
    }
  }
  // Whether T, or a class between it and TComponent, declares Notification: the member that
  // T's name finds is then not TComponent's. A final class cannot be looked into this way
  // and counts as reacting, as does one whose override is private.
  static constexpr bool DeclaresNotification() {
    if constexpr (std::is_same_v<T, TComponent>) {
      return false;
    } else if constexpr (std::is_final_v<T>) {
      return true;
    } else {
      return !detail::TNotificationProbe<T>::Inherited();
    }
  }
  static bool IsInstance(const TComponent& c) {
    if constexpr (std::is_same_v<T, TComponent>) {
      return true;
    } else {
      return dynamic_cast<const T*>(&c) != nullptr;
    }
  }

  template <auto Reader, class V>
  static TPropValue Get(TComponent& instance, std::string_view name) {
    T& t = detail::CheckedCast<T>(instance, name);
    if constexpr (std::is_member_object_pointer_v<decltype(Reader)>) {
      return detail::ToPropValue<V>(t.*Reader);
    } else {
      return detail::ToPropValue<V>((t.*Reader)());
    }
  }

  template <auto Writer, class V>
  static void Set(TComponent& instance, std::string_view name, const TPropValue& value) {
    T& t = detail::CheckedCast<T>(instance, name);
    V v = detail::FromPropValue<V>(name, value);
    if constexpr (std::is_member_object_pointer_v<decltype(Writer)>) {
      t.*Writer = std::move(v);
    } else {
      (t.*Writer)(std::move(v));
    }
  }

  template <auto Method, class C, class... A>
  static TPublishedMethod MethodEntry(std::string_view name, void (C::*)(A...)) {
    using Pointer = TMethodPointer<A...>;
    return {std::string(name), &typeid(Pointer),
            reinterpret_cast<TMethod::CodeFn>(Pointer::template CodeOf<Method>())};
  }
};

}  // namespace vcl
