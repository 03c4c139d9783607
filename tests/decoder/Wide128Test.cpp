// The 128-bit primitives: the portable forms built from 64-bit halves, the forms the build
// chooses (the compiler's unsigned __int128 and the x86-64 divide where there are), and the two
// checked against each other.
#include "decoder/Wide128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "decoder/Extended.h"

namespace adc::wide {
namespace {

constexpr std::uint64_t kMax = ~std::uint64_t{0};

struct ProductRow {
  const char* name;
  std::uint64_t a, b;
  std::uint64_t high, low;
};

// Each row stresses one carry of the sum of the four 32 × 32-bit partial products.
constexpr ProductRow kProducts[] = {
    {"zero", 0, kMax, 0, 0},
    {"one", 1, kMax, 0, kMax},
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1: every partial product and every carry at its largest.
    {"max times max", kMax, kMax, 0xFFFF'FFFF'FFFF'FFFE, 1},
    {"cross terms only, into the high word", 1ull << 32, 1ull << 32, 1, 0},
    {"low halves only, stays in the low word", 0xFFFF'FFFF, 0xFFFF'FFFF, 0, 0xFFFF'FFFE'0000'0001},
    // The middle sum overflows 32 bits and its carry must reach the high word.
    {"carry out of the middle terms", kMax, (1ull << 32) + 1, 1ull << 32, 0xFFFF'FFFE'FFFF'FFFF},
    {"two top bits", 1ull << 63, 1ull << 63, 1ull << 62, 0},
    {"high half times low half", 0xFFFF'FFFF'0000'0000, 0xFFFF'FFFF, 0xFFFF'FFFE, 1ull << 32},
};

struct QuotientRow {
  const char* name;
  std::uint64_t high, low, divisor;
  std::uint64_t quotient, remainder;
};

constexpr QuotientRow kQuotients[] = {
    {"divisor one", 0, kMax, 1, kMax, 0},
    {"smallest divisor that shifts all but two bits", 2, 1, 3, 0xAAAA'AAAA'AAAA'AAAB, 0},
    {"divisor two, high word one", 1, 0, 2, 1ull << 63, 0},
    // high = divisor - 1 and low = 2^64 - 1: the numerator is divisor × 2^64 - 1, so the
    // quotient is the largest that fits and the remainder the largest there is.
    {"quotient just fits, largest divisor", kMax - 1, kMax, kMax, kMax, kMax - 1},
    {"quotient just fits, divisor 2^63", (1ull << 63) - 1, kMax, 1ull << 63, kMax,
     (1ull << 63) - 1},
    {"quotient just fits, divisor 2^32", 0xFFFF'FFFF, kMax, 1ull << 32, kMax, 0xFFFF'FFFF},
    {"quotient just fits, divisor 2^32 - 1", 0xFFFF'FFFE, kMax, 0xFFFF'FFFF, kMax, 0xFFFF'FFFE},
    {"quotient just fits, unrounded divisor", 0x1234'5678'9ABC'DEEF, kMax, 0x1234'5678'9ABC'DEF0,
     kMax, 0x1234'5678'9ABC'DEEF},
    {"divisor just above 2^63", 1ull << 63, 0, (1ull << 63) + 1, 0xFFFF'FFFF'FFFF'FFFE, 2},
    // Shifted by one place to normalize; the remainder must be shifted back.
    {"divisor just below 2^63", 1ull << 62, 5, (1ull << 63) - 1, (1ull << 63) + 1, 6},
    {"divisor 2^32 + 1, exact", 1ull << 32, 1, (1ull << 32) + 1, 0xFFFF'FFFF'0000'0001, 0},
    // Found by search: the estimate of the first (second) 32-bit quotient digit from the
    // divisor's top half is two too large, so both corrections are needed.
    {"first digit corrected twice", 0x966B'AEA1'48BE'AB13, 0xE1EA'24C4'F934'1C68,
     0x9EF2'A4F0'FFFF'FFFE, 0xF244'23D8'9681'73AE, 0x69FD'0DA8'2637'03C4},
    {"second digit corrected twice", 0x64AC'5DB9'D707'107E, 0x7825'5D68'0792'3986,
     0x8000'0001'FFFF'FFFE, 0xC958'BB70'88AB'333D, 0x7980'6DCF'18E8'A000},
};

// The division as the extended arithmetic does it at run time: x86-64's divq where there is one.
std::uint64_t DivideAtRunTime(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                              std::uint64_t& remainder) {
  return extended_detail::DivideWide(high, low, divisor, remainder);
}

TEST(Wide128, ProductsOfEdgeOperands) {
  for (const ProductRow& row : kProducts) {
    SCOPED_TRACE(row.name);
    for (const bool swapped : {false, true}) {
      const std::uint64_t a = swapped ? row.b : row.a;
      const std::uint64_t b = swapped ? row.a : row.b;
      const Portable128 portable = MultiplyWidePortable(a, b);
      EXPECT_EQ(portable.High(), row.high);
      EXPECT_EQ(portable.Low(), row.low);
      const UInt128 chosen = MultiplyWide(a, b);
      EXPECT_EQ(HighHalf(chosen), row.high);
      EXPECT_EQ(LowHalf(chosen), row.low);
    }
  }
}

TEST(Wide128, QuotientsOfEdgeOperands) {
  using Divide = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t&);
  const struct {
    const char* name;
    Divide divide;
  } kForms[] = {{"portable", DivideWidePortable},
                {"constexpr", DivideWideConstexpr},
                {"run time", DivideAtRunTime}};
  for (const QuotientRow& row : kQuotients) {
    for (const auto& form : kForms) {
      SCOPED_TRACE(std::string(row.name) + ", " + form.name);
      std::uint64_t remainder = 0;
      EXPECT_EQ(form.divide(row.high, row.low, row.divisor, remainder), row.quotient);
      EXPECT_EQ(remainder, row.remainder);
    }
  }
}

// The portable division answers in constant expressions too (ExtendedDivisor needs that).
constexpr std::uint64_t kThirdOfTop = [] {
  std::uint64_t remainder = 0;
  return DivideWidePortable(1, 0, 3, remainder);
}();
static_assert(kThirdOfTop == 0x5555'5555'5555'5555);

// Random operands whose bits come in runs: long runs of ones and zeros reach the carries and
// the digit corrections far more often than uniform bits do.
class Operands {
 public:
  std::uint64_t Next() {
    switch (engine_() % 4) {
      case 0:
        return engine_();
      case 1: {  // a run of ones at a random place
        const auto width = static_cast<int>(engine_() % 64) + 1;
        const auto at = static_cast<int>(engine_() % static_cast<std::uint64_t>(65 - width));
        return (width == 64 ? kMax : ((1ull << width) - 1)) << at;
      }
      case 2:  // near a power of two, either side
        return (1ull << (engine_() % 64)) + (engine_() % 5) - 2;
      default:  // small
        return engine_() % 1000;
    }
  }
  // A divisor and a high word below it.
  void NextDivision(std::uint64_t& high, std::uint64_t& low, std::uint64_t& divisor) {
    do divisor = Next();
    while (divisor == 0);
    high = Next() % divisor;
    if (engine_() % 4 == 0) high = divisor - 1 - (engine_() % 2 == 0 ? 0 : high % 8);
    low = Next();
  }

 private:
  std::mt19937_64 engine_{20261222};
};

constexpr int kRandomRounds = 200'000;

// Everywhere: a product plus a remainder below the divisor divides back into its parts, for
// the portable forms and for the chosen ones.
TEST(Wide128, DivisionUndoesMultiplication) {
  Operands operands;
  for (int i = 0; i < kRandomRounds; ++i) {
    const std::uint64_t quotient = operands.Next();
    std::uint64_t divisor = operands.Next();
    if (divisor == 0) divisor = 1;
    const std::uint64_t remainder = operands.Next() % divisor;

    const Portable128 portable = MultiplyWidePortable(quotient, divisor) + remainder;
    std::uint64_t portableRemainder = 0;
    const std::uint64_t portableQuotient =
        DivideWidePortable(portable.High(), portable.Low(), divisor, portableRemainder);

    const UInt128 chosen = MultiplyWide(quotient, divisor) + remainder;
    std::uint64_t chosenRemainder = 0;
    const std::uint64_t chosenQuotient =
        DivideAtRunTime(HighHalf(chosen), LowHalf(chosen), divisor, chosenRemainder);

    if (portableQuotient != quotient || portableRemainder != remainder ||
        chosenQuotient != quotient || chosenRemainder != remainder) {
      FAIL() << std::hex << "quotient 0x" << quotient << " divisor 0x" << divisor << " remainder 0x"
             << remainder << ": portable 0x" << portableQuotient << " r 0x" << portableRemainder
             << ", chosen 0x" << chosenQuotient << " r 0x" << chosenRemainder;
    }
  }
}

#if ADC_HAVE_NATIVE_UINT128
__extension__ using Native = unsigned __int128;

Native ToNative(Portable128 value) {
  return (Native{value.High()} << 64) | value.Low();
}
#endif

// On a build with unsigned __int128: the portable forms give the compiler's answers.
TEST(Wide128, PortableAgreesWithNative) {
#if ADC_HAVE_NATIVE_UINT128
  Operands operands;
  for (int i = 0; i < kRandomRounds; ++i) {
    const std::uint64_t a = operands.Next();
    const std::uint64_t b = operands.Next();
    const Native product = Native{a} * b;
    if (ToNative(MultiplyWidePortable(a, b)) != product) {
      FAIL() << std::hex << "0x" << a << " × 0x" << b;
    }

    std::uint64_t high = 0, low = 0, divisor = 0;
    operands.NextDivision(high, low, divisor);
    const Native numerator = (Native{high} << 64) | low;
    std::uint64_t remainder = 0;
    const std::uint64_t quotient = DivideWidePortable(high, low, divisor, remainder);
    if (quotient != numerator / divisor || remainder != numerator % divisor) {
      FAIL() << std::hex << "0x" << high << ":" << low << " / 0x" << divisor << " gave 0x"
             << quotient << " r 0x" << remainder;
    }
  }
#else
  GTEST_SKIP() << "no unsigned __int128 on this target: the portable forms are the only ones";
#endif
}

// On a build with unsigned __int128: Portable128's operators give the compiler's answers.
TEST(Wide128, PortableOperatorsAgreeWithNative) {
#if ADC_HAVE_NATIVE_UINT128
  Operands operands;
  for (int i = 0; i < kRandomRounds / 10; ++i) {
    const Portable128 a = Portable128::FromHalves(operands.Next(), operands.Next());
    const Portable128 b = Portable128::FromHalves(operands.Next(), operands.Next());
    const Native na = ToNative(a), nb = ToNative(b);
    SCOPED_TRACE(testing::Message() << std::hex << "a 0x" << a.High() << ":" << a.Low() << " b 0x"
                                    << b.High() << ":" << b.Low());
    ASSERT_EQ(ToNative(a + b), na + nb);
    ASSERT_EQ(ToNative(a - b), na - nb);
    ASSERT_EQ(ToNative(a & b), (na & nb));
    ASSERT_EQ(ToNative(a | b), (na | nb));
    ASSERT_EQ(ToNative(~a), ~na);
    ASSERT_EQ(a == b, na == nb);
    ASSERT_EQ(a < b, na < nb);
    ASSERT_EQ(a > b, na > nb);
    ASSERT_EQ(a <= b, na <= nb);
    ASSERT_EQ(a >= b, na >= nb);
    ASSERT_EQ(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(na));
    for (int count = 0; count < 128; ++count) {
      ASSERT_EQ(ToNative(a << count), na << count) << "count " << count;
      ASSERT_EQ(ToNative(a >> count), na >> count) << "count " << count;
    }
  }
#else
  GTEST_SKIP() << "no unsigned __int128 on this target: the portable forms are the only ones";
#endif
}

// Equal halves in one operand and not the other, and carries across the halves, which random
// operands rarely reach.
TEST(Wide128, CarriesAndOrderAcrossTheHalves) {
  const Portable128 lowMax = Portable128::FromHalves(0, kMax);
  EXPECT_EQ(lowMax + 1, Portable128::FromHalves(1, 0));
  EXPECT_EQ(Portable128::FromHalves(1, 0) - 1, lowMax);
  EXPECT_EQ(Portable128{} - 1, Portable128::FromHalves(kMax, kMax));
  EXPECT_EQ(Portable128::FromHalves(kMax, kMax) + 1, Portable128{});
  EXPECT_LT(lowMax, Portable128::FromHalves(1, 0));                         // the high half decides
  EXPECT_LT(Portable128::FromHalves(1, 1), Portable128::FromHalves(1, 2));  // then the low one
  EXPECT_NE(Portable128::FromHalves(1, 0), Portable128::FromHalves(0, 0));
  EXPECT_EQ(Portable128::FromHalves(1, 0) >> 64, Portable128{1});
  EXPECT_EQ(Portable128{1} << 127, Portable128::FromHalves(1ull << 63, 0));
}

// The reciprocal that ExtendedDivisor divides by, floor((2^128 - 1) / d) - 2^64, and the
// division through it, against the portable long division.
TEST(Wide128, DivisionByReciprocalAgreesWithPortable) {
  struct Row {
    const char* name;
    std::uint64_t divisor;
    std::uint64_t reciprocal;
  };
  // 2^63 × (2^64 + 2^64 - 1) = 2^128 - 2^63, so the reciprocal of 2^63 is 2^64 - 1; the
  // largest divisor's reciprocal is 1 (the 2^64 falls off).
  const Row kRows[] = {{"smallest normalized divisor", 1ull << 63, kMax},
                       {"largest divisor", kMax, 1},
                       {"no top bit, none", (1ull << 63) - 1, 0}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(extended_detail::ReciprocalOf(row.divisor), row.reciprocal);
  }

  Operands operands;
  for (int i = 0; i < kRandomRounds; ++i) {
    const std::uint64_t divisor = operands.Next() | (1ull << 63);
    const std::uint64_t high = operands.Next() % divisor;
    const std::uint64_t low = operands.Next();
    const std::uint64_t reciprocal = extended_detail::ReciprocalOf(divisor);
    std::uint64_t expectedRemainder = 0, remainder = 0;
    const std::uint64_t expected = DivideWidePortable(high, low, divisor, expectedRemainder);
    const std::uint64_t quotient =
        extended_detail::DivideWideByReciprocal(high, low, divisor, reciprocal, remainder);
    if (quotient != expected || remainder != expectedRemainder) {
      FAIL() << std::hex << "0x" << high << ":" << low << " / 0x" << divisor;
    }
  }
}

}  // namespace
}  // namespace adc::wide
