#include "decoder/Reading.h"

#include "decoder/IntegerText.h"

namespace adc {

TReadingView DecodeReadingInto(std::string_view line, TConversionMode mode, TReadingBuffer& buffer,
                               std::string_view decimalChar) {
  const TReadingFields fields = LocateReadingFields(line);
  if (!fields.Refusal.empty()) return {{}, {}, fields.Refusal, {}, std::nullopt};
  constexpr std::string_view kType = "ADC";  // the only type that passes the check
  if (mode == cmRaw) return {kType, fields.Channel, fields.ValueField, {}, std::nullopt};

  // Only a value field that is no integer fails; then no stage is computed.
  std::int32_t n = 0;
  if (!ReadInt32(fields.ValueField, n)) {
    SetNotAnIntegerMessage(buffer.message_, fields.ValueField);
    return {kType, fields.Channel, {}, buffer.message_, std::nullopt};
  }
  const double value = FinalStageValue(n, mode);
  return {
      kType, fields.Channel, WriteAnswerText(buffer.number_, value, mode, decimalChar), {}, value};
}

TReadingResult DecodeReading(std::string_view line, TConversionMode mode,
                             std::string_view decimalChar) {
  TReadingBuffer buffer;
  const TReadingView view = DecodeReadingInto(line, mode, buffer, decimalChar);
  return {std::string(view.TypeText), std::string(view.ChannelText), std::string(view.AnswerText),
          std::string(view.ErrorMessage)};
}

}  // namespace adc
