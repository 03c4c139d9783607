// Where the last C++ exception on this thread was thrown. Every throw in the process passes
// through this module's __cxa_throw, which records the thrown type and the return address of
// the throwing call before handing over to the C++ runtime.
#pragma once

#include <typeinfo>

struct TThrowRecord {
  const std::type_info* Type = nullptr;  // nullptr before the first throw
  const void* ReturnAddress = nullptr;   // just past the call that threw
};

TThrowRecord LastThrow();
