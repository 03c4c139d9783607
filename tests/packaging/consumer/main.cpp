// Decodes a few reading lines with the installed decoder library and prints the results, one
// "line mode -> type|channel|answer|error" row each, then one refused integer reading.
#include <cstdio>
#include <string>

#include "decoder/Decoder.h"

namespace {

struct Sample {
  const char* line;
  adc::TConversionMode mode;
  const char* modeName;
};

constexpr Sample kSamples[] = {
    {"#ADC,1,0271", adc::cmRaw, "raw"},          {"#ADC,1,0271", adc::cmVolts1024, "v1024"},
    {"#ADC,1,0271", adc::cmVolts1023, "v1023"},  {"#ADC,1,0271", adc::cmResistance, "rt"},
    {"#ADC,1,0271", adc::cmTemperature, "temp"}, {"#ADC,1,abc", adc::cmResistance, "rt"},
    {"ADC,1,0271", adc::cmRaw, "raw"},           {"#ADX,1,0271", adc::cmRaw, "raw"},
};

}  // namespace

int main() {
  const std::string decimalChar = adc::DecimalSymbolOfLocale("");
  std::printf("AdcDecoder %s\n", ADC_DECODER_VERSION);
  for (const Sample& sample : kSamples) {
    const adc::TReadingResult result = adc::DecodeReading(sample.line, sample.mode, decimalChar);
    std::printf("%s %s -> %s|%s|%s|%s\n", sample.line, sample.modeName, result.TypeText.c_str(),
                result.ChannelText.c_str(), result.AnswerText.c_str(), result.ErrorMessage.c_str());
  }
  try {
    std::printf("%d\n", adc::TextToInt32("12.5"));
  } catch (const adc::EConvertError& error) {
    std::printf("EConvertError: %s\n", error.what());
  }
  return 0;
}
