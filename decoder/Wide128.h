// Unsigned 128-bit arithmetic for the 80-bit extended arithmetic: the 64 × 64 → 128-bit product,
// the 128 / 64-bit division whose quotient fits 64 bits, and the adds, subtracts, shifts and
// comparisons that the rounding steps do on a double-width significand.
//
// Where the compiler has `unsigned __int128` (64-bit GCC and Clang), UInt128 is that type and the
// products and quotients are the compiler's. Where it does not (32-bit targets such as armhf and
// i386), UInt128 is Portable128, built from two 64-bit halves, and the product and the quotient
// are worked out from 32-bit digits. The portable forms are always defined, under their own
// names, so that the tests can check them against the compiler's on a 64-bit build.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

// ADC_FORCE_PORTABLE_UINT128 makes a 64-bit build use the portable forms, as a 32-bit one does,
// so that the whole arithmetic can be tested on them against the host's long double.
#if defined(__SIZEOF_INT128__) && !defined(ADC_FORCE_PORTABLE_UINT128)
#define ADC_HAVE_NATIVE_UINT128 1
#else
#define ADC_HAVE_NATIVE_UINT128 0
#endif

namespace adc::wide {

// An unsigned 128-bit value as two 64-bit halves, with the operators that the extended
// arithmetic uses. There is deliberately no multiplication or division of two 128-bit values:
// the 64 × 64-bit product and the 128 / 64-bit quotient below are the only ones needed.
class Portable128 {
 public:
  constexpr Portable128() = default;
  // Implicit, as for a built-in integer, so that `wide + 1` and `wide != 0` read as they would.
  constexpr Portable128(std::uint64_t low) : low_(low) {}  // NOLINT(google-explicit-constructor)
  static constexpr Portable128 FromHalves(std::uint64_t high, std::uint64_t low) {
    Portable128 value;
    value.high_ = high;
    value.low_ = low;
    return value;
  }

  constexpr std::uint64_t High() const { return high_; }
  constexpr std::uint64_t Low() const { return low_; }
  // Keeps the low 64 bits, as a cast of a built-in integer does.
  explicit constexpr operator std::uint64_t() const { return low_; }

  friend constexpr Portable128 operator+(Portable128 a, Portable128 b) {
    const std::uint64_t low = a.low_ + b.low_;
    const std::uint64_t carry = low < a.low_ ? 1 : 0;
    return FromHalves(a.high_ + b.high_ + carry, low);
  }
  friend constexpr Portable128 operator-(Portable128 a, Portable128 b) {
    const std::uint64_t borrow = a.low_ < b.low_ ? 1 : 0;
    return FromHalves(a.high_ - b.high_ - borrow, a.low_ - b.low_);
  }
  friend constexpr Portable128 operator~(Portable128 a) { return FromHalves(~a.high_, ~a.low_); }
  friend constexpr Portable128 operator&(Portable128 a, Portable128 b) {
    return FromHalves(a.high_ & b.high_, a.low_ & b.low_);
  }
  friend constexpr Portable128 operator|(Portable128 a, Portable128 b) {
    return FromHalves(a.high_ | b.high_, a.low_ | b.low_);
  }

  // Shifts by 0 to 127 places; as for a built-in integer, other counts are not allowed.
  friend constexpr Portable128 operator<<(Portable128 a, int count) {
    assert(count >= 0 && count < 128);
    if (count == 0) return a;
    if (count >= 64) return FromHalves(a.low_ << (count - 64), 0);
    return FromHalves((a.high_ << count) | (a.low_ >> (64 - count)), a.low_ << count);
  }
  friend constexpr Portable128 operator>>(Portable128 a, int count) {
    assert(count >= 0 && count < 128);
    if (count == 0) return a;
    if (count >= 64) return FromHalves(0, a.high_ >> (count - 64));
    return FromHalves(a.high_ >> count, (a.low_ >> count) | (a.high_ << (64 - count)));
  }
  constexpr Portable128& operator<<=(int count) { return *this = *this << count; }
  constexpr Portable128& operator>>=(int count) { return *this = *this >> count; }

  friend constexpr bool operator==(Portable128 a, Portable128 b) = default;
  friend constexpr bool operator<(Portable128 a, Portable128 b) {
    return a.high_ != b.high_ ? a.high_ < b.high_ : a.low_ < b.low_;
  }
  friend constexpr bool operator>(Portable128 a, Portable128 b) { return b < a; }
  friend constexpr bool operator<=(Portable128 a, Portable128 b) { return !(b < a); }
  friend constexpr bool operator>=(Portable128 a, Portable128 b) { return !(a < b); }

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

// The full product a × b from four 32 × 32 → 64-bit products.
constexpr Portable128 MultiplyWidePortable(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLow32 = 0xFFFF'FFFFu;
  const std::uint64_t aLow = a & kLow32, aHigh = a >> 32;
  const std::uint64_t bLow = b & kLow32, bHigh = b >> 32;
  const std::uint64_t lowLow = aLow * bLow;
  const std::uint64_t lowHigh = aLow * bHigh;
  const std::uint64_t highLow = aHigh * bLow;
  const std::uint64_t highHigh = aHigh * bHigh;
  // Bits 32..95 of the product, less what the high word takes: three terms below 2^32 each,
  // so their sum cannot overflow 64 bits.
  const std::uint64_t middle = (lowLow >> 32) + (lowHigh & kLow32) + (highLow & kLow32);
  return Portable128::FromHalves(highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
                                 (middle << 32) | (lowLow & kLow32));
}

// One 32-bit digit of a long division by a normalized divisor (top bit set): the quotient of
// (top × 2^32 + next) / divisor, where top < divisor and next < 2^32, so that the quotient is
// below 2^32. Returns the digit and leaves top × 2^32 + next - digit × divisor in `rest`.
constexpr std::uint64_t DivideDigitPortable(std::uint64_t top, std::uint64_t next,
                                            std::uint64_t divisor, std::uint64_t& rest) {
  assert(top < divisor && next >> 32 == 0 && divisor >> 63 == 1);
  const std::uint64_t divisorHigh = divisor >> 32;
  const std::uint64_t divisorLow = divisor & 0xFFFF'FFFFu;
  // Estimate from the divisor's top 32 bits: never too small, and with the divisor normalized at
  // most two too large. Since top < (divisorHigh + 1) × 2^32 and divisorHigh >= 2^31, the
  // estimate is at most 2^32 + 1, so digit × divisorLow stays below 2^64. Correct it against
  // the divisor's low 32 bits, which decides exactly, while the partial remainder still fits
  // 32 bits (past that the test could not fail).
  std::uint64_t digit = top / divisorHigh;
  std::uint64_t partial = top - digit * divisorHigh;
  while (digit * divisorLow > ((partial << 32) | next)) {
    --digit;
    partial += divisorHigh;
    if (partial >> 32 != 0) break;
  }
  // The exact rest is below the divisor, so it is exact modulo 2^64 too, whatever the high bits
  // of top × 2^32 that the shift drops.
  rest = ((top << 32) | next) - digit * divisor;
  return digit;
}

// (high × 2^64 + low) / divisor and its remainder, for high < divisor (so that the quotient fits
// 64 bits, and divisor is not zero): a long division in 32-bit digits after shifting the divisor
// until its top bit is set.
constexpr std::uint64_t DivideWidePortable(std::uint64_t high, std::uint64_t low,
                                           std::uint64_t divisor, std::uint64_t& remainder) {
  assert(high < divisor);
  const int shift = std::countl_zero(divisor);
  if (shift != 0) {
    divisor <<= shift;
    high = (high << shift) | (low >> (64 - shift));
    low <<= shift;
  }
  std::uint64_t rest = 0;
  const std::uint64_t quotientHigh = DivideDigitPortable(high, low >> 32, divisor, rest);
  const std::uint64_t quotientLow = DivideDigitPortable(rest, low & 0xFFFF'FFFFu, divisor, rest);
  remainder = rest >> shift;
  return (quotientHigh << 32) | quotientLow;
}

#if ADC_HAVE_NATIVE_UINT128
__extension__ using UInt128 = unsigned __int128;
#else
using UInt128 = Portable128;
#endif

// high × 2^64 + low.
constexpr UInt128 MakeWide(std::uint64_t high, std::uint64_t low) {
#if ADC_HAVE_NATIVE_UINT128
  return (UInt128{high} << 64) | low;
#else
  return Portable128::FromHalves(high, low);
#endif
}

constexpr std::uint64_t HighHalf(UInt128 value) {
  return static_cast<std::uint64_t>(value >> 64);
}
constexpr std::uint64_t LowHalf(UInt128 value) {
  return static_cast<std::uint64_t>(value);
}

// The full product a × b.
constexpr UInt128 MultiplyWide(std::uint64_t a, std::uint64_t b) {
#if ADC_HAVE_NATIVE_UINT128
  return UInt128{a} * b;
#else
  return MultiplyWidePortable(a, b);
#endif
}

// (high × 2^64 + low) / divisor and its remainder, for high < divisor. Usable in constant
// expressions; a caller on a hot path may prefer a hardware divide where there is one.
constexpr std::uint64_t DivideWideConstexpr(std::uint64_t high, std::uint64_t low,
                                            std::uint64_t divisor, std::uint64_t& remainder) {
  assert(high < divisor);
#if ADC_HAVE_NATIVE_UINT128
  const auto quotient = static_cast<std::uint64_t>(MakeWide(high, low) / divisor);
  remainder = low - quotient * divisor;  // below the divisor, so exact modulo 2^64
  return quotient;
#else
  return DivideWidePortable(high, low, divisor, remainder);
#endif
}

}  // namespace adc::wide
