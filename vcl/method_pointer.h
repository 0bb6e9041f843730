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
#pragma once

#include <type_traits>

namespace vcl {

template <class... Args>
struct TMethodPointer {
  using CodeFn = void (*)(void* receiver, Args... args);

  CodeFn Code = nullptr;  // the code part
  void* Data = nullptr;   // the receiver

  bool Assigned() const { return Code != nullptr; }

  // Calls the code on the receiver. The pointer must be assigned.
  void operator()(Args... args) const { Code(Data, args...); }

  // Binds member function Method of class T to receiver.
  template <auto Method, class T>
  static TMethodPointer Bind(T* receiver) {
    return {[](void* r, Args... args) { (static_cast<T*>(r)->*Method)(args...); },
            const_cast<void*>(static_cast<const volatile void*>(receiver))};
  }

  friend bool operator==(const TMethodPointer&, const TMethodPointer&) = default;
};

}  // namespace vcl
