// Run-time type information of component classes: published properties and published methods.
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
//
// A TClassInfo is known to the framework from its construction to its destruction, so that
// TComponent::ClassType() finds the class of any object whose class (or an ancestor) declared
// one; destroying it (a package module being unloaded) also takes the class off the class
// registry and the palette. Class infos are immutable after construction and may be read from
// any thread.
//
// Property access through a TPropInfo runs the reader or writer on the caller's thread, with the
// component's own threading rules. A value of the wrong kind, an integer out of the property
// type's range or an object that is not of the property's class is refused with EPropertyError,
// and the writer is not run.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

#include "vcl/method_pointer.h"

namespace vcl {

class TComponent;
class TClassInfo;

// A property that does not exist, or a value a property refuses.
class EPropertyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// The value a property holds: ordinals (Boolean as 0 or 1) as std::int64_t.
using TPropValue = std::variant<std::int64_t, std::string, TMethod>;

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

template <class I, TOrdType Ord>
struct IntegerTypeInfo {
  static const TTypeInfo& Get(std::string_view name) {
    static const TTypeInfo info{TTypeKind::tkInteger, name, Ord, std::numeric_limits<I>::min(),
                                std::numeric_limits<I>::max()};
    return info;
  }
};

template <>
struct TypeInfoOf<std::int8_t> {
  static const TTypeInfo& Get() {
    return IntegerTypeInfo<std::int8_t, TOrdType::otSByte>::Get("ShortInt");
  }
};
template <>
struct TypeInfoOf<std::uint8_t> {
  static const TTypeInfo& Get() {
    return IntegerTypeInfo<std::uint8_t, TOrdType::otUByte>::Get("Byte");
  }
};
template <>
struct TypeInfoOf<std::int16_t> {
  static const TTypeInfo& Get() {
    return IntegerTypeInfo<std::int16_t, TOrdType::otSWord>::Get("SmallInt");
  }
};
template <>
struct TypeInfoOf<std::uint16_t> {
  static const TTypeInfo& Get() {
    return IntegerTypeInfo<std::uint16_t, TOrdType::otUWord>::Get("Word");
  }
};
template <>
struct TypeInfoOf<std::int32_t> {
  static const TTypeInfo& Get() {
    return IntegerTypeInfo<std::int32_t, TOrdType::otSLong>::Get("Integer");
  }
};
template <>
struct TypeInfoOf<std::uint32_t> {
  static const TTypeInfo& Get() {
    return IntegerTypeInfo<std::uint32_t, TOrdType::otULong>::Get("Cardinal");
  }
};
template <>
struct TypeInfoOf<std::int64_t> {
  static const TTypeInfo& Get() {
    static const TTypeInfo info{TTypeKind::tkInt64, "Int64", TOrdType::otSLong,
                                std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max()};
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

// The object as a T, or EPropertyError.
template <class T>
T& CheckedCast(TComponent& component, std::string_view property) {
  T* t = dynamic_cast<T*>(&component);
  if (t == nullptr) ThrowBadValue(property, "the object is not of the property's class");
  return *t;
}

}  // namespace detail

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

// What a TClassBuilder collects; a TClassInfo is made from it.
class TClassDefinition {
 public:
  using Creator = TComponent* (*)(TComponent* owner);
  using InstanceTest = bool (*)(const TComponent& component);

 protected:
  TClassDefinition(std::string_view className, const TClassInfo* parent, const std::type_info& type,
                   Creator creator, InstanceTest isInstance)
      : FClassName(className),
        FParent(parent),
        FType(&type),
        FCreator(creator),
        FIsInstance(isInstance) {}

  void AddProperty(TPropInfo prop) { FProperties.push_back(std::move(prop)); }
  void SetLastNotStored();
  void SetLastDefault(std::int64_t value);
  void SetLastTypeName(std::string_view name);
  void AddMethod(TPublishedMethod method) { FMethods.push_back(std::move(method)); }

 private:
  friend class TClassInfo;
  std::string FClassName;
  const TClassInfo* FParent;
  const std::type_info* FType;
  Creator FCreator;
  InstanceTest FIsInstance;
  std::vector<TPropInfo> FProperties;
  std::vector<TPublishedMethod> FMethods;
};

template <class T>
class TClassBuilder : public TClassDefinition {
 public:
  // A class named className derived from parent. T is constructed from an owner pointer when
  // the class registry or the form reader creates one; an abstract T gets no constructor.
  TClassBuilder(std::string_view className, const TClassInfo& parent)
      : TClassDefinition(className, &parent, typeid(T), MakeCreator(), &IsInstance) {}
  // A class with no parent: the root of the hierarchy.
  explicit TClassBuilder(std::string_view className)
      : TClassDefinition(className, nullptr, typeid(T), MakeCreator(), &IsInstance) {}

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

class TClassInfo {
 public:
  explicit TClassInfo(TClassDefinition definition);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;
  // Forgets the class: it leaves the class registry and the palette.
  ~TClassInfo();

  const std::string& ClassName() const { return FClassName; }
  const TClassInfo* ClassParent() const { return FParent; }
  // Whether this class is other or derived from it.
  bool InheritsFrom(const TClassInfo& other) const;

  bool IsAbstract() const { return FCreator == nullptr; }
  // Runs the class's virtual constructor. Throws EComponentError for an abstract class.
  TComponent* Create(TComponent* owner) const;

  // Every published property, inherited ones first, in declaration order.
  const std::vector<const TPropInfo*>& PropList() const { return FPropList; }
  // The property named name (letter case ignored), or null.
  const TPropInfo* FindProp(std::string_view name) const;

  // The published method named name (letter case ignored), this class's first, then its
  // ancestors'; null when there is none.
  const TPublishedMethod* FindMethod(std::string_view name) const;
  // The published method with the given code part, or null.
  const TPublishedMethod* FindMethodByCode(TMethod::CodeFn code) const;
  const std::vector<TPublishedMethod>& DeclaredMethods() const { return FMethods; }

  const std::type_info& Type() const { return *FType; }
  bool IsInstance(const TComponent& component) const { return FIsInstance(component); }

  // The class info of component's class, or of its nearest ancestor that declares one.
  static const TClassInfo& Of(const TComponent& component);

 private:
  std::string FClassName;
  const TClassInfo* FParent;
  const std::type_info* FType;
  TClassDefinition::Creator FCreator;
  TClassDefinition::InstanceTest FIsInstance;
  std::vector<TPropInfo> FProperties;
  std::vector<TPublishedMethod> FMethods;
  std::vector<const TPropInfo*> FPropList;
  int FDepth = 0;
};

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
