// The five ways of showing a reading's value field, and the conversion chain
//   n -> V1 = n / 1024 × 5
//   n -> V  = 5.09 × n / 1023  -> R = 4000 × V / (5 - V)  -> T = 3988 / (R / 3000 + K) - 273
// with K = 3988 / 298. Each stage computes in extended precision and rounds its result to a
// double, from which the next stage and the answer text start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "decoder/NumberText.h"

namespace adc {

enum TConversionMode : int {
  cmRaw,          // the value field as it stands
  cmVolts1024,    // V1, general number text
  cmVolts1023,    // V, general number text
  cmResistance,   // R, general number text
  cmTemperature,  // T, three decimals and " C"
};

// The pattern of the temperature answer.
inline constexpr std::string_view TemperaturePattern = "0.000 C\"";

// The answer text for a converting mode (not cmRaw). Throws EConvertError when the value field
// does not read as an integer (TextToInt32); then no stage is computed. Numbers are written
// with decimalChar as their separator.
//   ("0271", cmVolts1024) -> "1.3232421875"      ("0271", cmVolts1023) -> "1.34837732160313"
//   ("0271", cmResistance) -> "1477.01714044025" ("0271", cmTemperature) -> "14.426 C"
std::string ConvertValueField(std::string_view valueField, TConversionMode mode,
                              std::string_view decimalChar = ".");

// The stage values as doubles, for tests and callers that need the numbers themselves.
double StageVolts1024(std::int32_t n);
double StageVolts1023(std::int32_t n);
double StageResistance(double volts);
double StageTemperature(double resistance);

// The double a converting mode's answer is written from: V1 (cmVolts1024), V (cmVolts1023), R
// (cmResistance) or T (cmTemperature), each stage from the previous stage's double.
//   (271, cmVolts1024) -> 1.3232421875      (271, cmResistance) -> 1477.0171404402495
//   (271, cmTemperature) -> 14.425714907920208
double FinalStageValue(std::int32_t n, TConversionMode mode);

// The answer text of a converting mode for its final stage's value, written into `buffer`
// (NumberText.h): the general number text, or for cmTemperature the text under
// TemperaturePattern.
std::string_view WriteAnswerText(TNumberTextBuffer& buffer, double value, TConversionMode mode,
                                 std::string_view decimalChar = ".");

}  // namespace adc
