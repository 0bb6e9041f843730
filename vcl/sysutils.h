// SPDX-License-Identifier: MIT
// The runtime library's exception classes that components raise.
#pragma once

#include <stdexcept>

namespace vcl {

// Base of the floating-point math errors.
class EMathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A floating-point division by zero.
class EZeroDivide : public EMathError {
 public:
  EZeroDivide() : EMathError("Floating point division by zero") {}
};

}  // namespace vcl
