// The error classes of the decoder. Every failure is an object of class Exception or of a
// class derived from it, carrying one message text; what() returns that text, so any C++
// caller can report it.
//
//   Exception                 std::exception with a message
//   ├── EConvertError         a text that does not read as an integer
//   └── EExternal             a fault signalled by the arithmetic
//       └── EMathError
//           ├── EInvalidOp    "Invalid floating point operation"
//           ├── EZeroDivide   "Floating point division by zero"
//           └── EOverflow     "Floating point overflow"
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace adc {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EExternal : public Exception {
 public:
  using Exception::Exception;
};

class EMathError : public EExternal {
 public:
  using EExternal::EExternal;
};

class EInvalidOp : public EMathError {
 public:
  EInvalidOp() : EMathError("Invalid floating point operation") {}
};

class EZeroDivide : public EMathError {
 public:
  EZeroDivide() : EMathError("Floating point division by zero") {}
};

class EOverflow : public EMathError {
 public:
  EOverflow() : EMathError("Floating point overflow") {}
};

}  // namespace adc
