// Conversions between text and numbers: reading an integer, and writing a double as the
// general number text or under a pattern. Both number texts write the decimal separator they
// are given, "." unless the caller names another.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace adc {

// Reads the whole text as a signed 32-bit integer: leading spaces, one optional sign, then
// decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
//   "0271" -> 271    "  -271" -> -271    "$FF" -> 255    "$FFFFFFFF" -> -1    "-$1" -> -1
//   "271 ", "12.5", "", "-", "0x", "2147483648"  -> EConvertError
// Throws EConvertError("'<text>' is not a valid integer value") with the whole text unchanged.
std::int32_t TextToInt32(std::string_view text);

// The decimal form of a double: magnitude = 0.Digits × 10^Exponent.
struct TDecimalDigits {
  std::array<char, 18> Buffer;  // the first Length characters are the digits
  int Length = 0;               // Digits is empty exactly when the value counts as zero
  int Exponent = 0;
  bool Negative = false;

  std::string_view Digits() const { return {Buffer.data(), static_cast<std::size_t>(Length)}; }
};

// At most `precision` significant digits (at most 18) and at most `decimals` digits after the
// decimal point (pass NoDecimalLimit for none). The digits are first rounded to 18 significant
// digits by scaling in extended precision, then half away from zero at the cut.
inline constexpr int NoDecimalLimit = 1 << 20;
TDecimalDigits MakeDecimalDigits(double value, int precision, int decimals);

// Up to 15 significant digits, fixed layout for 1e-4 <= |rounded| < 1e15, else scientific.
//   1.3232421875 -> "1.3232421875"   2.0/3 -> "0.666666666666667"   0.00001 -> "1E-5"
//   1e15 -> "1E15"   -0.0 -> "0"   inf -> "INF"   NaN -> "NAN"
std::string GeneralNumberText(double value, std::string_view decimalChar = ".");

// The value under a pattern of the shape  0…0.0…0<tail> : at least one integer place "0", a
// ".", at least one decimal place "0", then a tail copied as it stands, except that an
// apostrophe or a double quote opens quoted text copied up to the next identical quote (or the
// end), the quotes themselves not written. Values of 1e18 or more get the general text.
//   ("0.000 C\"", 14.425714907920208) -> "14.426 C"   ("0.000 C\"", -0.0004) -> "0.000 C"
std::string PatternNumberText(std::string_view pattern, double value,
                              std::string_view decimalChar = ".");

// A pattern taken apart once, for callers that write many values under the same pattern. A
// pattern without "." has no decimal places; the tail is whatever follows the placeholders.
struct TNumberPattern {
  int IntegerPlaces = 0;
  int DecimalPlaces = 0;
  std::string_view Tail;  // refers to the pattern's text
};

constexpr TNumberPattern ParseNumberPattern(std::string_view pattern) {
  TNumberPattern parsed;
  std::size_t i = 0;
  for (; i < pattern.size() && pattern[i] == '0'; ++i) ++parsed.IntegerPlaces;
  if (i < pattern.size() && pattern[i] == '.') {
    for (++i; i < pattern.size() && pattern[i] == '0'; ++i) ++parsed.DecimalPlaces;
  }
  parsed.Tail = pattern.substr(i);
  return parsed;
}

std::string PatternNumberText(const TNumberPattern& pattern, double value,
                              std::string_view decimalChar = ".");

}  // namespace adc
