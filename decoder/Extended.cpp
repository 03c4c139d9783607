// The out-of-line part of Extended: special values, denormals, results at the ends of the
// exponent range, and the faults.
#include <bit>

#include "decoder/Exceptions.h"
#include "decoder/Extended.h"

namespace adc {

namespace extended_detail {

namespace {

constexpr std::uint64_t kQuietBit = 1ull << 62;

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

// Any finite non-zero value; denormals (and pseudo-denormals) have the exponent of the smallest
// normal.
Unpacked Unpack(Extended x) {
  if (x.BiasedExponent() != 0) return UnpackNormal(x);
  const int shift = std::countl_zero(x.Significand());
  return {x.Negative(), 1 - kBias - shift, x.Significand() << shift};
}

std::uint64_t ShiftRightJam64(std::uint64_t value, int count) {
  if (count <= 0) return value;
  if (count >= 64) return value != 0 ? 1 : 0;
  return (value >> count) | ((value & ((1ull << count) - 1)) != 0 ? 1 : 0);
}

Extended Zero(bool negative) {
  return Extended::FromBits(negative, 0, 0);
}

Extended Infinity(bool negative) {
  return Extended::FromBits(negative, kMaxBiased, kIntegerBit);
}

// A finite value with its sign, a pseudo-denormal (exponent field 0, integer bit set) written
// with the exponent field 1 that it stands for.
Extended Canonical(bool negative, Extended x) {
  const bool pseudoDenormal = x.BiasedExponent() == 0 && (x.Significand() & kIntegerBit) != 0;
  return Extended::FromBits(negative, pseudoDenormal ? 1 : x.BiasedExponent(), x.Significand());
}

// A NaN or an invalid operand decides the result: returns true and sets `result`.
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

}  // namespace

Extended RoundPackEdge(bool negative, std::int32_t exponent, std::uint64_t significand,
                       std::uint64_t extra) {
  if (significand == 0 && extra == 0) return Zero(negative);
  std::int32_t biased = exponent + kBias;
  if (biased >= kMaxBiased) throw EOverflow();
  if (biased <= 0) {
    // Denormalize: the result carries the smallest exponent; bits fall into `extra`.
    const UInt128 wide = ShiftRightJam((UInt128{significand} << 64) | extra, 1 - biased);
    significand = static_cast<std::uint64_t>(wide >> 64);
    extra = static_cast<std::uint64_t>(wide);
    biased = 0;
  }
  const bool roundBit = (extra & kIntegerBit) != 0;
  const bool sticky = (extra << 1) != 0;
  if (roundBit && (sticky || (significand & 1) != 0)) {
    ++significand;
    if (significand == 0) {  // carried out of the top
      significand = kIntegerBit;
      ++biased;
      if (biased >= kMaxBiased) throw EOverflow();
    } else if (biased == 0 && (significand & kIntegerBit) != 0) {
      biased = 1;  // a denormal rounded up into the smallest normal
    }
  }
  return Extended::FromBits(negative, static_cast<std::uint16_t>(biased), significand);
}

Extended AddSpecial(Extended a, bool negateB, Extended b) {
  const Kind ka = Classify(a);
  const Kind kb = Classify(b);
  Extended special;
  if (PropagateSpecial(a, b, ka, kb, special)) return special;
  const bool signA = a.Negative();
  const bool signB = b.Negative() != negateB;
  if (ka == Kind::kInfinity || kb == Kind::kInfinity) {
    if (ka == Kind::kInfinity && kb == Kind::kInfinity && signA != signB) throw EInvalidOp();
    return Infinity(ka == Kind::kInfinity ? signA : signB);
  }
  if (ka == Kind::kZero && kb == Kind::kZero) return Zero(signA && signB);  // -0 + -0 = -0
  // x ± 0 is x, in its canonical form: a pseudo-denormal carries the exponent it stands for.
  if (ka == Kind::kZero) return Canonical(signB, b);
  if (kb == Kind::kZero) return Canonical(signA, a);
  const Unpacked ua = Unpack(a);
  const Unpacked ub = Unpack(b);
  return signA == signB ? AddMagnitudes(signA, ua, ub) : SubtractMagnitudes(signA, ua, ub);
}

Extended MultiplySpecial(Extended a, Extended b) {
  const Kind ka = Classify(a);
  const Kind kb = Classify(b);
  Extended special;
  if (PropagateSpecial(a, b, ka, kb, special)) return special;
  const bool negative = a.Negative() != b.Negative();
  if (ka == Kind::kInfinity || kb == Kind::kInfinity) {
    if (ka == Kind::kZero || kb == Kind::kZero) throw EInvalidOp();
    return Infinity(negative);
  }
  if (ka == Kind::kZero || kb == Kind::kZero) return Zero(negative);
  return MultiplyFinite(negative, Unpack(a), Unpack(b));
}

Extended DivideSpecial(Extended a, Extended b) {
  const Kind ka = Classify(a);
  const Kind kb = Classify(b);
  Extended special;
  if (PropagateSpecial(a, b, ka, kb, special)) return special;
  const bool negative = a.Negative() != b.Negative();
  if (ka == Kind::kInfinity) {
    if (kb == Kind::kInfinity) throw EInvalidOp();
    return Infinity(negative);
  }
  if (kb == Kind::kInfinity) return Zero(negative);
  if (kb == Kind::kZero) {
    if (ka == Kind::kZero) throw EInvalidOp();
    throw EZeroDivide();
  }
  if (ka == Kind::kZero) return Zero(negative);
  return DivideFinite(negative, Unpack(a), Unpack(b));
}

double ToDoubleEdge(Extended x) {
  const std::uint64_t sign = x.Negative() ? 1ull << 63 : 0;
  switch (Classify(x)) {
    case Kind::kUnsupported:
    case Kind::kSignallingNaN:
      throw EInvalidOp();
    case Kind::kZero:
      return std::bit_cast<double>(sign);
    case Kind::kInfinity:
      return std::bit_cast<double>(sign | (0x7FFull << 52));
    case Kind::kQuietNaN:
      return std::bit_cast<double>(sign | (0x7FFull << 52) |
                                   ((x.Significand() & ~kIntegerBit) >> 11));
    case Kind::kFinite:
      break;
  }
  const Unpacked u = Unpack(x);
  std::int32_t biased = u.exponent + kDoubleBias;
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
  return std::bit_cast<double>(sign | (static_cast<std::uint64_t>(biased) << 52) |
                               (kept & ((1ull << 52) - 1)));
}

Extended FromDoubleEdge(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t fraction = bits & ((1ull << 52) - 1);
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    // Infinities and NaNs keep their payload; the quiet bit lands on bit 62.
    return Extended::FromBits(negative, kMaxBiased, kIntegerBit | (fraction << 11));
  }
  if (fraction == 0) return Zero(negative);
  // A denormal: fraction × 2^-1074 = (fraction << shift) × 2^(-1074 - shift), top bit at 63.
  const int shift = std::countl_zero(fraction);
  return Extended::FromBits(negative, static_cast<std::uint16_t>(kBias - 1074 + 63 - shift),
                            fraction << shift);
}

}  // namespace extended_detail

bool Extended::IsNaN() const {
  const auto kind = extended_detail::Classify(*this);
  return kind == extended_detail::Kind::kQuietNaN || kind == extended_detail::Kind::kSignallingNaN;
}

std::uint64_t extended_detail::RoundToUInt64Edge(Extended x) {
  if (Classify(x) == Kind::kZero) return 0;
  return RoundUnpackedToUInt64(Unpack(x));
}

}  // namespace adc
