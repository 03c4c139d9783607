// Extended: binary floating point with a 64-bit significand and a 15-bit exponent, the
// 80-bit "extended" format, computed in software.
//
// Representation: exactly the 80-bit interchange layout — a sign bit, a biased exponent
// (bias 16383, 0 for zero and denormals, 0x7FFF for infinities and NaNs) and a 64-bit
// significand whose top bit is the explicit integer bit.
//
// Rounding contract: every operation (+ - * /) rounds its exact result once to a 64-bit
// significand, to nearest, ties to even; ToDouble rounds once to a 64-bit double, to nearest,
// ties to even. Denormal results are rounded in the same way at the bottom of the range.
// There is no global rounding mode, precision setting or flag state, and the processor's
// floating-point control words are neither read nor changed: the answers are the same on every
// processor.
//
// Faults: an invalid operation (inf - inf, 0 * inf, 0 / 0, inf / inf, a signalling NaN or an
// unsupported encoding as operand) throws EInvalidOp; a finite non-zero value divided by zero
// throws EZeroDivide; a result too large for the format (or, in ToDouble, for a double) throws
// EOverflow. Underflow, denormal operands and inexact results raise nothing. A quiet NaN
// operand gives a quiet NaN.
//
// Not handled: other rounding modes or precisions, remainder, square root, comparisons.
#pragma once

#include <bit>
#include <cstdint>

namespace adc {

class Extended {
 public:
  // The exponent bias: a normal value (biased exponent 1 to 0x7FFE) is
  // significand × 2^(biased exponent - kExponentBias - 63).
  static constexpr int kExponentBias = 16383;

  constexpr Extended() = default;  // +0

  // The value with this exact 80-bit pattern.
  static constexpr Extended FromBits(bool negative, std::uint16_t biasedExponent,
                                     std::uint64_t significand) {
    Extended x;
    x.signExponent_ =
        static_cast<std::uint16_t>((negative ? 0x8000u : 0u) | (biasedExponent & 0x7FFFu));
    x.significand_ = significand;
    return x;
  }
  static constexpr Extended FromUInt64(std::uint64_t value) {  // exact
    if (value == 0) return {};
    const int shift = std::countl_zero(value);
    return FromBits(false, static_cast<std::uint16_t>(kExponentBias + 63 - shift), value << shift);
  }
  static constexpr Extended FromInt32(std::int32_t value) {  // exact
    const auto wide = static_cast<std::int64_t>(value);
    const Extended x = FromUInt64(static_cast<std::uint64_t>(wide < 0 ? -wide : wide));
    return FromBits(value < 0, x.BiasedExponent(), x.Significand());
  }
  static Extended FromDouble(double value);  // exact; quiet NaNs keep their payload

  // The value rounded to a double (nearest, ties to even). Throws EOverflow when it is finite but
  // too large for a double, EInvalidOp for a signalling NaN or an unsupported encoding.
  double ToDouble() const;

  // Precondition: 0 <= value < 2^64 (the sign of a zero is ignored). The value rounded to an
  // integer, to nearest, ties to even.
  std::uint64_t RoundToUInt64() const;

  constexpr bool Negative() const { return (signExponent_ & 0x8000u) != 0; }
  constexpr std::uint16_t BiasedExponent() const {
    return static_cast<std::uint16_t>(signExponent_ & 0x7FFFu);
  }
  constexpr std::uint64_t Significand() const { return significand_; }
  Extended Abs() const { return FromBits(false, BiasedExponent(), significand_); }
  bool IsZero() const { return BiasedExponent() == 0 && significand_ == 0; }
  bool IsNaN() const;

  // Same bits (so +0 != -0, and a NaN equals itself).
  friend bool operator==(Extended a, Extended b) = default;

 private:
  std::uint64_t significand_ = 0;
  std::uint16_t signExponent_ = 0;
};

// The four operations, each rounded once to the format:
Extended operator+(Extended a, Extended b);
Extended operator-(Extended a, Extended b);
Extended operator*(Extended a, Extended b);
Extended operator/(Extended a, Extended b);

// A divisor prepared once, for dividing many values by the same constant: the same result as
// dividing by its value, without a hardware divide.
class ExtendedDivisor {
 public:
  constexpr explicit ExtendedDivisor(Extended value);
  friend Extended operator/(Extended a, const ExtendedDivisor& b);

 private:
  Extended value_;
  std::uint64_t reciprocal_;  // of the significand; meaningful when the value is normal
};

}  // namespace adc

// The operations are defined inline, so that the conversion chain's constants fold into them;
// special values, denormals and faults leave the inline path for Extended.cpp.
#include "decoder/ExtendedArithmetic.h"
