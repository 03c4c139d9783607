#include "decoder/Reading.h"

#include "decoder/Exceptions.h"
#include "decoder/Utf8.h"

namespace adc {

TReadingResult DecodeReading(std::string_view line, TConversionMode mode) {
  // Step 1: every field starts empty.
  TReadingResult result;

  // Step 2: the lead character.
  if (line.empty() || line.front() != '#') {
    result.AnswerText = " Not #";
    return result;
  }

  // Step 3: the type field, characters 2 to 4, as far as the line reaches. "#" and "ADC" are
  // one byte each, so comparing bytes 1 to 3 compares the characters.
  if (line.substr(1, 3) != "ADC") {
    result.AnswerText = " Not ADC";
    return result;
  }

  // Step 4.
  result.TypeText = "ADC";

  // Step 5: the channel, character 6, unless it is ",". Character 5 starts at byte 4.
  const std::size_t separatorEnd = line.size() > 4 ? 4 + Utf8CharLength(line, 4) : line.size();
  std::size_t channelEnd = separatorEnd;
  if (separatorEnd < line.size()) {
    channelEnd += Utf8CharLength(line, separatorEnd);
    if (line[separatorEnd] != ',') {
      result.ChannelText = line.substr(separatorEnd, channelEnd - separatorEnd);
    }
  }

  // Step 6: the value field, character 8 to the end.
  const std::size_t valueStart =
      channelEnd < line.size() ? channelEnd + Utf8CharLength(line, channelEnd) : line.size();
  const std::string_view valueField = line.substr(valueStart);

  // Step 7.
  if (mode == cmRaw) {
    result.AnswerText = valueField;
    return result;
  }

  // Step 8.
  try {
    result.AnswerText = ConvertValueField(valueField, mode);
  } catch (const EConvertError& error) {
    result.ErrorMessage = error.Message();
  }
  return result;
}

}  // namespace adc
