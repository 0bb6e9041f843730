// SPDX-License-Identifier: MIT
// Method pointers: a code part plus a receiver, the framework's bound callbacks.
//
// A TMethodPointer binds a member function of any class to an object without allocating: the
// code part is a plain function that calls the member on the receiver it is given. It counts
// as assigned when its code part is not null; the receiver plays no part in that test, so a
// pointer with a receiver and no code is not assigned.
//
//   struct Form { void OnIrq(); };
//   Form form;
//   auto handler = vcl::TMethodPointer<>::Bind<&Form::OnIrq>(&form);
//   if (handler.Assigned()) handler();
//
// TMethod is the same pair with the code part's signature erased. Property streaming and
// published methods work on TMethod; ToMethod and FromMethod convert, and a TMethod must only
// be turned back into the TMethodPointer type it was made from.
#pragma once

#include <type_traits>

namespace vcl {

// A code part of unknown signature plus a receiver.
struct TMethod {
  using CodeFn = void (*)();

  CodeFn Code = nullptr;
  void* Data = nullptr;

  bool Assigned() const { return Code != nullptr; }
  friend bool operator==(const TMethod&, const TMethod&) = default;
};

namespace detail {

template <class M>
struct MemberFunctionTraits;

template <class T, class... A>
struct MemberFunctionTraits<void (T::*)(A...)> {
  using Class = T;
};

}  // namespace detail

template <class... Args>
struct TMethodPointer {
  using CodeFn = void (*)(void* receiver, Args... args);

  CodeFn Code = nullptr;  // the code part
  void* Data = nullptr;   // the receiver

  bool Assigned() const { return Code != nullptr; }

  // Calls the code on the receiver. The pointer must be assigned.
  void operator()(Args... args) const { Code(Data, args...); }

  // The code part that calls member function Method (of any class, taking Args) on the
  // receiver it is given. The same Method always gives the same code part within a module.
  template <auto Method>
  static CodeFn CodeOf() {
    using T = typename detail::MemberFunctionTraits<decltype(Method)>::Class;
    return [](void* r, Args... args) { (static_cast<T*>(r)->*Method)(args...); };
  }

  // Binds member function Method of class T to receiver.
  template <auto Method, class T>
  static TMethodPointer Bind(T* receiver) {
    return {CodeOf<Method>(), const_cast<void*>(static_cast<const volatile void*>(receiver))};
  }

  TMethod ToMethod() const { return {reinterpret_cast<TMethod::CodeFn>(Code), Data}; }
  static TMethodPointer FromMethod(const TMethod& m) {
    return {reinterpret_cast<CodeFn>(m.Code), m.Data};
  }

  friend bool operator==(const TMethodPointer&, const TMethodPointer&) = default;
};

}  // namespace vcl
