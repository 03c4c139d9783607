// Extended: the constants of the conversion chain, exact conversions and the faults. The
// operations themselves are checked bit for bit against the host's 80-bit format elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "decoder/Exceptions.h"
#include "decoder/Extended.h"

namespace adc {
namespace {

TEST(Extended, ConstantsFromTheirPatterns) {
  // 5.09 is held 1.39e-19 above 5.09: its double rounding differs from the double 5.09 only by
  // that much, so the nearest double is still 5.09.
  const Extended k509 = Extended::FromBits(false, 0x4001, 0xA2E147AE147AE148);
  EXPECT_EQ(k509.ToDouble(), 5.09);
  const Extended k = Extended::FromBits(false, 0x4002, 0xD61EED19C59579FD);
  EXPECT_EQ(k.ToDouble(), 3988.0 / 298);
  // 3988 / 298 rounded to the format is exactly that pattern.
  EXPECT_EQ(Extended::FromInt32(3988) / Extended::FromInt32(298), k);
  // 509 / 100 rounds to the pattern of 5.09.
  EXPECT_EQ(Extended::FromInt32(509) / Extended::FromInt32(100), k509);
}

TEST(Extended, ExactConversions) {
  for (const std::int32_t n : {0, 1, -1, 1023, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(Extended::FromInt32(n).ToDouble(), static_cast<double>(n)) << n;
  }
  EXPECT_EQ(Extended::FromInt32(INT32_MIN).Significand(), 1ull << 63);
  EXPECT_TRUE(Extended::FromInt32(INT32_MIN).Negative());
  for (const double x : {0.1, -2.5, 1e300, std::numeric_limits<double>::denorm_min(),
                         -std::numeric_limits<double>::max(), -0.0}) {
    const double back = Extended::FromDouble(x).ToDouble();
    EXPECT_EQ(back, x);
    EXPECT_EQ(std::signbit(back), std::signbit(x));
  }
  EXPECT_EQ(Extended::FromUInt64(~0ull).RoundToUInt64(), ~0ull);
}

TEST(Extended, RoundToIntegerTiesToEven) {
  const Extended half = Extended::FromInt32(1) / Extended::FromInt32(2);
  EXPECT_EQ(half.RoundToUInt64(), 0u);
  EXPECT_EQ((Extended::FromInt32(3) * half).RoundToUInt64(), 2u);  // 1.5
  EXPECT_EQ((Extended::FromInt32(5) * half).RoundToUInt64(), 2u);  // 2.5
  EXPECT_EQ((Extended::FromInt32(7) / Extended::FromInt32(4)).RoundToUInt64(), 2u);
  EXPECT_EQ((Extended::FromInt32(1) / Extended::FromInt32(3)).RoundToUInt64(), 0u);
}

TEST(Extended, FaultsRaiseTheirErrors) {
  const Extended zero;
  const Extended one = Extended::FromInt32(1);
  const Extended largest = Extended::FromBits(false, 0x7FFE, ~0ull);
  const Extended infinity = Extended::FromDouble(std::numeric_limits<double>::infinity());
  EXPECT_THROW(one / zero, EZeroDivide);
  EXPECT_THROW(zero / zero, EInvalidOp);
  EXPECT_THROW(infinity - infinity, EInvalidOp);
  EXPECT_THROW(zero * infinity, EInvalidOp);
  EXPECT_THROW(largest * Extended::FromInt32(2), EOverflow);
  EXPECT_THROW(largest + largest, EOverflow);
  EXPECT_THROW(largest.ToDouble(), EOverflow);  // finite, but too large for a double
  const Extended unnormal = Extended::FromBits(false, 0x3FFF, 1);
  EXPECT_THROW(unnormal + one, EInvalidOp);
  // The messages, through the common base class.
  try {
    (void)(one / zero);
  } catch (const EMathError& error) {
    EXPECT_STREQ(error.what(), "Floating point division by zero");
  }
  try {
    (void)(largest * largest);
  } catch (const EExternal& error) {
    EXPECT_STREQ(error.what(), "Floating point overflow");
  }
  try {
    (void)(zero / zero);
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Invalid floating point operation");
  }
}

TEST(Extended, UnderflowAndInexactRaiseNothing) {
  const Extended smallest = Extended::FromBits(false, 1, 1ull << 63);
  const Extended tiny = smallest * smallest;  // far below the denormals: rounds to zero
  EXPECT_TRUE(tiny.IsZero());
  const Extended denormal = smallest / Extended::FromInt32(4);
  EXPECT_EQ(denormal.BiasedExponent(), 0);
  EXPECT_EQ(denormal.Significand(), 1ull << 61);
  EXPECT_NO_THROW((Extended::FromInt32(1) / Extended::FromInt32(3)).ToDouble());
  EXPECT_EQ(smallest.ToDouble(), 0.0);  // underflows the double range without a fault
}

}  // namespace
}  // namespace adc

namespace adc {
namespace {

// A prepared divisor must give exactly the quotient of an ordinary division.
TEST(ExtendedDivisor, SameAsDividing) {
  std::mt19937_64 random(20261222);
  const auto draw = [&random] {
    const auto exponent = static_cast<std::uint16_t>(16383 - 40 + random() % 80);
    // Long runs of ones and zeros in the significand make ties and near-ties.
    std::uint64_t significand = random() | (1ull << 63);
    if (random() % 4 == 0) significand |= (1ull << (random() % 64)) - 1;
    if (random() % 4 == 0) significand &= ~((1ull << (random() % 63)) - 1);
    return Extended::FromBits(random() % 2 == 0, exponent, significand);
  };
  for (int i = 0; i < 200000; ++i) {
    const Extended a = draw();
    const Extended b = draw();
    ASSERT_EQ(a / ExtendedDivisor(b), a / b) << i;
  }
  for (const std::int32_t d : {1, 2, 3, 1023, 1024, 3000, -7, INT32_MIN}) {
    const ExtendedDivisor divisor(Extended::FromInt32(d));
    for (const std::int32_t n : {0, 1, -1, 271, 1117, INT32_MAX, INT32_MIN}) {
      EXPECT_EQ(Extended::FromInt32(n) / divisor, Extended::FromInt32(n) / Extended::FromInt32(d))
          << n << " / " << d;
    }
  }
  EXPECT_THROW(Extended::FromInt32(1) / ExtendedDivisor(Extended()), EZeroDivide);
}

}  // namespace
}  // namespace adc
