#include "decoder/NumberText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "decoder/Exceptions.h"
#include "decoder/Extended.h"

namespace adc {

// ---------------------------------------------------------------------------------------------
// Reading an integer

namespace {

[[noreturn]] void ThrowNotAnInteger(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 32);
  message += '\'';
  message += text;
  message += "' is not a valid integer value";
  throw EConvertError(std::move(message));
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::int32_t TextToInt32(std::string_view text) {
  // The common case first: up to nine decimal digits and nothing else, always in range.
  if (!text.empty() && text.size() <= 9) {
    std::int32_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
      value = value * 10 + (text[digits] - '0');
    }
    if (digits == text.size()) return value;
  }

  std::size_t i = 0;
  const std::size_t n = text.size();

  // Step 1: leading spaces (code 32 only).
  while (i < n && text[i] == ' ') ++i;

  // Step 2: at most one sign.
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // Step 3: the base.
  bool hexadecimal = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hexadecimal = true;
    i += 1;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hexadecimal = true;
    i += 2;
  }

  // Step 4: at least one digit, and nothing but digits to the end.
  if (i == n) ThrowNotAnInteger(text);

  if (hexadecimal) {
    // Step 6: at most 8 significant digits, read as a 32-bit two's-complement pattern.
    std::uint32_t pattern = 0;
    int significant = 0;
    for (; i < n; ++i) {
      const int digit = HexDigitValue(text[i]);
      if (digit < 0) ThrowNotAnInteger(text);
      if (significant > 0 || digit != 0) ++significant;
      if (significant > 8) ThrowNotAnInteger(text);
      pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
    }
    if (negative) pattern = 0u - pattern;
    return std::bit_cast<std::int32_t>(pattern);
  }

  // Step 5: decimal, at most 2147483647, or 2147483648 with "-"; never wraps.
  constexpr std::uint64_t kLimit = 2147483648u;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') ThrowNotAnInteger(text);
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > kLimit) magnitude = kLimit + 1;  // stays out of range, cannot overflow
  }
  if (magnitude > (negative ? kLimit : kLimit - 1)) ThrowNotAnInteger(text);
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

// ---------------------------------------------------------------------------------------------
// Decimal digits of a double

namespace {

constexpr std::uint64_t kTenTo17 = 100000000000000000ull;
constexpr std::uint64_t kTenTo18 = 1000000000000000000ull;
constexpr int kExactPowers = 28;  // 10^0 … 10^27 fit a 64-bit significand exactly

constexpr std::array<Extended, kExactPowers> MakeExactPowers() {
  std::array<Extended, kExactPowers> powers{};
  // 10^k = 5^k × 2^k; 5^27 < 2^64, so the significand of 5^k is exact.
  std::uint64_t five = 1;
  for (int k = 0; k < kExactPowers; ++k) {
    const Extended odd = Extended::FromUInt64(five);
    powers[static_cast<std::size_t>(k)] = Extended::FromBits(
        false, static_cast<std::uint16_t>(odd.BiasedExponent() + k), odd.Significand());
    five *= 5;
  }
  return powers;
}

constexpr std::array<Extended, kExactPowers> kPowersOfTen = MakeExactPowers();

// 10^k for k >= 0: exact up to 10^27, beyond that a product of exact powers (each step rounded
// to the format, which is accurate to it for the magnitudes that can occur).
Extended PowerOfTen(int k) {
  if (k < kExactPowers) return kPowersOfTen[static_cast<std::size_t>(k)];
  Extended power = kPowersOfTen[kExactPowers - 1];
  k -= kExactPowers - 1;
  while (k >= kExactPowers) {
    power = power * kPowersOfTen[kExactPowers - 1];
    k -= kExactPowers - 1;
  }
  return power * kPowersOfTen[static_cast<std::size_t>(k)];
}

// |value| × 10^(18 - exponent) in the 80-bit format, rounded once, then to an integer.
std::uint64_t ScaleToInteger(Extended magnitude, int exponent) {
  const int k = 18 - exponent;
  const Extended scaled = k >= 0 ? magnitude * PowerOfTen(k) : magnitude / PowerOfTen(-k);
  return scaled.RoundToUInt64();
}

constexpr std::array<std::uint64_t, 19> kPowers10 = [] {
  std::array<std::uint64_t, 19> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// n / 10^k for 0 <= k <= 18, each case a division by a constant, which compiles to a
// multiplication.
std::uint64_t DivideByPowerOfTen(std::uint64_t n, int k) {
  switch (k) {
    case 0:
      return n;
    case 1:
      return n / 10ull;
    case 2:
      return n / 100ull;
    case 3:
      return n / 1000ull;
    case 4:
      return n / 10000ull;
    case 5:
      return n / 100000ull;
    case 6:
      return n / 1000000ull;
    case 7:
      return n / 10000000ull;
    case 8:
      return n / 100000000ull;
    case 9:
      return n / 1000000000ull;
    case 10:
      return n / 10000000000ull;
    case 11:
      return n / 100000000000ull;
    case 12:
      return n / 1000000000000ull;
    case 13:
      return n / 10000000000000ull;
    case 14:
      return n / 100000000000000ull;
    case 15:
      return n / 1000000000000000ull;
    case 16:
      return n / 10000000000000000ull;
    case 17:
      return n / 100000000000000000ull;
    default:
      return n / 1000000000000000000ull;
  }
}

std::uint64_t DivideByTenHalfEven(std::uint64_t n) {
  const std::uint64_t quotient = n / 10;
  const std::uint64_t remainder = n % 10;
  return quotient + ((remainder > 5 || (remainder == 5 && (quotient & 1) != 0)) ? 1 : 0);
}

}  // namespace

TDecimalDigits MakeDecimalDigits(double value, int precision, int decimals) {
  TDecimalDigits result;
  // Step 1: zero of either sign.
  if (value == 0) return result;

  // Step 2: estimate the decimal exponent from the binary one (floor, also for negatives).
  const Extended magnitude = Extended::FromDouble(value).Abs();
  const int e2 = magnitude.BiasedExponent() - 16383;
  int exponent = ((e2 * 19728) >> 16) + 1;

  // Steps 3 and 4: scale to 18 digits in extended precision and round to an integer.
  std::uint64_t n = ScaleToInteger(magnitude, exponent);
  if (n < kTenTo17) {
    // The estimate was one too large (possible only far below the magnitudes the decoder
    // formats): scale again one place further.
    --exponent;
    n = ScaleToInteger(magnitude, exponent);
  }

  // Step 5: one digit too many when the estimate was one too small.
  if (n >= kTenTo18) {
    n = DivideByTenHalfEven(n);
    ++exponent;
    if (n == kTenTo18) {  // 999…95 rounded up: one more place
      n = kTenTo17;
      ++exponent;
    }
  }

  // Steps 6 to 8 on the integer: N holds the 18 digits D. Cut after the first K of them and
  // round half away from zero on the first dropped digit, that is on the remainder against
  // half the dropped place.
  int cut = exponent + decimals;
  if (cut < 0) return result;
  cut = std::min({cut, precision, 18});
  std::uint64_t kept = n;
  if (cut < 18) {
    const std::uint64_t place = kPowers10[static_cast<std::size_t>(18 - cut)];
    kept = DivideByPowerOfTen(n, 18 - cut);
    if (n - kept * place >= place / 2) ++kept;
    if (kept == kPowers10[static_cast<std::size_t>(cut)]) {
      kept = 1;  // the carry passed the first digit, or nothing was kept: the digits are "1"
      cut = 1;
      ++exponent;
    }
  }

  // Step 9: no trailing zeros; an empty result counts as zero and is not negative.
  if (kept == 0) return result;
  int length = cut;
  while (kept % 10 == 0) {
    kept /= 10;
    --length;
  }
  for (int i = length; i >= 2; i -= 2) {
    const auto pair = static_cast<std::size_t>(kept % 100) * 2;
    kept /= 100;
    result.Buffer[static_cast<std::size_t>(i - 2)] = kDigitPairs[pair];
    result.Buffer[static_cast<std::size_t>(i - 1)] = kDigitPairs[pair + 1];
  }
  if (length % 2 != 0) result.Buffer[0] = static_cast<char>('0' + kept);
  result.Length = length;
  result.Exponent = exponent;
  result.Negative = std::signbit(value);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Number texts

namespace {

// "INF", "-INF" or "NAN" for a value that is not finite; empty otherwise.
std::string_view NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  return {};
}

}  // namespace

namespace {

// A small text built in place, for the number texts: no allocation until it becomes a string.
class TextBuffer {
 public:
  void Append(char c) {
    if (!spilled_ && length_ < kCapacity) {
      buffer_[length_++] = c;
    } else {
      Spill(std::string_view(&c, 1));
    }
  }
  void Append(std::string_view text) {
    if (!spilled_ && text.size() <= kCapacity - length_) {
      for (const char c : text) buffer_[length_++] = c;  // short texts: cheaper than memcpy
    } else {
      Spill(text);
    }
  }
  void AppendZeros(int count) {
    for (; count > 0; --count) Append('0');
  }
  void AppendNumber(int value) {  // value >= 0
    char reversed[12];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (count > 0) Append(reversed[--count]);
  }
  std::string Take() const {
    std::string text(buffer_, length_);
    if (spilled_) text += spill_;
    return text;
  }

 private:
  // Once a text does not fit, it and everything after it go to the spill (only long pattern
  // tails and long separators get there), so the order of the text is kept.
  void Spill(std::string_view text) {
    spilled_ = true;
    spill_ += text;
  }

  static constexpr std::size_t kCapacity = 48;
  char buffer_[kCapacity];  // written before it is read: no need to clear it
  std::size_t length_ = 0;
  bool spilled_ = false;
  std::string spill_;
};

}  // namespace

std::string GeneralNumberText(double value, std::string_view decimalChar) {
  if (const std::string_view special = NonFiniteText(value); !special.empty()) {
    return std::string(special);
  }
  const TDecimalDigits d = MakeDecimalDigits(value, 15, NoDecimalLimit);
  // Step 1: zero.
  if (d.Length == 0) return "0";

  TextBuffer text;
  // Step 2: the sign.
  if (d.Negative) text.Append('-');
  const std::string_view digits = d.Digits();

  if (d.Exponent > 15 || d.Exponent < -3) {
    // Step 3: scientific layout.
    text.Append(digits[0]);
    if (digits.size() > 1) {
      text.Append(decimalChar);
      text.Append(digits.substr(1));
    }
    text.Append('E');
    const int power = d.Exponent - 1;
    if (power < 0) text.Append('-');
    text.AppendNumber(power < 0 ? -power : power);
  } else if (d.Exponent >= 1) {
    // Step 4: fixed layout with an integer part.
    const auto integerDigits = static_cast<std::size_t>(d.Exponent);
    if (digits.size() <= integerDigits) {
      text.Append(digits);
      text.AppendZeros(d.Exponent - d.Length);
    } else {
      text.Append(digits.substr(0, integerDigits));
      text.Append(decimalChar);
      text.Append(digits.substr(integerDigits));
    }
  } else {
    // Step 5: fixed layout below 1.
    text.Append('0');
    text.Append(decimalChar);
    text.AppendZeros(-d.Exponent);
    text.Append(digits);
  }
  return text.Take();
}

namespace {

// The tail as written: quoted text (in ' or ") is copied without its quotes; a quote that is
// never closed runs to the end.
void AppendTail(TextBuffer& text, std::string_view tail) {
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = tail.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? tail.size() : close;
      text.Append(tail.substr(i + 1, end - i - 1));
      i = end;
    } else {
      text.Append(c);
    }
  }
}

}  // namespace

std::string PatternNumberText(std::string_view pattern, double value,
                              std::string_view decimalChar) {
  return PatternNumberText(ParseNumberPattern(pattern), value, decimalChar);
}

std::string PatternNumberText(const TNumberPattern& shape, double value,
                              std::string_view decimalChar) {
  if (const std::string_view special = NonFiniteText(value); !special.empty()) {
    return std::string(special);
  }
  // Step 1.
  const TDecimalDigits d = MakeDecimalDigits(value, 18, shape.DecimalPlaces);
  // Step 2: too large for the pattern.
  if (d.Exponent > 18) return GeneralNumberText(value, decimalChar);

  TextBuffer text;
  // Step 3: the sign (a value rounded to zero has none).
  if (d.Negative) text.Append('-');

  // Step 4: the integer part, at least as many digits as there are integer places.
  const std::string_view digits = d.Digits();
  const int integerDigits = d.Exponent > 0 ? d.Exponent : 0;
  text.AppendZeros(shape.IntegerPlaces - integerDigits);
  const auto fromDigits = std::min(static_cast<std::size_t>(integerDigits), digits.size());
  text.Append(digits.substr(0, fromDigits));
  text.AppendZeros(integerDigits - static_cast<int>(fromDigits));

  // Step 5: the separator and exactly decimalPlaces decimals.
  if (shape.DecimalPlaces > 0) {
    text.Append(decimalChar);
    int written = 0;
    if (d.Exponent < 0) {
      const int zeros = std::min(-d.Exponent, shape.DecimalPlaces);
      text.AppendZeros(zeros);
      written = zeros;
    }
    const std::string_view rest = digits.substr(fromDigits);
    const auto fromRest =
        std::min(rest.size(), static_cast<std::size_t>(shape.DecimalPlaces - written));
    text.Append(rest.substr(0, fromRest));
    written += static_cast<int>(fromRest);
    text.AppendZeros(shape.DecimalPlaces - written);
  }

  // Step 6: the tail.
  AppendTail(text, shape.Tail);
  return text.Take();
}

}  // namespace adc
