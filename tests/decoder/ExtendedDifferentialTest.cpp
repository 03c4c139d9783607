// adc::Extended checked bit for bit against the host's x87 long double, the independent
// reference where long double is the 80-bit format with a 64-bit significand (x86 Linux).
//
// For every operation the host computes the same operands with its fault flags cleared before
// and read after; the flags decide what Extended must do:
//   FE_INVALID   -> throw EInvalidOp     FE_DIVBYZERO -> throw EZeroDivide
//   FE_OVERFLOW  -> throw EOverflow      none of them -> no throw, the same bits
// (a quiet NaN result is compared only as "a NaN"; inexact and underflow never throw).
//
// Elsewhere every test is skipped with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decoder/Exceptions.h"
#include "decoder/Extended.h"

namespace {

using adc::Extended;

constexpr bool kHostIsX87 = std::numeric_limits<long double>::radix == 2 &&
                            std::numeric_limits<long double>::digits == 64 &&
                            std::numeric_limits<long double>::max_exponent == 16384 &&
                            sizeof(long double) >= 10;

#ifdef ADC_LONG_TESTS
constexpr int kSamplesPerOperation = 20'000'000;
#else
constexpr int kSamplesPerOperation = 300'000;
#endif
constexpr int kMaxReportedMismatches = 20;

// ---------------------------------------------------------------------------------------------
// 80-bit patterns

struct Bits {
  bool negative = false;
  std::uint16_t exponent = 0;  // biased, 15 bits
  std::uint64_t significand = 0;

  friend bool operator==(const Bits&, const Bits&) = default;
};

constexpr std::uint64_t kIntegerBit = 0x8000000000000000u;
constexpr std::uint16_t kMaxExponent = 0x7FFF;
constexpr std::uint16_t kBias = 0x3FFF;

Bits BitsOf(Extended x) {
  return {x.Negative(), x.BiasedExponent(), x.Significand()};
}
Extended ExtendedOf(Bits b) {
  return Extended::FromBits(b.negative, b.exponent, b.significand);
}

// The x87 layout in memory: 8 bytes of significand, then sign and exponent, little-endian.
constexpr std::size_t kHostBytes = sizeof(long double) < 10 ? sizeof(long double) : 10;

Bits BitsOf(long double x) {
  unsigned char bytes[10] = {};
  std::memcpy(bytes, &x, kHostBytes);
  Bits b;
  std::memcpy(&b.significand, bytes, 8);
  std::uint16_t signExponent = 0;
  std::memcpy(&signExponent, bytes + 8, 2);
  b.negative = (signExponent & 0x8000u) != 0;
  b.exponent = static_cast<std::uint16_t>(signExponent & 0x7FFFu);
  return b;
}

long double HostOf(Bits b) {
  unsigned char bytes[10] = {};
  std::memcpy(bytes, &b.significand, 8);
  const auto signExponent = static_cast<std::uint16_t>((b.negative ? 0x8000u : 0u) | b.exponent);
  std::memcpy(bytes + 8, &signExponent, 2);
  long double x = 0;
  std::memcpy(&x, bytes, kHostBytes);
  return x;
}

bool IsNaN(Bits b) {
  return b.exponent == kMaxExponent && (b.significand << 1) != 0;
}

// Unnormals, pseudo-infinities, pseudo-NaNs (integer bit clear where it must be set) and
// pseudo-denormals (integer bit set with a zero exponent).
bool IsNonCanonical(Bits b) {
  const bool integerBit = (b.significand & kIntegerBit) != 0;
  return b.exponent == 0 ? integerBit : !integerBit;
}

std::string Describe(Bits b) {
  char text[96];
  std::snprintf(text, sizeof text, "{%c 0x%04X 0x%016" PRIX64 "}", b.negative ? '-' : '+',
                static_cast<unsigned>(b.exponent), b.significand);
  return text;
}

std::string DescribeDouble(std::uint64_t bits) {
  char text[64];
  std::snprintf(text, sizeof text, "0x%016" PRIX64, bits);
  return text;
}

std::uint64_t BitsOfDouble(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

double DoubleOf(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// ---------------------------------------------------------------------------------------------
// Outcomes

enum class Fault { kNone, kInvalidOp, kZeroDivide, kOverflow, kOther };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kNone:
      return "no fault";
    case Fault::kInvalidOp:
      return "EInvalidOp";
    case Fault::kZeroDivide:
      return "EZeroDivide";
    case Fault::kOverflow:
      return "EOverflow";
    case Fault::kOther:
      return "another exception";
  }
  return "?";
}

// A result is either a fault, or an 80-bit value, or a double's bits.
struct Outcome {
  Fault fault = Fault::kNone;
  Bits value;                  // for the 80-bit operations
  std::uint64_t doubleBits{};  // for ToDouble
  std::string detail;          // what() of an unexpected exception
};

enum class Op { kAdd, kSub, kMul, kDiv, kToDouble };

const char* OpName(Op op) {
  switch (op) {
    case Op::kAdd:
      return "+";
    case Op::kSub:
      return "-";
    case Op::kMul:
      return "*";
    case Op::kDiv:
      return "/";
    case Op::kToDouble:
      return "ToDouble";
  }
  return "?";
}

bool IsDoubleNaN(std::uint64_t bits) {
  return (bits & 0x7FFFFFFFFFFFFFFFu) > 0x7FF0000000000000u;
}

Fault FaultFromFlags(int flags) {
  // One operation raises at most one of these; invalid is checked first because an invalid
  // operation never also divides by zero or overflows.
  if (flags & FE_INVALID) return Fault::kInvalidOp;
  if (flags & FE_DIVBYZERO) return Fault::kZeroDivide;
  if (flags & FE_OVERFLOW) return Fault::kOverflow;
  return Fault::kNone;
}

// The host's answer. The operands pass through volatile objects so that the operation is
// neither folded at compile time nor moved across the flag calls; the file is also built with
// -frounding-math and with signalling NaNs honoured (see CMakeLists.txt).
Outcome HostOutcome(Op op, Bits a, Bits b) {
  volatile long double x = HostOf(a);
  volatile long double y = HostOf(b);
  Outcome out;
  std::feclearexcept(FE_ALL_EXCEPT);
  if (op == Op::kToDouble) {
    volatile auto r = static_cast<double>(x);
    const int flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    out.doubleBits = BitsOfDouble(r);
    out.fault = FaultFromFlags(flags);
    return out;
  }
  volatile long double r = 0;
  switch (op) {
    case Op::kAdd:
      r = x + y;
      break;
    case Op::kSub:
      r = x - y;
      break;
    case Op::kMul:
      r = x * y;
      break;
    case Op::kDiv:
      r = x / y;
      break;
    case Op::kToDouble:
      break;
  }
  const int flags = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  out.value = BitsOf(static_cast<long double>(r));
  out.fault = FaultFromFlags(flags);
  return out;
}

Outcome ExtendedOutcome(Op op, Bits a, Bits b) {
  Outcome out;
  try {
    const Extended x = ExtendedOf(a);
    const Extended y = ExtendedOf(b);
    switch (op) {
      case Op::kAdd:
        out.value = BitsOf(x + y);
        break;
      case Op::kSub:
        out.value = BitsOf(x - y);
        break;
      case Op::kMul:
        out.value = BitsOf(x * y);
        break;
      case Op::kDiv:
        out.value = BitsOf(x / y);
        break;
      case Op::kToDouble:
        out.doubleBits = BitsOfDouble(x.ToDouble());
        break;
    }
  } catch (const adc::EInvalidOp&) {
    out.fault = Fault::kInvalidOp;
  } catch (const adc::EZeroDivide&) {
    out.fault = Fault::kZeroDivide;
  } catch (const adc::EOverflow&) {
    out.fault = Fault::kOverflow;
  } catch (const std::exception& e) {
    out.fault = Fault::kOther;
    out.detail = e.what();
  }
  return out;
}

std::string DescribeOutcome(Op op, const Outcome& o) {
  if (o.fault != Fault::kNone) {
    return std::string(FaultName(o.fault)) + (o.detail.empty() ? "" : " (" + o.detail + ")");
  }
  return op == Op::kToDouble ? DescribeDouble(o.doubleBits) : Describe(o.value);
}

// Whether Extended's outcome is the one the host's demands.
bool Agrees(Op op, const Outcome& host, const Outcome& ext) {
  if (host.fault != ext.fault) return false;
  if (host.fault != Fault::kNone) return true;
  if (op == Op::kToDouble) {
    if (IsDoubleNaN(host.doubleBits)) return IsDoubleNaN(ext.doubleBits);
    return host.doubleBits == ext.doubleBits;
  }
  if (IsNaN(host.value)) return IsNaN(ext.value);
  return host.value == ext.value;
}

// Readable parameters in GoogleTest's messages.
void PrintTo(Op op, std::ostream* os) {
  *os << OpName(op);
}

std::string DescribeCase(Op op, Bits a, Bits b) {
  if (op == Op::kToDouble) return std::string("ToDouble(") + Describe(a) + ")";
  return Describe(a) + " " + OpName(op) + " " + Describe(b);
}

// ---------------------------------------------------------------------------------------------
// The host must really be the reference: x87 precision control at 64 bits, rounding to nearest.

std::optional<std::string> WhyHostIsNoReference() {
  if constexpr (!kHostIsX87) {
    return "long double here is not the x87 80-bit format (digits = " +
           std::to_string(std::numeric_limits<long double>::digits) +
           "), so there is no host reference for Extended";
  }
  if (std::fegetround() != FE_TONEAREST) return "the host does not round to nearest";
#if defined(__x86_64__) || defined(__i386__)
  unsigned short controlWord = 0;
  __asm__ volatile("fnstcw %0" : "=m"(controlWord));
  if (((controlWord >> 8) & 3u) != 3u) return "the x87 precision control is not 64 bits";
  if (((controlWord >> 10) & 3u) != 0u) return "the x87 rounding control is not to nearest";
  if ((controlWord & 0x3Fu) != 0x3Fu) return "x87 exceptions are not masked";
#endif
  return std::nullopt;
}

class ExtendedVsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = WhyHostIsNoReference()) GTEST_SKIP() << *why;
  }
};

// ---------------------------------------------------------------------------------------------
// Boundary table: every row states its answer, worked out by hand, and both the host and
// Extended must give it (so a wrong row or a wrong harness shows up as a host disagreement).

constexpr Bits X(bool negative, std::uint16_t exponent, std::uint64_t significand) {
  return {negative, exponent, significand};
}
constexpr Bits kOne = X(false, kBias, kIntegerBit);
constexpr Bits kTwo = X(false, kBias + 1, kIntegerBit);
constexpr Bits kHalf = X(false, kBias - 1, kIntegerBit);
constexpr Bits kMinusHalf = X(true, kBias - 1, kIntegerBit);
constexpr Bits kOneAndHalf = X(false, kBias, 0xC000000000000000u);
constexpr Bits kMinusThree = X(true, kBias + 1, 0xC000000000000000u);
constexpr Bits kPlusZero = X(false, 0, 0);
constexpr Bits kMinusZero = X(true, 0, 0);
constexpr Bits kPlusInf = X(false, kMaxExponent, kIntegerBit);
constexpr Bits kMinusInf = X(true, kMaxExponent, kIntegerBit);
constexpr Bits kQuietNaN = X(false, kMaxExponent, 0xC000000000000000u);
constexpr Bits kSignallingNaN = X(false, kMaxExponent, 0xA000000000000000u);
constexpr Bits kSmallestDenormal = X(false, 0, 1);
constexpr Bits kLargestDenormal = X(false, 0, 0x7FFFFFFFFFFFFFFFu);
constexpr Bits kSmallestNormal = X(false, 1, kIntegerBit);
constexpr Bits kLargestFinite = X(false, 0x7FFE, 0xFFFFFFFFFFFFFFFFu);
constexpr Bits kMinusLargestFinite = X(true, 0x7FFE, 0xFFFFFFFFFFFFFFFFu);
constexpr Bits kTwoToMinus64 = X(false, kBias - 64, kIntegerBit);  // half an ulp of 1

struct Expect {
  Fault fault = Fault::kNone;
  Bits value;
  std::uint64_t doubleBits = 0;
  bool nan = false;
};
Expect Value(Bits b) {
  return {Fault::kNone, b, 0, false};
}
Expect DoubleValue(std::uint64_t bits) {
  return {Fault::kNone, {}, bits, false};
}
Expect AnyNaN() {
  return {Fault::kNone, {}, 0, true};
}
Expect Throws(Fault f) {
  return {f, {}, 0, false};
}

struct BoundaryRow {
  const char* name;
  Op op;
  Bits a;
  Bits b;
  Expect expect;
};

void PrintTo(const BoundaryRow& row, std::ostream* os) {
  *os << row.name;
}

bool Meets(Op op, const Outcome& o, const Expect& e) {
  if (o.fault != e.fault) return false;
  if (e.fault != Fault::kNone) return true;
  if (op == Op::kToDouble) return e.nan ? IsDoubleNaN(o.doubleBits) : o.doubleBits == e.doubleBits;
  return e.nan ? IsNaN(o.value) : o.value == e.value;
}

std::string DescribeExpect(Op op, const Expect& e) {
  if (e.fault != Fault::kNone) return FaultName(e.fault);
  if (e.nan) return "a NaN";
  return op == Op::kToDouble ? DescribeDouble(e.doubleBits) : Describe(e.value);
}

const BoundaryRow kBoundaryRows[] = {
    // Ties to even and just off a tie, at the 64th bit.
    {"OnePlusHalfUlpTiesDownToEven", Op::kAdd, kOne, kTwoToMinus64, Value(kOne)},
    {"OddPlusHalfUlpTiesUpToEven", Op::kAdd, X(false, kBias, 0x8000000000000001u), kTwoToMinus64,
     Value(X(false, kBias, 0x8000000000000002u))},
    // 2^-64 + 2^-127: the sticky bit alone decides.
    {"JustAboveTieRoundsUp", Op::kAdd, kOne, X(false, kBias - 64, 0x8000000000000001u),
     Value(X(false, kBias, 0x8000000000000001u))},
    // 2^-64 - 2^-128.
    {"JustBelowTieRoundsDown", Op::kAdd, kOne, X(false, kBias - 65, 0xFFFFFFFFFFFFFFFFu),
     Value(kOne)},
    // 1 - 2^-65 lies halfway between 1 - 2^-64 (odd) and 1.
    {"SubtractionTieBelowOneGoesToOne", Op::kSub, kOne, X(false, kBias - 65, kIntegerBit),
     Value(kOne)},
    // (1 + 2^-32)^2 = 1 + 2^-31 + 2^-64: a tie in a product.
    {"ProductTieToEven", Op::kMul, X(false, kBias, 0x8000000080000000u),
     X(false, kBias, 0x8000000080000000u), Value(X(false, kBias, 0x8000000100000000u))},
    // (1 + 2^-32)(1 + 2^-32 + 2^-63) = 1 + 2^-31 + 2^-63 + 2^-64 + 2^-95.
    {"ProductJustAboveTie", Op::kMul, X(false, kBias, 0x8000000080000000u),
     X(false, kBias, 0x8000000080000001u), Value(X(false, kBias, 0x8000000100000002u))},
    // 1/3 = 1.0101…b × 2^-2: the bits after the 64th are 1010…, so it rounds up.
    {"OneThirdRoundsUp", Op::kDiv, kOne, X(false, kBias + 1, 0xC000000000000000u),
     Value(X(false, kBias - 2, 0xAAAAAAAAAAAAAAABu))},
    {"MinusOneThirdRoundsAwayFromZero", Op::kDiv, kOne, kMinusThree,
     Value(X(true, kBias - 2, 0xAAAAAAAAAAAAAAABu))},

    // Carry into the next binade.
    {"SumCarriesIntoNextBinade", Op::kAdd, X(false, kBias, 0xFFFFFFFFFFFFFFFFu), kTwoToMinus64,
     Value(kTwo)},
    // (2 - 2^-63)(1 + 2^-63) = 2 - 2^-126.
    {"ProductCarriesIntoNextBinade", Op::kMul, X(false, kBias, 0xFFFFFFFFFFFFFFFFu),
     X(false, kBias, 0x8000000000000001u), Value(kTwo)},
    // Cancellation: the result needs a long shift left and is exact.
    // (1 + 2^-62) - (2^-64 + 2^-127): just below a tie, and the 2^-127 is lost in alignment.
    {"DifferenceJustBelowTieRoundsDown", Op::kSub, X(false, kBias, 0x8000000000000002u),
     X(false, kBias - 64, 0x8000000000000001u), Value(X(false, kBias, 0x8000000000000001u))},
    {"CancellationIsExact", Op::kSub, X(false, kBias, 0x8000000000000001u), kOne,
     Value(X(false, kBias - 63, kIntegerBit))},

    // Denormals.
    {"SmallestDenormalFromProduct", Op::kMul, kSmallestNormal, X(false, kBias - 63, kIntegerBit),
     Value(kSmallestDenormal)},
    {"HalfSmallestDenormalTiesToZero", Op::kMul, kSmallestDenormal, kHalf, Value(kPlusZero)},
    {"ThreeHalvesSmallestDenormalTiesToTwo", Op::kMul, kSmallestDenormal, kOneAndHalf,
     Value(X(false, 0, 2))},
    {"NegativeTinyTiesToMinusZero", Op::kMul, kSmallestDenormal, kMinusHalf, Value(kMinusZero)},
    {"DenormalsSumIntoSmallestNormal", Op::kAdd, kLargestDenormal, kSmallestDenormal,
     Value(kSmallestNormal)},
    {"SmallestNormalHalvedIsDenormal", Op::kDiv, kSmallestNormal, kTwo,
     Value(X(false, 0, 0x4000000000000000u))},
    // (2^63 + 1) / 2 units of the smallest denormal: a tie, to even 2^62.
    {"DenormalQuotientTiesDown", Op::kDiv, X(false, 1, 0x8000000000000001u), kTwo,
     Value(X(false, 0, 0x4000000000000000u))},
    {"DenormalQuotientTiesUp", Op::kDiv, X(false, 1, 0x8000000000000003u), kTwo,
     Value(X(false, 0, 0x4000000000000002u))},
    {"DenormalMinusItselfIsPlusZero", Op::kSub, kSmallestDenormal, kSmallestDenormal,
     Value(kPlusZero)},

    // Largest finite and overflow. An ulp of the largest value is 2^16320.
    {"LargestFiniteTimesOne", Op::kMul, kLargestFinite, kOne, Value(kLargestFinite)},
    {"LargestPlusHalfUlpTiesToOverflow", Op::kAdd, kLargestFinite,
     X(false, kBias + 16319, kIntegerBit), Throws(Fault::kOverflow)},
    {"LargestPlusLessThanHalfUlpStays", Op::kAdd, kLargestFinite,
     X(false, kBias + 16318, 0xFFFFFFFFFFFFFFFFu), Value(kLargestFinite)},
    {"LargestTimesTwoOverflows", Op::kMul, kLargestFinite, kTwo, Throws(Fault::kOverflow)},
    {"MinusLargestMinusLargestOverflows", Op::kSub, kMinusLargestFinite, kLargestFinite,
     Throws(Fault::kOverflow)},
    {"LargestOverHalfOverflows", Op::kDiv, kLargestFinite, kHalf, Throws(Fault::kOverflow)},

    // Signs of zero.
    {"XMinusXIsPlusZero", Op::kSub, kOneAndHalf, kOneAndHalf, Value(kPlusZero)},
    {"MinusXPlusXIsPlusZero", Op::kAdd, kMinusThree, X(false, kBias + 1, 0xC000000000000000u),
     Value(kPlusZero)},
    {"MinusZeroPlusMinusZero", Op::kAdd, kMinusZero, kMinusZero, Value(kMinusZero)},
    {"PlusZeroPlusMinusZero", Op::kAdd, kPlusZero, kMinusZero, Value(kPlusZero)},
    {"MinusZeroMinusPlusZero", Op::kSub, kMinusZero, kPlusZero, Value(kMinusZero)},
    {"ZeroTimesNegativeIsMinusZero", Op::kMul, kPlusZero, kMinusThree, Value(kMinusZero)},
    {"MinusZeroOverPositiveIsMinusZero", Op::kDiv, kMinusZero, kOneAndHalf, Value(kMinusZero)},

    // Faults, infinities, NaNs and unsupported encodings.
    {"OneOverZeroDividesByZero", Op::kDiv, kOne, kPlusZero, Throws(Fault::kZeroDivide)},
    {"DenormalOverMinusZeroDividesByZero", Op::kDiv, kSmallestDenormal, kMinusZero,
     Throws(Fault::kZeroDivide)},
    {"ZeroOverZeroIsInvalid", Op::kDiv, kPlusZero, kMinusZero, Throws(Fault::kInvalidOp)},
    {"InfMinusInfIsInvalid", Op::kSub, kPlusInf, kPlusInf, Throws(Fault::kInvalidOp)},
    {"InfPlusMinusInfIsInvalid", Op::kAdd, kPlusInf, kMinusInf, Throws(Fault::kInvalidOp)},
    {"ZeroTimesInfIsInvalid", Op::kMul, kMinusZero, kPlusInf, Throws(Fault::kInvalidOp)},
    {"InfOverInfIsInvalid", Op::kDiv, kMinusInf, kPlusInf, Throws(Fault::kInvalidOp)},
    {"InfOverZeroIsInf", Op::kDiv, kPlusInf, kMinusZero, Value(kMinusInf)},
    {"OneOverInfIsZero", Op::kDiv, kOne, kMinusInf, Value(kMinusZero)},
    {"InfPlusFiniteIsInf", Op::kAdd, kPlusInf, kLargestFinite, Value(kPlusInf)},
    {"InfTimesNegativeIsMinusInf", Op::kMul, kPlusInf, kMinusThree, Value(kMinusInf)},
    {"SignallingNaNOperandIsInvalid", Op::kAdd, kSignallingNaN, kOne, Throws(Fault::kInvalidOp)},
    {"SignallingNaNSecondOperandIsInvalid", Op::kMul, kOne, kSignallingNaN,
     Throws(Fault::kInvalidOp)},
    {"QuietNaNOperandGivesNaN", Op::kMul, kQuietNaN, kTwo, AnyNaN()},
    {"QuietNaNOverZeroGivesNaN", Op::kDiv, kQuietNaN, kPlusZero, AnyNaN()},
    {"UnnormalOperandIsInvalid", Op::kAdd, X(false, kBias, 0x4000000000000000u), kOne,
     Throws(Fault::kInvalidOp)},
    {"PseudoInfinityOperandIsInvalid", Op::kMul, X(false, kMaxExponent, 0), kOne,
     Throws(Fault::kInvalidOp)},
    {"PseudoNaNOperandIsInvalid", Op::kSub, kOne, X(true, kMaxExponent, 0x4000000000000001u),
     Throws(Fault::kInvalidOp)},

    // Rounding to a double: 53 bits, the 11 lowest significand bits decide.
    {"ToDoubleExact", Op::kToDouble, kOneAndHalf, {}, DoubleValue(0x3FF8000000000000u)},
    {"ToDoubleTieDownToEven",
     Op::kToDouble,
     X(false, kBias, 0x8000000000000400u),
     {},
     DoubleValue(0x3FF0000000000000u)},
    {"ToDoubleTieUpToEven",
     Op::kToDouble,
     X(false, kBias, 0x8000000000000C00u),
     {},
     DoubleValue(0x3FF0000000000002u)},
    {"ToDoubleJustAboveTie",
     Op::kToDouble,
     X(false, kBias, 0x8000000000000401u),
     {},
     DoubleValue(0x3FF0000000000001u)},
    {"ToDoubleJustBelowTie",
     Op::kToDouble,
     X(true, kBias, 0x80000000000003FFu),
     {},
     DoubleValue(0xBFF0000000000000u)},
    {"ToDoubleCarriesIntoNextBinade",
     Op::kToDouble,
     X(false, kBias, 0xFFFFFFFFFFFFFC00u),
     {},
     DoubleValue(0x4000000000000000u)},
    {"ToDoubleSmallestDenormal",
     Op::kToDouble,
     X(false, kBias - 1074, kIntegerBit),
     {},
     DoubleValue(0x0000000000000001u)},
    {"ToDoubleHalfSmallestDenormalTiesToZero",
     Op::kToDouble,
     X(false, kBias - 1075, kIntegerBit),
     {},
     DoubleValue(0)},
    {"ToDoubleJustAboveHalfSmallestDenormal",
     Op::kToDouble,
     X(false, kBias - 1075, 0x8000000000000001u),
     {},
     DoubleValue(0x0000000000000001u)},
    {"ToDoubleNegativeTinyIsMinusZero",
     Op::kToDouble,
     X(true, kBias - 1080, kIntegerBit),
     {},
     DoubleValue(0x8000000000000000u)},
    // (2^53 - 1) × 2^-1075: halfway between the largest denormal and the smallest normal.
    {"ToDoubleDenormalCarriesIntoNormal",
     Op::kToDouble,
     X(false, kBias - 1023, 0xFFFFFFFFFFFFF800u),
     {},
     DoubleValue(0x0010000000000000u)},
    // 1.5 × 2^-1074: a tie between one and two units, to even.
    {"ToDoubleDenormalTieToEven",
     Op::kToDouble,
     X(false, kBias - 1074, 0xC000000000000000u),
     {},
     DoubleValue(0x0000000000000002u)},
    {"ToDoubleExtendedDenormalIsZero", Op::kToDouble, kLargestDenormal, {}, DoubleValue(0)},
    {"ToDoubleLargestDouble",
     Op::kToDouble,
     X(false, kBias + 1023, 0xFFFFFFFFFFFFF800u),
     {},
     DoubleValue(0x7FEFFFFFFFFFFFFFu)},
    {"ToDoubleJustBelowOverflowTie",
     Op::kToDouble,
     X(false, kBias + 1023, 0xFFFFFFFFFFFFFBFFu),
     {},
     DoubleValue(0x7FEFFFFFFFFFFFFFu)},
    {"ToDoubleOverflowTie",
     Op::kToDouble,
     X(true, kBias + 1023, 0xFFFFFFFFFFFFFC00u),
     {},
     Throws(Fault::kOverflow)},
    {"ToDoubleFarBeyondRange", Op::kToDouble, kLargestFinite, {}, Throws(Fault::kOverflow)},
    {"ToDoubleInfinity", Op::kToDouble, kMinusInf, {}, DoubleValue(0xFFF0000000000000u)},
    {"ToDoubleMinusZero", Op::kToDouble, kMinusZero, {}, DoubleValue(0x8000000000000000u)},
    {"ToDoubleQuietNaN", Op::kToDouble, kQuietNaN, {}, AnyNaN()},
    {"ToDoubleSignallingNaN", Op::kToDouble, kSignallingNaN, {}, Throws(Fault::kInvalidOp)},
    {"ToDoubleUnnormal",
     Op::kToDouble,
     X(false, kBias, 0x7FFFFFFFFFFFFFFFu),
     {},
     Throws(Fault::kInvalidOp)},
};

class ExtendedBoundary : public ::testing::TestWithParam<BoundaryRow> {
 protected:
  void SetUp() override {
    if (const auto why = WhyHostIsNoReference()) GTEST_SKIP() << *why;
  }
};

TEST_P(ExtendedBoundary, HostAndExtendedGiveTheWorkedAnswer) {
  const BoundaryRow& row = GetParam();
  const Outcome host = HostOutcome(row.op, row.a, row.b);
  const Outcome ext = ExtendedOutcome(row.op, row.a, row.b);
  EXPECT_TRUE(Meets(row.op, host, row.expect))
      << "the host disagrees with the row: " << DescribeCase(row.op, row.a, row.b)
      << "\n  row:  " << DescribeExpect(row.op, row.expect)
      << "\n  host: " << DescribeOutcome(row.op, host);
  EXPECT_TRUE(Meets(row.op, ext, row.expect))
      << DescribeCase(row.op, row.a, row.b)
      << "\n  expected: " << DescribeExpect(row.op, row.expect)
      << "\n  Extended: " << DescribeOutcome(row.op, ext);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtendedBoundary, ::testing::ValuesIn(kBoundaryRows),
                         [](const ::testing::TestParamInfo<BoundaryRow>& row) {
                           return std::string(row.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Random operands, drawn to reach the hard cases.

class OperandSource {
 public:
  explicit OperandSource(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t Next() { return rng_(); }
  unsigned Below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  bool Chance(unsigned percent) { return Below(100) < percent; }

  // A significand (without the integer bit decided yet) of one of several shapes.
  std::uint64_t Significand() {
    switch (Below(6)) {
      case 0:
      case 1:
        return Next();
      case 2:
        return Runs();
      case 3: {  // one or two bits: powers of two, halves, exact ties
        std::uint64_t s = std::uint64_t{1} << Below(64);
        if (Chance(50)) s |= std::uint64_t{1} << Below(64);
        return s;
      }
      case 4: {  // all ones, or all ones with the low bits cleared / flipped
        const unsigned k = Below(64);
        std::uint64_t s = ~std::uint64_t{0} << k;
        if (Chance(50)) s |= Next() & ((std::uint64_t{1} << k) - 1) & Next();
        return s;
      }
      default: {  // exactly a double's 53 bits, or fewer
        const unsigned bits = 1 + Below(53);
        return Next() << (64 - bits);
      }
    }
  }

  // Long runs of 0s and 1s: the carries and ties of rounding.
  std::uint64_t Runs() {
    std::uint64_t s = 0;
    unsigned pos = 0;
    bool one = Chance(50);
    while (pos < 64) {
      const unsigned length = 1 + Below(Chance(30) ? 64 : 12);
      for (unsigned i = 0; i < length && pos < 64; ++i, ++pos) {
        if (one) s |= std::uint64_t{1} << (63 - pos);
      }
      one = !one;
    }
    return s;
  }

  std::uint16_t Exponent() {
    switch (Below(8)) {
      case 0:
        return static_cast<std::uint16_t>(Below(kMaxExponent + 1));  // anywhere
      case 1:
        return static_cast<std::uint16_t>(Below(70));  // denormal edge
      case 2:
        return static_cast<std::uint16_t>(0x7FFE - Below(70));  // overflow edge
      case 3:
        return Chance(50) ? 0 : kMaxExponent;  // zeros, infinities, NaNs
      case 4: {                                // the double range's edges, for ToDouble
        const int edges[] = {kBias - 1022, kBias - 1074, kBias + 1023};
        return static_cast<std::uint16_t>(edges[Below(3)] + static_cast<int>(Below(9)) - 4);
      }
      default:
        return static_cast<std::uint16_t>(kBias - 40 + Below(80));  // ordinary sizes
    }
  }

  // A canonical encoding of either sign: the integer bit set exactly for normal numbers,
  // infinities and NaNs; half of the exponents 0x7FFF give an infinity.
  Bits Canonical(std::uint16_t exponent, std::uint64_t significand) {
    Bits b = Canonicalize({Chance(50), exponent, significand});
    if (exponent == kMaxExponent && Chance(50)) b.significand = kIntegerBit;
    return b;
  }

  // Operands that are exact doubles and int32s, converted by the host (not by Extended).
  Bits ExactDouble() {
    std::uint64_t bits = Next();
    if (Chance(20)) bits &= 0x800FFFFFFFFFFFFFu;  // a denormal double
    const double d = DoubleOf(bits);
    return std::isnan(d) ? Canonical(kBias, Next()) : BitsOf(static_cast<long double>(d));
  }

  Bits ExactInt32() {
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(Next() >> Below(32)));
    return BitsOf(static_cast<long double>(n));
  }

  // Non-canonical encodings: unnormals, pseudo-infinities and pseudo-NaNs (integer bit clear),
  // and pseudo-denormals (integer bit set with a zero exponent).
  Bits NonCanonical() {
    switch (Below(4)) {
      case 0:
        return {Chance(50), static_cast<std::uint16_t>(1 + Below(0x7FFE)),
                Next() >> (1 + Below(63))};
      case 1:
        return {Chance(50), static_cast<std::uint16_t>(kBias - 3 + Below(6)), Next() >> 1};
      case 2:
        return {Chance(50), kMaxExponent, Next() >> (1 + Below(63))};
      default:
        return {Chance(50), 0, kIntegerBit | Next()};
    }
  }

  Bits Operand() {
    const unsigned kind = Below(100);
    if (kind < 8) return ExactDouble();
    if (kind < 14) return ExactInt32();
    if (kind < 16) return NonCanonical();
    const std::uint16_t exponent = Exponent();  // in this order on every compiler
    return Canonical(exponent, Significand());
  }

  // A second operand close to the first: nearby exponent, mostly the same leading bits, either
  // sign. Gives cancellation in sums and quotients near 1.
  Bits Near(Bits a) {
    Bits b = a;
    // Mostly close exponents (cancellation); some about 64 apart, where the smaller operand's
    // last bits fall just below the rounding position and only the sticky bit keeps them.
    const unsigned spread = Below(10);
    int shift = static_cast<int>(Below(5)) - 2;
    if (spread >= 6) shift = static_cast<int>(Below(141)) - 70;
    if (spread >= 8) shift = (Chance(50) ? -1 : 1) * (62 + static_cast<int>(Below(5)));
    b.exponent = static_cast<std::uint16_t>(std::clamp(a.exponent + shift, 0, 0x7FFE));
    const unsigned k = Below(65);
    const std::uint64_t mask = k == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
    b.significand = (a.significand & ~mask) | (Significand() & mask);
    b.negative = Chance(50);
    return Canonicalize(b);
  }

  // A second operand whose exponent puts a product or quotient right at an edge of the range.
  Bits Toward(Op op, Bits a) {
    const int target =
        Chance(50) ? static_cast<int>(Below(70)) - 64 : 0x7FFE - static_cast<int>(Below(4)) + 2;
    const int ea = std::max<int>(a.exponent, 1);
    const int eb = op == Op::kMul ? target - ea + kBias : ea - target + kBias;
    return Canonical(static_cast<std::uint16_t>(std::clamp(eb, 1, 0x7FFE)), Significand());
  }

 private:
  static Bits Canonicalize(Bits b) {
    if (b.exponent == 0) {
      b.significand &= ~kIntegerBit;
    } else {
      b.significand |= kIntegerBit;
    }
    return b;
  }

  std::mt19937_64 rng_;
};

std::pair<Bits, Bits> DrawOperands(OperandSource& src, Op op) {
  const Bits a = src.Operand();
  if (op == Op::kToDouble) return {a, {}};
  const unsigned kind = src.Below(100);
  if (kind < 35 && (op == Op::kAdd || op == Op::kSub || op == Op::kDiv)) return {a, src.Near(a)};
  if (kind < 60 && (op == Op::kMul || op == Op::kDiv)) return {a, src.Toward(op, a)};
  return {a, src.Operand()};
}

class ExtendedRandom : public ::testing::TestWithParam<Op> {
 protected:
  void SetUp() override {
    if (const auto why = WhyHostIsNoReference()) GTEST_SKIP() << *why;
  }
};

TEST_P(ExtendedRandom, MatchesHostBitForBit) {
  const Op op = GetParam();
  OperandSource src(0xADC0'8000'0000'0000u + static_cast<std::uint64_t>(op));
  int mismatches = 0;
  for (int i = 0; i < kSamplesPerOperation; ++i) {
    const auto [a, b] = DrawOperands(src, op);
    const Outcome host = HostOutcome(op, a, b);
    const Outcome ext = ExtendedOutcome(op, a, b);
    if (Agrees(op, host, ext)) continue;
    if (++mismatches <= kMaxReportedMismatches) {
      ADD_FAILURE() << "sample " << i << ": " << DescribeCase(op, a, b)
                    << "\n  host:     " << DescribeOutcome(op, host)
                    << "\n  Extended: " << DescribeOutcome(op, ext);
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << kSamplesPerOperation << " samples of " << OpName(op);
}

INSTANTIATE_TEST_SUITE_P(Operations, ExtendedRandom,
                         ::testing::Values(Op::kAdd, Op::kSub, Op::kMul, Op::kDiv, Op::kToDouble),
                         [](const ::testing::TestParamInfo<Op>& op) {
                           switch (op.param) {
                             case Op::kAdd:
                               return std::string("Add");
                             case Op::kSub:
                               return std::string("Sub");
                             case Op::kMul:
                               return std::string("Mul");
                             case Op::kDiv:
                               return std::string("Div");
                             case Op::kToDouble:
                               return std::string("ToDouble");
                           }
                           return std::string("Unknown");
                         });

// Non-canonical operands. An integer bit that is clear where it must be set (unnormals,
// pseudo-infinities, pseudo-NaNs) makes an unsupported encoding: the x87 raises invalid and
// Extended must throw EInvalidOp, whatever the other operand is. Pseudo-denormals the x87 takes
// as the denormal of the same significand, and Extended must give the host's answer.
TEST_F(ExtendedVsHost, NonCanonicalOperands) {
  OperandSource src(0xADC0'0BAD'0000'0001u);
  int failures = 0;
  for (int i = 0; i < 50000; ++i) {
    const Bits odd = src.NonCanonical();
    ASSERT_TRUE(IsNonCanonical(odd)) << Describe(odd);
    const bool unsupported = odd.exponent != 0;
    const Bits other = src.Operand();
    for (const Op op : {Op::kAdd, Op::kSub, Op::kMul, Op::kDiv, Op::kToDouble}) {
      for (const bool oddFirst : {true, false}) {
        if (op == Op::kToDouble && !oddFirst) continue;
        const Bits a = oddFirst ? odd : other;
        const Bits b = oddFirst ? other : odd;
        const Outcome host = HostOutcome(op, a, b);
        const Outcome ext = ExtendedOutcome(op, a, b);
        const bool ok = unsupported
                            ? ext.fault == Fault::kInvalidOp && host.fault == Fault::kInvalidOp
                            : Agrees(op, host, ext);
        if (!ok && ++failures <= kMaxReportedMismatches) {
          ADD_FAILURE() << DescribeCase(op, a, b) << "\n  host:     " << DescribeOutcome(op, host)
                        << "\n  Extended: " << DescribeOutcome(op, ext)
                        << (unsupported ? "\n  (an unsupported encoding: EInvalidOp expected)"
                                        : "");
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------------------------
// Exact conversions into the format, and the integer rounding used for decimal digits.

TEST_F(ExtendedVsHost, FromDoubleIsExact) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                5.09,
                                DBL_MIN,
                                DBL_MAX,
                                -DBL_MAX,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                DoubleOf(0x000FFFFFFFFFFFFFu),  // largest denormal
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  OperandSource src(0xADC0'D0B1'0000'0002u);
  for (int i = 0; i < kSamplesPerOperation; ++i) {
    std::uint64_t bits = src.Next();
    if (src.Chance(25)) bits &= 0x800FFFFFFFFFFFFFu;  // denormals
    const double d = DoubleOf(bits);
    if (!std::isnan(d)) values.push_back(d);
  }
  int mismatches = 0;
  for (const double d : values) {
    const Bits expected = BitsOf(static_cast<long double>(d));
    const Bits actual = BitsOf(Extended::FromDouble(d));
    if (actual != expected && ++mismatches <= kMaxReportedMismatches) {
      ADD_FAILURE() << "FromDouble(" << DescribeDouble(BitsOfDouble(d))
                    << ")\n  host:     " << Describe(expected)
                    << "\n  Extended: " << Describe(actual);
    }
  }
  EXPECT_EQ(mismatches, 0);

  const Extended nan = Extended::FromDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(IsNaN(BitsOf(nan))) << Describe(BitsOf(nan));
}

TEST_F(ExtendedVsHost, FromInt32IsExact) {
  std::vector<std::int32_t> values = {0,
                                      1,
                                      -1,
                                      2,
                                      1023,
                                      1024,
                                      -1024,
                                      16777217,
                                      -16777217,
                                      std::numeric_limits<std::int32_t>::max(),
                                      std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::min() + 1};
  OperandSource src(0xADC0'1E32'0000'0003u);
  for (int i = 0; i < kSamplesPerOperation; ++i) {
    values.push_back(
        static_cast<std::int32_t>(static_cast<std::uint32_t>(src.Next() >> src.Below(33))));
  }
  int mismatches = 0;
  for (const std::int32_t n : values) {
    const Bits expected = BitsOf(static_cast<long double>(n));
    const Bits actual = BitsOf(Extended::FromInt32(n));
    if (actual != expected && ++mismatches <= kMaxReportedMismatches) {
      ADD_FAILURE() << "FromInt32(" << n << ")\n  host:     " << Describe(expected)
                    << "\n  Extended: " << Describe(actual);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ExtendedVsHost, FromUInt64IsExact) {
  std::vector<std::uint64_t> values = {0,
                                       1,
                                       2,
                                       3,
                                       ~std::uint64_t{0},
                                       kIntegerBit,
                                       kIntegerBit - 1,
                                       kIntegerBit + 1,
                                       1000000000000000000u};
  OperandSource src(0xADC0'1E64'0000'0004u);
  for (int i = 0; i < kSamplesPerOperation; ++i) values.push_back(src.Next() >> src.Below(64));
  int mismatches = 0;
  for (const std::uint64_t n : values) {
    const Bits expected = BitsOf(static_cast<long double>(n));
    const Bits actual = BitsOf(Extended::FromUInt64(n));
    if (actual != expected && ++mismatches <= kMaxReportedMismatches) {
      ADD_FAILURE() << "FromUInt64(" << n << ")\n  host:     " << Describe(expected)
                    << "\n  Extended: " << Describe(actual);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// RoundToUInt64 against the host's nearbyintl (round to nearest, ties to even) on values in
// [0, 2^64): halves, values just off a half, and every size of integer part.
TEST_F(ExtendedVsHost, RoundToUInt64MatchesHost) {
  std::vector<Bits> values = {kPlusZero,
                              kMinusZero,
                              kSmallestDenormal,
                              kHalf,                                       // 0.5 -> 0
                              kOneAndHalf,                                 // 1.5 -> 2
                              X(false, kBias + 1, 0xA000000000000000u),    // 2.5 -> 2
                              X(false, kBias - 2, kIntegerBit),            // 0.25 -> 0
                              X(false, kBias - 1, kIntegerBit + 1),        // just above 0.5 -> 1
                              X(false, kBias + 63, 0xFFFFFFFFFFFFFFFFu),   // 2^64 - 1
                              X(false, kBias + 62, 0xFFFFFFFFFFFFFFFFu)};  // 2^63 - 0.5 -> 2^63
  OperandSource src(0xADC0'0A0D'0000'0005u);
  for (int i = 0; i < kSamplesPerOperation; ++i) {
    const auto exponent = static_cast<std::uint16_t>(kBias - 3 + src.Below(67));
    std::uint64_t significand = src.Significand() | kIntegerBit;
    if (src.Chance(30)) {
      // an exact half: the bit worth 1/2 set, none below it
      const int half = exponent - kBias + 1;  // the bit position of 1/2, counted from the top
      if (half >= 1 && half <= 63) {
        const auto pos = static_cast<unsigned>(63 - half);
        significand = (significand & ~((std::uint64_t{1} << pos) - 1)) | (std::uint64_t{1} << pos);
        if (src.Chance(30)) significand += 1;  // just off the half
      }
    }
    values.push_back(X(false, exponent, significand | kIntegerBit));
  }
  int mismatches = 0;
  for (const Bits b : values) {
    const long double host = std::nearbyintl(HostOf(b));
    const auto expected = static_cast<std::uint64_t>(host);
    const std::uint64_t actual = ExtendedOf(b).RoundToUInt64();
    if (actual != expected && ++mismatches <= kMaxReportedMismatches) {
      ADD_FAILURE() << "RoundToUInt64(" << Describe(b) << ")\n  host:     " << expected
                    << "\n  Extended: " << actual;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
