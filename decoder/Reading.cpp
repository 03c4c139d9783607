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

  // Step 3: the type field, characters 2 to 4, as far as the line reaches. "#" is one byte, so
  // the field starts at byte 1.
  const std::size_t typeEnd = Utf8Offset(line, 4);
  if (line.substr(1, typeEnd - 1) != "ADC") {
    result.AnswerText = " Not ADC";
    return result;
  }

  // Step 4. The line now starts with the four bytes "#ADC", one character each.
  result.TypeText = "ADC";

  // Step 5: the channel, character 6, unless it is ",".
  const std::size_t channelStart = Utf8Offset(line, 5);
  if (channelStart < line.size() && line[channelStart] != ',') {
    result.ChannelText = line.substr(channelStart, Utf8CharLength(line, channelStart));
  }

  // Step 6: the value field, character 8 to the end.
  const std::string_view valueField = line.substr(Utf8Offset(line, 7));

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
