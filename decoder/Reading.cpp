#include "decoder/Reading.h"

#include "decoder/IntegerText.h"

namespace adc {

namespace {

constexpr std::string_view kType = "ADC";  // the only type that passes the check

}  // namespace

TReadingView DecodeReadingInto(std::string_view line, TConversionMode mode, TReadingBuffer& buffer,
                               std::string_view decimalChar) {
  const TReadingFields fields = LocateReadingFields(line);
  if (!fields.Refusal.empty()) return {{}, {}, fields.Refusal, {}, std::nullopt};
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
  // The steps of DecodeReadingInto, each text written once into its string.
  TReadingResult result;
  const TReadingFields fields = LocateReadingFields(line);
  if (!fields.Refusal.empty()) {
    result.AnswerText = fields.Refusal;
    return result;
  }
  result.TypeText = kType;
  result.ChannelText = fields.Channel;
  if (mode == cmRaw) {
    result.AnswerText = fields.ValueField;
    return result;
  }
  std::int32_t n = 0;
  if (!ReadInt32(fields.ValueField, n)) {
    SetNotAnIntegerMessage(result.ErrorMessage, fields.ValueField);
    return result;
  }
  TNumberTextBuffer number;
  result.AnswerText = WriteAnswerText(number, FinalStageValue(n, mode), mode, decimalChar);
  return result;
}

}  // namespace adc
