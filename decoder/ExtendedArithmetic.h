// The inline part of Extended's arithmetic: operations on two normal operands whose result is
// normal. Everything else (zeros, denormals, infinities, NaNs, unsupported encodings, results
// that underflow or overflow) is handed to the out-of-line functions of Extended.cpp.
// Included by decoder/Extended.h only.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <utility>

#include "decoder/Wide128.h"

namespace adc {

namespace extended_detail {

// The compiler's unsigned __int128 where there is one, two 64-bit halves elsewhere.
using UInt128 = wide::UInt128;

inline constexpr int kBias = Extended::kExponentBias;
inline constexpr int kDoubleBias = 1023;  // the exponent bias of a double
inline constexpr std::uint16_t kMaxBiased = 0x7FFF;
inline constexpr std::uint64_t kIntegerBit = 1ull << 63;

// A finite non-zero value in working form: magnitude = significand × 2^(exponent - 63), with
// the significand's top bit set.
struct Unpacked {
  bool negative;
  std::int32_t exponent;
  std::uint64_t significand;
};

constexpr bool IsNormal(Extended x) {
  const std::uint16_t e = x.BiasedExponent();
  return e != 0 && e != kMaxBiased && (x.Significand() & kIntegerBit) != 0;
}

constexpr Unpacked UnpackNormal(Extended x) {
  return {x.Negative(), x.BiasedExponent() - kBias, x.Significand()};
}

// Shifts right, keeping every shifted-out bit as a sticky 1 in bit 0.
constexpr UInt128 ShiftRightJam(UInt128 value, int count) {
  if (count <= 0) return value;
  if (count >= 128) return value != 0 ? 1 : 0;
  const UInt128 lost = value & ((UInt128{1} << count) - 1);
  return (value >> count) | (lost != 0 ? 1 : 0);
}

// (high:low) / divisor and its remainder, for high < divisor, so that the quotient fits 64 bits.
// On x86-64 one hardware divide; elsewhere the compiler's 128-bit division, or a long division
// in 32-bit digits where the compiler has no 128-bit type.
inline std::uint64_t DivideWide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                std::uint64_t& remainder) {
  assert(high < divisor);  // else the quotient does not fit and divq faults
#if defined(__x86_64__)
  std::uint64_t quotient;
  __asm__("divq %[divisor]"
          : "=a"(quotient), "=d"(remainder)
          : "a"(low), "d"(high), [divisor] "rm"(divisor)
          : "cc");
  return quotient;
#else
  return wide::DivideWideConstexpr(high, low, divisor, remainder);
#endif
}

// Out of line, in Extended.cpp.
Extended RoundPackEdge(bool negative, std::int32_t exponent, std::uint64_t significand,
                       std::uint64_t extra);
Extended AddSpecial(Extended a, bool negateB, Extended b);
Extended MultiplySpecial(Extended a, Extended b);
Extended DivideSpecial(Extended a, Extended b);
double ToDoubleEdge(Extended x);
std::uint64_t RoundToUInt64Edge(Extended x);
Extended FromDoubleEdge(double value);

// The one rounding step of every operation. The exact result is
//   (significand + extra / 2^64) × 2^(exponent - 63),
// with the significand's top bit set. Rounds to nearest, ties to even, to the 64-bit
// significand. Results near or beyond the ends of the exponent range (denormal, zero,
// overflow) go to RoundPackEdge.
inline Extended RoundPack(bool negative, std::int32_t exponent, std::uint64_t significand,
                          std::uint64_t extra) {
  std::int32_t biased = exponent + kBias;
  if (biased <= 0 || biased >= kMaxBiased - 1) [[unlikely]] {
    return RoundPackEdge(negative, exponent, significand, extra);
  }
  const bool roundBit = (extra & kIntegerBit) != 0;
  const bool sticky = (extra << 1) != 0;
  if (roundBit && (sticky || (significand & 1) != 0)) {
    if (++significand == 0) {  // carried out of the top: 1.111…1 + ulp = 10.000…0
      significand = kIntegerBit;
      ++biased;
    }
  }
  return Extended::FromBits(negative, static_cast<std::uint16_t>(biased), significand);
}

inline Extended AddMagnitudes(bool negative, Unpacked a, Unpacked b) {
  if (a.exponent < b.exponent) std::swap(a, b);
  // Significands at bits 126..63 leave bit 127 for the carry.
  const UInt128 wideA = UInt128{a.significand} << 63;
  const UInt128 wideB = ShiftRightJam(UInt128{b.significand} << 63, a.exponent - b.exponent);
  UInt128 sum = wideA + wideB;
  std::int32_t exponent = a.exponent;
  if ((sum >> 127) != 0) {
    sum = ShiftRightJam(sum, 1);
    ++exponent;
  }
  return RoundPack(negative, exponent, static_cast<std::uint64_t>(sum >> 63),
                   static_cast<std::uint64_t>(sum << 1));
}

inline Extended SubtractMagnitudes(bool negative, Unpacked a, Unpacked b) {
  // The result has a's sign when |a| > |b|.
  bool swapped = false;
  if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) {
    std::swap(a, b);
    swapped = true;
  }
  if (a.exponent == b.exponent && a.significand == b.significand) {
    return Extended::FromBits(false, 0, 0);  // x - x is +0 when rounding to nearest
  }
  const UInt128 wideA = UInt128{a.significand} << 63;
  const UInt128 wideB = ShiftRightJam(UInt128{b.significand} << 63, a.exponent - b.exponent);
  UInt128 difference = wideA - wideB;
  // Normalize so that the top bit sits at bit 126. When b was shifted by two or more places at
  // most one place is gained here, so the sticky bit stays far below the rounding position.
  const auto high = static_cast<std::uint64_t>(difference >> 64);
  const int leading = high != 0 ? std::countl_zero(high)
                                : 64 + std::countl_zero(static_cast<std::uint64_t>(difference));
  const int shift = leading - 1;
  difference <<= shift;
  return RoundPack(negative != swapped, a.exponent - shift,
                   static_cast<std::uint64_t>(difference >> 63),
                   static_cast<std::uint64_t>(difference << 1));
}

inline Extended AddNormal(Extended a, bool negateB, Extended b) {
  const Unpacked ua = UnpackNormal(a);
  const Unpacked ub = UnpackNormal(b);
  return ua.negative == (ub.negative != negateB) ? AddMagnitudes(ua.negative, ua, ub)
                                                 : SubtractMagnitudes(ua.negative, ua, ub);
}

inline Extended MultiplyFinite(bool negative, Unpacked a, Unpacked b) {
  // product × 2^(ea + eb - 126), with product in [2^126, 2^128).
  const UInt128 product = wide::MultiplyWide(a.significand, b.significand);
  const std::int32_t exponent = a.exponent + b.exponent;
  if ((product >> 127) != 0) {
    return RoundPack(negative, exponent + 1, static_cast<std::uint64_t>(product >> 64),
                     static_cast<std::uint64_t>(product));
  }
  return RoundPack(negative, exponent, static_cast<std::uint64_t>(product >> 63),
                   static_cast<std::uint64_t>(product << 1));
}

// (high:low) / divisor and its remainder, for a divisor with its top bit set and high < divisor,
// through the divisor's reciprocal: floor((2^128 - 1) / divisor) - 2^64 (Möller and Granlund,
// "Improved division by invariant integers", 2011, algorithm 4). Exactly DivideWide's answer,
// with two multiplications instead of a divide.
constexpr std::uint64_t DivideWideByReciprocal(std::uint64_t high, std::uint64_t low,
                                               std::uint64_t divisor, std::uint64_t reciprocal,
                                               std::uint64_t& remainder) {
  const UInt128 estimate = wide::MultiplyWide(reciprocal, high) + wide::MakeWide(high + 1, low);
  auto quotient = static_cast<std::uint64_t>(estimate >> 64);
  remainder = low - quotient * divisor;
  if (remainder > static_cast<std::uint64_t>(estimate)) {
    --quotient;
    remainder += divisor;
  }
  if (remainder >= divisor) [[unlikely]] {
    ++quotient;
    remainder -= divisor;
  }
  return quotient;
}

// For a significand with its top bit set; anything else (a zero, a denormal) has none.
constexpr std::uint64_t ReciprocalOf(std::uint64_t divisor) {
  if ((divisor & kIntegerBit) == 0) return 0;
  // (2^128 - 1) - 2^64 × divisor = (2^64 - 1 - divisor) × 2^64 + (2^64 - 1), and its first
  // half is below the divisor because the divisor's top bit is set.
  std::uint64_t remainder = 0;
  return wide::DivideWideConstexpr(~divisor, ~std::uint64_t{0}, divisor, remainder);
}

// Divides two finite non-zero values; divideWide(high, low, divisor, remainder) gives the
// quotient of the significands.
template <class DivideWideFunction>
inline Extended DivideFinite(bool negative, Unpacked a, Unpacked b, DivideWideFunction divideWide) {
  // Dividing by a power of two only moves the exponent (and may underflow).
  if (b.significand == kIntegerBit) {
    return RoundPack(negative, a.exponent - b.exponent, a.significand, 0);
  }
  // The quotient of the significands, scaled into [2^63, 2^64): a.significand × 2^64 (or × 2^63)
  // over b.significand.
  std::int32_t exponent = a.exponent - b.exponent;
  std::uint64_t high = a.significand;
  std::uint64_t low = 0;
  if (a.significand < b.significand) {
    --exponent;
  } else {
    low = high << 63;
    high >>= 1;
  }
  std::uint64_t remainder;
  const std::uint64_t quotient = divideWide(high, low, b.significand, remainder);
  // The remainder against half the divisor gives the round bit; anything left is sticky. Twice
  // the remainder may not fit 64 bits, so it is the remainder against what the divisor leaves.
  std::uint64_t extra = 0;
  if (remainder != 0) {
    const std::uint64_t rest = b.significand - remainder;  // remainder < divisor
    if (remainder > rest) {
      extra = kIntegerBit | 1;
    } else if (remainder == rest) {
      extra = kIntegerBit;
    } else {
      extra = 1;
    }
  }
  return RoundPack(negative, exponent, quotient, extra);
}

// Precondition: 0 <= value < 2^64.
constexpr std::uint64_t RoundUnpackedToUInt64(Unpacked u) {
  if (u.exponent >= 63) return u.significand;  // exponent 63, exact (precondition)
  if (u.exponent < -1) return 0;               // below one half
  const int shift = 63 - u.exponent;           // 1..64
  const std::uint64_t integer = shift == 64 ? 0 : u.significand >> shift;
  const std::uint64_t half = 1ull << (shift - 1);
  const std::uint64_t fraction = u.significand & ((half << 1) - 1);
  if (fraction > half || (fraction == half && (integer & 1) != 0)) return integer + 1;
  return integer;
}

inline Extended DivideFinite(bool negative, Unpacked a, Unpacked b) {
  return DivideFinite(negative, a, b, DivideWide);
}

}  // namespace extended_detail

inline Extended operator+(Extended a, Extended b) {
  using namespace extended_detail;
  if (IsNormal(a) && IsNormal(b)) return AddNormal(a, false, b);
  return AddSpecial(a, false, b);
}

inline Extended operator-(Extended a, Extended b) {
  using namespace extended_detail;
  if (IsNormal(a) && IsNormal(b)) return AddNormal(a, true, b);
  return AddSpecial(a, true, b);
}

inline Extended operator*(Extended a, Extended b) {
  using namespace extended_detail;
  if (IsNormal(a) && IsNormal(b)) {
    return MultiplyFinite(a.Negative() != b.Negative(), UnpackNormal(a), UnpackNormal(b));
  }
  return MultiplySpecial(a, b);
}

inline Extended operator/(Extended a, Extended b) {
  using namespace extended_detail;
  if (IsNormal(a) && IsNormal(b)) {
    return DivideFinite(a.Negative() != b.Negative(), UnpackNormal(a), UnpackNormal(b));
  }
  return DivideSpecial(a, b);
}

constexpr ExtendedDivisor::ExtendedDivisor(Extended value)
    : value_(value), reciprocal_(extended_detail::ReciprocalOf(value.Significand())) {}

inline Extended operator/(Extended a, const ExtendedDivisor& b) {
  using namespace extended_detail;
  if (IsNormal(a) && IsNormal(b.value_)) {
    const std::uint64_t reciprocal = b.reciprocal_;
    return DivideFinite(a.Negative() != b.value_.Negative(), UnpackNormal(a),
                        UnpackNormal(b.value_),
                        [reciprocal](std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                     std::uint64_t& remainder) {
                          return DivideWideByReciprocal(high, low, divisor, reciprocal, remainder);
                        });
  }
  return a / b.value_;
}

inline Extended Extended::FromDouble(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto exponent = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
  if (exponent == 0 || exponent == 0x7FF) [[unlikely]] {
    return extended_detail::FromDoubleEdge(value);
  }
  return FromBits(
      (bits >> 63) != 0,
      static_cast<std::uint16_t>(exponent - extended_detail::kDoubleBias + kExponentBias),
      extended_detail::kIntegerBit | (bits << 11));
}

inline std::uint64_t Extended::RoundToUInt64() const {
  using namespace extended_detail;
  // The precondition: zero of either sign, or a finite non-negative value below 2^64.
  assert(IsZero() || (!Negative() && BiasedExponent() < kBias + 64));
  return IsNormal(*this) ? RoundUnpackedToUInt64(UnpackNormal(*this)) : RoundToUInt64Edge(*this);
}

inline double Extended::ToDouble() const {
  using namespace extended_detail;
  // A normal double: 53 significant bits, bits 63..11; the rest decides the rounding.
  const std::int32_t biased = BiasedExponent() - kBias + kDoubleBias;
  if (!IsNormal(*this) || biased <= 0 || biased >= 0x7FE) [[unlikely]] {
    return ToDoubleEdge(*this);
  }
  std::uint64_t kept = Significand() >> 11;  // top bit 52: the implicit bit
  const std::uint64_t rest = Significand() & 0x7FF;
  if (rest > 0x400 || (rest == 0x400 && (kept & 1) != 0)) ++kept;
  // A carry out of 53 bits moves into the exponent field, which is then one higher: exactly the
  // next binade with a zero fraction.
  const std::uint64_t fieldBits = (static_cast<std::uint64_t>(biased - 1) << 52) + kept;
  return std::bit_cast<double>((Negative() ? 1ull << 63 : 0) | fieldBits);
}

}  // namespace adc
