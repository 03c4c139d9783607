// Writing a double as text: the general number text, or under a pattern such as "0.000 C".
// Both write the decimal separator they are given ("." unless the caller names another) whole,
// whatever its length, and never group digits.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace adc {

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

// Storage for one number text, owned by the caller of the Write functions below and reused
// from one text to the next: a text that fits Short is written there; a longer one (only a
// separator or a pattern tail of many bytes makes one) goes to Long, whose storage is kept for
// the next text. Every general text and every text under TemperaturePattern fits Short when the
// separator is one character.
struct TNumberTextBuffer {
  static constexpr std::size_t kShortCapacity = 64;
  std::array<char, kShortCapacity> Short;  // written before it is read: no need to clear it
  std::string Long;
};

// GeneralNumberText and PatternNumberText written into `buffer`, without allocating while
// the text fits buffer.Short. The view refers to the buffer and stays valid until its next use.
std::string_view WriteGeneralNumberText(TNumberTextBuffer& buffer, double value,
                                        std::string_view decimalChar = ".");
std::string_view WritePatternNumberText(TNumberTextBuffer& buffer, const TNumberPattern& pattern,
                                        double value, std::string_view decimalChar = ".");

}  // namespace adc
