// The C++ runtime's throw entry point (Itanium C++ ABI), interposed. This file includes no
// <cxxabi.h>: its declaration differs in the type of the second parameter from the one that
// GCC itself assumes, and the two must not meet in one translation unit.
#include "adcreader/ThrowSite.h"

#include <dlfcn.h>

#include <cstdlib>

namespace {

thread_local TThrowRecord lastThrow;

using TCxaThrow = void (*)(void*, void*, void (*)(void*));

TCxaThrow RuntimeCxaThrow() {
  static const auto runtime = reinterpret_cast<TCxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return runtime;
}

}  // namespace

TThrowRecord LastThrow() {
  return lastThrow;
}

// This definition in the program takes precedence over the runtime's (and over a sanitizer's
// interceptor, which it then calls as the next one). The runtime's name is reserved, and that
// is the point.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
  lastThrow = TThrowRecord{static_cast<const std::type_info*>(type), __builtin_return_address(0)};
  TCxaThrow runtime = RuntimeCxaThrow();
  if (runtime != nullptr) runtime(object, type, destructor);
  std::abort();  // no runtime to throw with; the runtime's __cxa_throw never returns
}
