// A value as the programs' messages quote it: Quoted("fast") -> "'fast'", in
// "invalid speed 'fast' (a number of bits per second)".
#pragma once

#include <string>
#include <string_view>

namespace adc::capture {

inline std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace adc::capture
