#include "decoder/DecimalDigits.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "decoder/Extended.h"

namespace adc {

namespace {

// The digits are computed as one integer of this many digits, the most a 64-bit integer holds
// for every leading digit.
constexpr int kScaledDigits = 18;
constexpr std::uint64_t kTenTo8 = 100000000ull;
constexpr std::uint64_t kTenTo16 = 10000000000000000ull;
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

// floor(log10(2) × 2^16). (e × kLog10Of2Q16) >> 16 is floor(e × log10 2) for |e| <= 680 and
// within one of it (one too small above, one too large below) for every exponent of the
// 80-bit format, |e| < kLog10Of2Q16Range.
constexpr int kLog10Of2Q16 = 19728;
constexpr int kLog10Of2Q16Range = 16446;
// Every double's exponent lies inside, down to the smallest denormal's (-1074).
static_assert(kLog10Of2Q16Range > 1074);

// |value| × 10^(18 - exponent) in the 80-bit format, rounded once, then to an integer.
std::uint64_t ScaleToInteger(Extended magnitude, int exponent) {
  const int k = kScaledDigits - exponent;
  const Extended scaled = k >= 0 ? magnitude * PowerOfTen(k) : magnitude / PowerOfTen(-k);
  return scaled.RoundToUInt64();
}

// The two digits of every number 0 to 99, in order.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The 8 digits of n < 10^8, leading zeros included, at out[0..8): four pairs, computed side by
// side.
void WriteEightDigits(std::uint32_t n, char* out) {
  const std::uint32_t high = n / 10000;
  const std::uint32_t low = n % 10000;
  std::memcpy(out, kDigitPairs + std::size_t{2} * (high / 100), 2);
  std::memcpy(out + 2, kDigitPairs + std::size_t{2} * (high % 100), 2);
  std::memcpy(out + 4, kDigitPairs + std::size_t{2} * (low / 100), 2);
  std::memcpy(out + 6, kDigitPairs + std::size_t{2} * (low % 100), 2);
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
  const int e2 = magnitude.BiasedExponent() - Extended::kExponentBias;
  assert(e2 > -kLog10Of2Q16Range && e2 < kLog10Of2Q16Range);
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
  // places allow) and round half away from zero on the first dropped digit: the dropped part
  // is at least half the last kept place exactly when that digit is 5 or more.
  int cut = exponent + decimals;
  if (cut < 0) return result;  // even the first digit lies beyond the decimal places
  cut = std::min({cut, precision, kScaledDigits});

  // All 18 digits, in three pieces converted side by side.
  char* const digits = result.Buffer.data();
  const std::uint64_t low16 = n % kTenTo16;
  const auto top = static_cast<unsigned>(n / kTenTo16);  // 10 to 99
  digits[0] = static_cast<char>('0' + top / 10);
  digits[1] = static_cast<char>('0' + top % 10);
  WriteEightDigits(static_cast<std::uint32_t>(low16 / kTenTo8), digits + 2);
  WriteEightDigits(static_cast<std::uint32_t>(low16 % kTenTo8), digits + 10);

  int length = cut;
  if (cut < kScaledDigits && digits[cut] >= '5') {
    // Round up: the 9s before the cut become zeros (dropped below) and carry into the digit
    // before them.
    int at = cut - 1;
    while (at >= 0 && digits[at] == '9') --at;
    if (at < 0) {
      // The carry passed the first digit, or nothing was kept: the digits are "1".
      digits[0] = '1';
      length = 1;
      ++exponent;
    } else {
      ++digits[at];
      length = at + 1;
    }
  }
  // No trailing zeros; an empty result counts as zero and is not negative.
  while (length > 0 && digits[length - 1] == '0') --length;
  if (length == 0) return result;
  result.Length = length;
  result.Exponent = exponent;
  result.Negative = std::signbit(value);
  return result;
}

}  // namespace adc
