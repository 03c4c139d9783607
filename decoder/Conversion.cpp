#include "decoder/Conversion.h"

#include <cassert>

#include "decoder/Extended.h"
#include "decoder/IntegerText.h"

namespace adc {

namespace {

// The two fractional constants, as the 80-bit values nearest to them.
constexpr Extended k509 = Extended::FromBits(false, 0x4001, 0xA2E147AE147AE148);  // 5.09
constexpr Extended kK = Extended::FromBits(false, 0x4002, 0xD61EED19C59579FD);    // 3988 / 298

constexpr TNumberPattern kTemperatureShape = ParseNumberPattern(TemperaturePattern);

constexpr Extended k5 = Extended::FromInt32(5);
constexpr Extended k273 = Extended::FromInt32(273);
constexpr ExtendedDivisor k1023{Extended::FromInt32(1023)};
constexpr Extended k1024 = Extended::FromInt32(1024);
constexpr ExtendedDivisor k3000{Extended::FromInt32(3000)};
constexpr Extended k3988 = Extended::FromInt32(3988);
constexpr Extended k4000 = Extended::FromInt32(4000);

}  // namespace

// Each stage: every operation rounded to the 80-bit format, the result rounded to a double.

double StageVolts1024(std::int32_t n) {
  Extended x = Extended::FromInt32(n) / k1024;
  x = x * k5;
  return x.ToDouble();
}

double StageVolts1023(std::int32_t n) {
  Extended x = k509 * Extended::FromInt32(n);
  x = x / k1023;
  return x.ToDouble();
}

double StageResistance(double volts) {
  const Extended v = Extended::FromDouble(volts);
  const Extended a = k4000 * v;
  const Extended b = k5 - v;
  return (a / b).ToDouble();
}

double StageTemperature(double resistance) {
  Extended x = Extended::FromDouble(resistance) / k3000;
  x = x + kK;
  x = k3988 / x;
  x = x - k273;
  return x.ToDouble();
}

double FinalStageValue(std::int32_t n, TConversionMode mode) {
  assert(mode != cmRaw);
  if (mode == cmVolts1024) return StageVolts1024(n);
  // The chain V -> R -> T, each stage from the previous stage's double.
  const double volts = StageVolts1023(n);
  if (mode == cmVolts1023) return volts;
  const double resistance = StageResistance(volts);
  if (mode == cmResistance) return resistance;
  return StageTemperature(resistance);
}

std::string_view WriteAnswerText(TNumberTextBuffer& buffer, double value, TConversionMode mode,
                                 std::string_view decimalChar) {
  assert(mode != cmRaw);
  if (mode == cmTemperature) {
    return WritePatternNumberText(buffer, kTemperatureShape, value, decimalChar);
  }
  return WriteGeneralNumberText(buffer, value, decimalChar);
}

std::string ConvertValueField(std::string_view valueField, TConversionMode mode,
                              std::string_view decimalChar) {
  assert(mode != cmRaw);
  // The integer comes first: when it does not read, no stage is computed.
  const std::int32_t n = TextToInt32(valueField);
  TNumberTextBuffer buffer;
  return std::string(WriteAnswerText(buffer, FinalStageValue(n, mode), mode, decimalChar));
}

}  // namespace adc
