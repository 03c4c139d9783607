#include "decoder/DecimalDigits.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "decoder/Extended.h"

namespace adc {

namespace {

// The digits are computed as one integer of this many digits, the most a 64-bit integer holds
// for every leading digit.
constexpr int kScaledDigits = 18;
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

// The exponent bias of the 80-bit format.
constexpr int kExponentBias = 16383;

// floor(log10(2) × 2^16). (e × kLog10Of2Q16) >> 16 is floor(e × log10 2) for |e| <= 680 and
// within one of it (one too small above, one too large below) for every exponent of the
// 80-bit format, |e| < 16446.
constexpr int kLog10Of2Q16 = 19728;

// |value| × 10^(18 - exponent) in the 80-bit format, rounded once, then to an integer.
std::uint64_t ScaleToInteger(Extended magnitude, int exponent) {
  const int k = kScaledDigits - exponent;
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
  assert(std::isfinite(value));
  assert(precision >= 1 && precision <= kScaledDigits);
  TDecimalDigits result;
  if (value == 0) return result;  // zero of either sign: no digits

  // The decimal exponent estimated from the binary one: magnitude = m × 2^e2 with 1 <= m < 2,
  // so the number of integer digits is floor(e2 × log10 2) + 1, or one more.
  const Extended magnitude = Extended::FromDouble(value).Abs();
  const int e2 = magnitude.BiasedExponent() - kExponentBias;
  int exponent = ((e2 * kLog10Of2Q16) >> 16) + 1;

  // The 18 leading digits as an integer: the magnitude scaled in extended precision, rounded
  // once.
  std::uint64_t n = ScaleToInteger(magnitude, exponent);
  if (n < kTenTo17) {
    // The estimate was one too large (possible only for e2 < -680, far below the magnitudes
    // the decoder formats): scale again one place further.
    --exponent;
    n = ScaleToInteger(magnitude, exponent);
  }

  // One digit too many: the estimate was one too small, or the scaled value rounded up to the
  // next power of ten.
  if (n >= kTenTo18) {
    n = DivideByTenHalfEven(n);
    ++exponent;
    if (n == kTenTo18) {  // 999…95 rounded up: one more place
      n = kTenTo17;
      ++exponent;
    }
  }

  // n holds 18 digits. Keep the first `cut` of them (as many as the precision and the decimal
  // places allow) and round half away from zero on the first dropped digit, that is on the
  // remainder against half the dropped place.
  int cut = exponent + decimals;
  if (cut < 0) return result;  // even the first digit lies beyond the decimal places
  cut = std::min({cut, precision, kScaledDigits});
  std::uint64_t kept = n;
  if (cut < kScaledDigits) {
    const std::uint64_t place = kPowers10[static_cast<std::size_t>(kScaledDigits - cut)];
    kept = DivideByPowerOfTen(n, kScaledDigits - cut);
    if (n - kept * place >= place / 2) ++kept;
    if (kept == kPowers10[static_cast<std::size_t>(cut)]) {
      kept = 1;  // the carry passed the first digit, or nothing was kept: the digits are "1"
      cut = 1;
      ++exponent;
    }
  }

  // No trailing zeros; an empty result counts as zero and is not negative.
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

}  // namespace adc
