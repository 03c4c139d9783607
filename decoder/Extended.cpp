#include "decoder/Extended.h"

#include <bit>
#include <cstring>

#include "decoder/Exceptions.h"

namespace adc {

namespace {

__extension__ using UInt128 = unsigned __int128;

constexpr int kBias = 16383;
constexpr std::uint16_t kMaxBiased = 0x7FFF;
constexpr std::uint64_t kIntegerBit = 1ull << 63;
constexpr std::uint64_t kQuietBit = 1ull << 62;

// A finite value in working form: magnitude = significand × 2^(exponent - 63), with the
// significand's top bit set unless the value is zero.
struct Unpacked {
  bool negative;
  std::int32_t exponent;
  std::uint64_t significand;
};

enum class Kind { kZero, kFinite, kInfinity, kQuietNaN, kSignallingNaN, kUnsupported };

Kind Classify(Extended x) {
  const std::uint16_t e = x.BiasedExponent();
  const std::uint64_t m = x.Significand();
  if (e == 0) return m == 0 ? Kind::kZero : Kind::kFinite;  // denormal or pseudo-denormal
  if ((m & kIntegerBit) == 0) return Kind::kUnsupported;    // unnormal, pseudo-inf, pseudo-NaN
  if (e == kMaxBiased) {
    if (m == kIntegerBit) return Kind::kInfinity;
    return (m & kQuietBit) != 0 ? Kind::kQuietNaN : Kind::kSignallingNaN;
  }
  return Kind::kFinite;
}

Unpacked Unpack(Extended x) {
  Unpacked u{x.Negative(), x.BiasedExponent() - kBias, x.Significand()};
  if (x.BiasedExponent() == 0) {
    // Denormals (and pseudo-denormals) have the exponent of the smallest normal.
    u.exponent = 1 - kBias;
    const int shift = std::countl_zero(u.significand);
    u.significand <<= shift;
    u.exponent -= shift;
  }
  return u;
}

// A normal finite number: the common case, with no special value or denormal to look at.
bool IsNormal(Extended x) {
  const std::uint16_t e = x.BiasedExponent();
  return e != 0 && e != kMaxBiased && (x.Significand() & kIntegerBit) != 0;
}

Unpacked UnpackNormal(Extended x) {
  return {x.Negative(), x.BiasedExponent() - kBias, x.Significand()};
}

// Shifts right, keeping every shifted-out bit as a sticky 1 in bit 0.
UInt128 ShiftRightJam(UInt128 value, int count) {
  if (count <= 0) return value;
  if (count >= 128) return value != 0 ? 1 : 0;
  const UInt128 lost = value & ((UInt128{1} << count) - 1);
  return (value >> count) | (lost != 0 ? 1 : 0);
}

std::uint64_t ShiftRightJam64(std::uint64_t value, int count) {
  if (count <= 0) return value;
  if (count >= 64) return value != 0 ? 1 : 0;
  return (value >> count) | ((value & ((1ull << count) - 1)) != 0 ? 1 : 0);
}

// The one rounding step of every operation. The exact result is
//   (significand + extra / 2^64) × 2^(exponent - 63),
// with the significand's top bit set (or significand and extra zero). Rounds to nearest, ties to
// even, to the 64-bit significand; denormalizes below the normal range; throws EOverflow above.
Extended RoundPack(bool negative, std::int32_t exponent, std::uint64_t significand,
                   std::uint64_t extra) {
  if (significand == 0 && extra == 0) return Extended::FromBits(negative, 0, 0);
  std::int32_t biased = exponent + kBias;
  if (biased >= kMaxBiased) throw EOverflow();
  if (biased <= 0) {
    // Denormalize: the result carries the smallest exponent; bits fall into `extra`.
    const int shift = 1 - biased;
    const UInt128 wide = ShiftRightJam((UInt128{significand} << 64) | extra, shift);
    significand = static_cast<std::uint64_t>(wide >> 64);
    extra = static_cast<std::uint64_t>(wide);
    biased = 0;
  }
  const bool roundBit = (extra & kIntegerBit) != 0;
  const bool sticky = (extra & ~kIntegerBit) != 0;
  if (roundBit && (sticky || (significand & 1) != 0)) {
    ++significand;
    if (significand == 0) {  // carried out of the top: 1.111…1 + ulp = 10.000…0
      significand = kIntegerBit;
      ++biased;
      if (biased >= kMaxBiased) throw EOverflow();
    } else if (biased == 0 && (significand & kIntegerBit) != 0) {
      biased = 1;  // a denormal rounded up into the smallest normal
    }
  }
  return Extended::FromBits(negative, static_cast<std::uint16_t>(biased), significand);
}

Extended Infinity(bool negative) {
  return Extended::FromBits(negative, kMaxBiased, kIntegerBit);
}

// NaN and invalid operands: returns true and sets `result` when an operand decides the result.
bool PropagateSpecial(Extended a, Extended b, Kind ka, Kind kb, Extended& result) {
  if (ka == Kind::kUnsupported || kb == Kind::kUnsupported || ka == Kind::kSignallingNaN ||
      kb == Kind::kSignallingNaN) {
    throw EInvalidOp();
  }
  if (ka == Kind::kQuietNaN && kb == Kind::kQuietNaN) {
    result = a.Significand() >= b.Significand() ? a : b;
    return true;
  }
  if (ka == Kind::kQuietNaN) return result = a, true;
  if (kb == Kind::kQuietNaN) return result = b, true;
  return false;
}

Extended AddMagnitudes(bool negative, Unpacked a, Unpacked b) {
  // |a| >= |b| is not needed here; order by exponent.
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

Extended SubtractMagnitudes(bool negative, Unpacked a, Unpacked b) {
  // Result sign: that of a when |a| > |b|.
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
  // Normalize so that the top bit sits at bit 126. With a shift of b by two or more places at
  // most one place is lost here, so the sticky bit stays below the rounding position.
  const auto high = static_cast<std::uint64_t>(difference >> 64);
  const int leading = high != 0 ? std::countl_zero(high)
                                : 64 + std::countl_zero(static_cast<std::uint64_t>(difference));
  const int shift = leading - 1;
  difference <<= shift;
  return RoundPack(negative != swapped, a.exponent - shift,
                   static_cast<std::uint64_t>(difference >> 63),
                   static_cast<std::uint64_t>(difference << 1));
}

Extended AddSigned(Extended a, bool negateB, Extended b) {
  if (IsNormal(a) && IsNormal(b)) {
    const Unpacked ua = UnpackNormal(a);
    const Unpacked ub = UnpackNormal(b);
    const bool signB = ub.negative != negateB;
    return ua.negative == signB ? AddMagnitudes(ua.negative, ua, ub)
                                : SubtractMagnitudes(ua.negative, ua, ub);
  }
  const Kind ka = Classify(a);
  const Kind kb = Classify(b);
  Extended special;
  if (PropagateSpecial(a, b, ka, kb, special)) return special;
  const bool signA = a.Negative();
  const bool signB = b.Negative() != negateB;
  if (ka == Kind::kInfinity || kb == Kind::kInfinity) {
    if (ka == Kind::kInfinity && kb == Kind::kInfinity && signA != signB) throw EInvalidOp();
    return ka == Kind::kInfinity ? Infinity(signA) : Infinity(signB);
  }
  if (ka == Kind::kZero && kb == Kind::kZero) {
    return Extended::FromBits(signA && signB, 0, 0);  // -0 + -0 = -0, otherwise +0
  }
  if (ka == Kind::kZero) return Extended::FromBits(signB, b.BiasedExponent(), b.Significand());
  if (kb == Kind::kZero) return a;
  Unpacked ua = Unpack(a);
  Unpacked ub = Unpack(b);
  if (signA == signB) return AddMagnitudes(signA, ua, ub);
  return SubtractMagnitudes(signA, ua, ub);
}

}  // namespace

Extended Extended::FromDouble(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const auto exponent = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((1ull << 52) - 1);
  if (exponent == 0x7FF) {
    // Infinities and NaNs keep their payload; the quiet bit lands on bit 62.
    return FromBits(negative, kMaxBiased, kIntegerBit | (fraction << 11));
  }
  if (exponent == 0) {
    if (fraction == 0) return FromBits(negative, 0, 0);
    const int shift = std::countl_zero(fraction);  // >= 12
    // fraction × 2^-1074 = (fraction << shift) × 2^(-1074 - shift), top bit at 63.
    return FromBits(negative, static_cast<std::uint16_t>(kBias - 1074 + 63 - shift),
                    fraction << shift);
  }
  return FromBits(negative, static_cast<std::uint16_t>(exponent - 1023 + kBias),
                  kIntegerBit | (fraction << 11));
}

bool Extended::IsNaN() const {
  const Kind k = Classify(*this);
  return k == Kind::kQuietNaN || k == Kind::kSignallingNaN;
}

bool Extended::IsInfinity() const {
  return Classify(*this) == Kind::kInfinity;
}

double Extended::ToDouble() const {
  const Kind kind = Classify(*this);
  switch (kind) {
    case Kind::kUnsupported:
    case Kind::kSignallingNaN:
      throw EInvalidOp();
    case Kind::kZero:
      return Negative() ? -0.0 : 0.0;
    case Kind::kInfinity:
      return std::bit_cast<double>((Negative() ? 1ull << 63 : 0) | (0x7FFull << 52));
    case Kind::kQuietNaN:
      return std::bit_cast<double>((Negative() ? 1ull << 63 : 0) | (0x7FFull << 52) |
                                   ((Significand() & ~kIntegerBit) >> 11));
    case Kind::kFinite:
      break;
  }
  const Unpacked u = Unpack(*this);
  std::int32_t biased = u.exponent + 1023;
  if (biased >= 0x7FF) throw EOverflow();
  // 53 significant bits: bits 63..11; the rest decides the rounding.
  std::uint64_t significand = u.significand;
  if (biased <= 0) {
    significand = ShiftRightJam64(significand, 1 - biased);
    biased = 0;
  }
  std::uint64_t kept = significand >> 11;
  const std::uint64_t rest = significand & 0x7FF;
  if (rest > 0x400 || (rest == 0x400 && (kept & 1) != 0)) {
    ++kept;
    if (kept == (1ull << 53)) {  // carried into the next binade
      kept >>= 1;
      ++biased;
    } else if (biased == 0 && kept == (1ull << 52)) {
      biased = 1;  // a denormal rounded up into the smallest normal
    }
  }
  if (biased >= 0x7FF) throw EOverflow();
  const std::uint64_t bits = (u.negative ? 1ull << 63 : 0) |
                             (static_cast<std::uint64_t>(biased) << 52) |
                             (kept & ((1ull << 52) - 1));
  return std::bit_cast<double>(bits);
}

std::uint64_t Extended::RoundToUInt64() const {
  if (Classify(*this) == Kind::kZero) return 0;
  const Unpacked u = Unpack(*this);
  if (u.exponent >= 63) return u.significand << (u.exponent - 63);  // exact (precondition)
  if (u.exponent < -1) return 0;                                    // below one half
  const int shift = 63 - u.exponent;                                // 1..64
  const std::uint64_t integer = shift == 64 ? 0 : u.significand >> shift;
  const std::uint64_t half = 1ull << (shift - 1);
  const std::uint64_t fraction = u.significand & ((half << 1) - 1);
  if (fraction > half || (fraction == half && (integer & 1) != 0)) return integer + 1;
  return integer;
}

Extended operator+(Extended a, Extended b) {
  return AddSigned(a, false, b);
}

Extended operator-(Extended a, Extended b) {
  return AddSigned(a, true, b);
}

namespace {

Extended MultiplyFinite(bool negative, Unpacked ua, Unpacked ub) {
  // product × 2^(ea + eb - 126), product in [2^126, 2^128).
  const UInt128 product = UInt128{ua.significand} * ub.significand;
  const std::int32_t exponent = ua.exponent + ub.exponent;
  if ((product >> 127) != 0) {
    return RoundPack(negative, exponent + 1, static_cast<std::uint64_t>(product >> 64),
                     static_cast<std::uint64_t>(product));
  }
  return RoundPack(negative, exponent, static_cast<std::uint64_t>(product >> 63),
                   static_cast<std::uint64_t>(product << 1));
}

Extended DivideFinite(bool negative, Unpacked ua, Unpacked ub) {
  // Quotient of the significands scaled into [2^63, 2^64).
  std::int32_t exponent = ua.exponent - ub.exponent;
  UInt128 numerator;
  if (ua.significand < ub.significand) {
    numerator = UInt128{ua.significand} << 64;
    --exponent;
  } else {
    numerator = UInt128{ua.significand} << 63;
  }
  const auto quotient = static_cast<std::uint64_t>(numerator / ub.significand);
  const auto remainder = static_cast<std::uint64_t>(numerator - UInt128{quotient} * ub.significand);
  // The remainder against half the divisor gives the round bit; anything left is sticky.
  std::uint64_t extra = 0;
  if (remainder != 0) {
    const UInt128 twice = UInt128{remainder} << 1;
    if (twice > ub.significand) {
      extra = kIntegerBit | 1;
    } else if (twice == ub.significand) {
      extra = kIntegerBit;
    } else {
      extra = 1;
    }
  }
  return RoundPack(negative, exponent, quotient, extra);
}

}  // namespace

Extended operator*(Extended a, Extended b) {
  const bool negative = a.Negative() != b.Negative();
  if (IsNormal(a) && IsNormal(b)) return MultiplyFinite(negative, UnpackNormal(a), UnpackNormal(b));
  const Kind ka = Classify(a);
  const Kind kb = Classify(b);
  Extended special;
  if (PropagateSpecial(a, b, ka, kb, special)) return special;
  if (ka == Kind::kInfinity || kb == Kind::kInfinity) {
    if (ka == Kind::kZero || kb == Kind::kZero) throw EInvalidOp();
    return Infinity(negative);
  }
  if (ka == Kind::kZero || kb == Kind::kZero) return Extended::FromBits(negative, 0, 0);
  return MultiplyFinite(negative, Unpack(a), Unpack(b));
}

Extended operator/(Extended a, Extended b) {
  const bool negative = a.Negative() != b.Negative();
  if (IsNormal(a) && IsNormal(b)) return DivideFinite(negative, UnpackNormal(a), UnpackNormal(b));
  const Kind ka = Classify(a);
  const Kind kb = Classify(b);
  Extended special;
  if (PropagateSpecial(a, b, ka, kb, special)) return special;
  if (ka == Kind::kInfinity) {
    if (kb == Kind::kInfinity) throw EInvalidOp();
    return Infinity(negative);
  }
  if (kb == Kind::kInfinity) return Extended::FromBits(negative, 0, 0);
  if (kb == Kind::kZero) {
    if (ka == Kind::kZero) throw EInvalidOp();
    throw EZeroDivide();
  }
  if (ka == Kind::kZero) return Extended::FromBits(negative, 0, 0);
  return DivideFinite(negative, Unpack(a), Unpack(b));
}

}  // namespace adc
