// The decimal digits of a double, rounded as the number texts need them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace adc {

// The decimal form of a double: magnitude = 0.Digits × 10^Exponent.
struct TDecimalDigits {
  // Any kReadAhead bytes from a position inside Digits() may be read (for copies of a fixed
  // size); those past the digits are unspecified.
  static constexpr std::size_t kReadAhead = 24;

  std::array<char, 18 + kReadAhead> Buffer;  // the first Length characters are the digits
  int Length = 0;  // Digits is empty exactly when the value counts as zero
  int Exponent = 0;
  bool Negative = false;

  std::string_view Digits() const { return {Buffer.data(), static_cast<std::size_t>(Length)}; }
};

// The digits of a finite value: at most `precision` significant digits (1 to 18) and at most
// `decimals` digits after the decimal point (pass NoDecimalLimit for none). The digits are
// first rounded to 18 significant digits by scaling in extended precision, then half away from
// zero at the cut.
//   (1000, 15, NoDecimalLimit)  -> "1", exponent 4     (0.0625, 18, 3) -> "63", exponent -1
//   (-0.0004, 18, 3)            -> "" (zero, not negative)
//   (9.9996, 18, 3)             -> "1", exponent 2 (the carry passed the first digit)
inline constexpr int NoDecimalLimit = 1 << 20;
TDecimalDigits MakeDecimalDigits(double value, int precision, int decimals);

}  // namespace adc
