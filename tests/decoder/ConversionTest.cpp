// The conversion chain: stage values bit for bit, the answers of every mode, and the cases that
// show why each stage must compute in extended precision with the exact constants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/Conversion.h"
#include "decoder/Exceptions.h"
#include "decoder/NumberText.h"
#include "decoder/Reading.h"

namespace adc {
namespace {

// The shortest decimal text names exactly one double.
double D(const char* shortest) {
  return std::strtod(shortest, nullptr);
}

class ConversionTest : public ::testing::Test {};

struct StageRow {
  std::int32_t n;
  const char* v1;
  const char* v;
  const char* r;
  const char* t;
};

// Each stage rounds to a double, from which the next one starts.
const std::vector<StageRow> kStages = {
    {0, "0", "0", "0", "25"},
    {1, "0.0048828125", "0.004975562072336266", "3.9844145983001655", "24.970428214496508"},
    {271, "1.3232421875", "1.348377321603128", "1477.0171404402495", "14.425714907920208"},
    {1004, "4.90234375", "4.995464320625611", "4405482.758620382", "-270.308818120802"},
    // Just past V = 5: the resistance changes sign.
    {1005, "4.9072265625", "5.000439882697947", "-45470666.666708015", "-273.26334720049897"},
    {1023, "4.9951171875", "5.09", "-226222.22222222257", "-337.29680273799113"},
    // Either side of the pole of the temperature formula.
    {1116, "5.44921875", "5.552727272727273", "-40184.21052631579", "-327520.18840582453"},
    {1117, "5.4541015625", "5.557702834799609", "-39861.39203898131", "41521.32384204001"},
    {-1, "-0.0048828125", "-0.004975562072336266", "-3.976492600716003", "25.029518842242428"},
    {2147483647, "10485759.995117188", "10684938.184975563", "-4000.0018717945777",
     "57.975880487989215"},
    // The temperature passes zero.
    {481, nullptr, nullptr, nullptr, "0.025851461938183384"},
    {482, nullptr, nullptr, nullptr, "-0.06553614706769478"},
};

TEST_F(ConversionTest, StageValuesAreTheExactDoubles) {
  for (const StageRow& row : kStages) {
    const double v = StageVolts1023(row.n);
    const double r = StageResistance(v);
    const double t = StageTemperature(r);
    if (row.v1 != nullptr) {
      EXPECT_EQ(StageVolts1024(row.n), D(row.v1)) << "V1, n = " << row.n;
    }
    if (row.v != nullptr) {
      EXPECT_EQ(v, D(row.v)) << "V, n = " << row.n;
    }
    if (row.r != nullptr) {
      EXPECT_EQ(r, D(row.r)) << "R, n = " << row.n;
    }
    EXPECT_EQ(t, D(row.t)) << "T, n = " << row.n;
  }
}

// The value a bulk caller gets is the final stage's double of each mode, and its answer the
// one ConvertValueField writes from it.
TEST_F(ConversionTest, FinalStageValueIsTheLastStageOfEachMode) {
  TReadingBuffer buffer;
  for (const StageRow& row : kStages) {
    const struct {
      TConversionMode mode;
      const char* expected;
    } modes[] = {
        {cmVolts1024, row.v1}, {cmVolts1023, row.v}, {cmResistance, row.r}, {cmTemperature, row.t}};
    const std::string field = std::to_string(row.n);
    for (const auto& m : modes) {
      if (m.expected == nullptr) continue;
      EXPECT_EQ(FinalStageValue(row.n, m.mode), D(m.expected))
          << "n = " << row.n << ", mode " << m.mode;
      const TReadingView view = DecodeReadingInto("#ADC,1," + field, m.mode, buffer);
      ASSERT_TRUE(view.Value.has_value()) << "n = " << row.n << ", mode " << m.mode;
      EXPECT_EQ(*view.Value, D(m.expected)) << "n = " << row.n << ", mode " << m.mode;
      EXPECT_EQ(view.AnswerText, ConvertValueField(field, m.mode)) << "n = " << row.n;
    }
  }
}

TEST_F(ConversionTest, StageValuesAtTheEndsOfTheIntegerRange) {
  // V1 is exact for every 32-bit integer: n × 5 / 1024.
  for (const std::int32_t n : {INT32_MIN, INT32_MIN + 1, -1023, 3, 1023, INT32_MAX}) {
    EXPECT_EQ(StageVolts1024(n), static_cast<double>(n) * 5 / 1024) << n;
  }
  // For large |n| the resistance approaches -4000 and nothing faults.
  EXPECT_NO_THROW(ConvertValueField("-2147483648", cmTemperature));
  EXPECT_NEAR(StageResistance(StageVolts1023(INT32_MIN)), -4000, 0.01);
}

struct AnswerRow {
  const char* valueField;
  const char* volts1024;
  const char* volts1023;
  const char* resistance;
  const char* temperature;
};

const std::vector<AnswerRow> kAnswers = {
    {"0000", "0", "0", "0", "25.000 C"},
    {"0001", "0.0048828125", "0.00497556207233627", "3.98441459830017", "24.970 C"},
    {"0271", "1.3232421875", "1.34837732160313", "1477.01714044025", "14.426 C"},
    {"1004", "4.90234375", "4.99546432062561", "4405482.75862038", "-270.309 C"},
    {"1005", "4.9072265625", "5.00043988269795", "-45470666.666708", "-273.263 C"},
    {"1023", "4.9951171875", "5.09", "-226222.222222223", "-337.297 C"},
    {"1116", "5.44921875", "5.55272727272727", "-40184.2105263158", "-327520.188 C"},
    {"1117", "5.4541015625", "5.55770283479961", "-39861.3920389813", "41521.324 C"},
    {"-1", "-0.0048828125", "-0.00497556207233627", "-3.976492600716", "25.030 C"},
    {"2147483647", "10485759.9951172", "10684938.1849756", "-4000.00187179458", "57.976 C"},
    {"481", nullptr, nullptr, nullptr, "0.026 C"},
    {"482", nullptr, nullptr, nullptr, "-0.066 C"},
    // The digits are rounded twice (to 18, then to 15): the last digit can differ from a
    // correctly rounded conversion.
    {"-995", nullptr, "-4.95068426197459", nullptr, nullptr},
    {"17828", nullptr, nullptr, "-4238.93629206377", nullptr},
    {"1000", nullptr, nullptr, "814400.000000001", "-259.000 C"},
    // An exact tie at the 16th digit rounds away from zero.
    {"1442100146", "7041504.61914063", nullptr, nullptr, nullptr},
    // Other integer forms read as the same n.
    {"$10F", "1.3232421875", nullptr, nullptr, "14.426 C"},
    {"  +271", "1.3232421875", nullptr, nullptr, nullptr},
};

TEST_F(ConversionTest, AnswersOfEveryMode) {
  for (const AnswerRow& row : kAnswers) {
    const struct {
      TConversionMode mode;
      const char* expected;
    } modes[] = {{cmVolts1024, row.volts1024},
                 {cmVolts1023, row.volts1023},
                 {cmResistance, row.resistance},
                 {cmTemperature, row.temperature}};
    for (const auto& m : modes) {
      if (m.expected == nullptr) continue;
      EXPECT_EQ(ConvertValueField(row.valueField, m.mode), m.expected)
          << "value field \"" << row.valueField << "\", mode " << m.mode;
      TReadingBuffer buffer;
      EXPECT_EQ(
          DecodeReadingInto("#ADC,1," + std::string(row.valueField), m.mode, buffer).AnswerText,
          m.expected)
          << "value field \"" << row.valueField << "\", mode " << m.mode;
    }
  }
}

// Working in double precision, or with the constants held as doubles, gives other doubles.
TEST_F(ConversionTest, ExtendedPrecisionMatters) {
  // The same chain in double precision, with the constants as doubles.
  const double vInDouble = 5.09 * 271 / 1023;
  const double rInDouble = 4000 * vInDouble / (5 - vInDouble);
  const double tInDouble = 3988 / (rInDouble / 3000 + 3988.0 / 298) - 273;
  ASSERT_EQ(vInDouble, D("1.3483773216031278"));
  ASSERT_EQ(rInDouble, D("1477.0171404402492"));
  ASSERT_EQ(tInDouble, D("14.425714907920224"));
  const double v = StageVolts1023(271);
  EXPECT_NE(v, vInDouble);
  EXPECT_NE(StageResistance(v), rInDouble);
  EXPECT_NE(StageTemperature(StageResistance(v)), tInDouble);

  // 5.09 as the nearest double would give 0.024877810361681327 for n = 5.
  EXPECT_EQ(StageVolts1023(5), D("0.02487781036168133"));
  // K as the nearest double would give 25.00000000000001 for n = 0.
  EXPECT_EQ(StageTemperature(0), 25.0);
  // n = 1023 lands exactly on the double nearest to 5.09.
  EXPECT_EQ(StageVolts1023(1023), 5.09);
}

TEST_F(ConversionTest, ValueFieldThatIsNoIntegerFailsInEveryConvertingMode) {
  for (const char* field : {"12.5", "abc", "", "2147483648", "-2147483649", "0271 "}) {
    for (const TConversionMode mode : {cmVolts1024, cmVolts1023, cmResistance, cmTemperature}) {
      try {
        ConvertValueField(field, mode);
        ADD_FAILURE() << "no error for \"" << field << "\" in mode " << mode;
      } catch (const EConvertError& error) {
        std::string expected = "'";
        expected += field;
        expected += "' is not a valid integer value";
        EXPECT_EQ(error.Message(), expected);
      }
    }
  }
}

TEST_F(ConversionTest, AnswersUseTheSeparatorPassed) {
  EXPECT_EQ(DecodeReading("#ADC,1,0271", cmVolts1024, ",").AnswerText, "1,3232421875");
  EXPECT_EQ(DecodeReading("#ADC,1,0271", cmTemperature, ",").AnswerText, "14,426 C");
  EXPECT_EQ(ConvertValueField("0271", cmResistance, ",").substr(0, 5), "1477,");
  // The Arabic decimal separator, two bytes in UTF-8.
  EXPECT_EQ(DecodeReading("#ADC,1,0271", cmVolts1023, "\xD9\xAB").AnswerText,
            "1\xD9\xAB"
            "34837732160313");
  EXPECT_EQ(DecodeReading("#ADC,1,0271", cmVolts1024).AnswerText, "1.3232421875");
  TReadingBuffer buffer;
  EXPECT_EQ(DecodeReadingInto("#ADC,1,0271", cmResistance, buffer, ",").AnswerText,
            "1477,01714044025");
  EXPECT_EQ(DecodeReadingInto("#ADC,1,0271", cmTemperature, buffer, "\xD9\xAB").AnswerText,
            "14\xD9\xAB"
            "426 C");
}

}  // namespace
}  // namespace adc
