#include "decoder/Reading.h"

#include "decoder/Exceptions.h"
#include "decoder/Utf8.h"

namespace adc {

TReadingFields LocateReadingFields(std::string_view line) {
  // Step 2: the lead character.
  if (line.empty() || line.front() != '#') return {" Not #", {}, {}};

  // Step 3: the type field, characters 2 to 4, as far as the line reaches. "#" and "ADC" are
  // one byte each, so comparing bytes 1 to 3 compares the characters.
  if (line.substr(1, 3) != "ADC") return {" Not ADC", {}, {}};

  // Step 5: the channel, character 6, unless it is ",". Character 5 starts at byte 4.
  TReadingFields fields;
  const std::size_t separatorEnd = line.size() > 4 ? 4 + Utf8CharLength(line, 4) : line.size();
  std::size_t channelEnd = separatorEnd;
  if (separatorEnd < line.size()) {
    channelEnd += Utf8CharLength(line, separatorEnd);
    if (line[separatorEnd] != ',') {
      fields.Channel = line.substr(separatorEnd, channelEnd - separatorEnd);
    }
  }

  // Step 6: the value field, character 8 to the end.
  const std::size_t valueStart =
      channelEnd < line.size() ? channelEnd + Utf8CharLength(line, channelEnd) : line.size();
  fields.ValueField = line.substr(valueStart);
  return fields;
}

TReadingResult DecodeReading(std::string_view line, TConversionMode mode) {
  // Step 1: every field starts empty; the result is built once its texts are known.
  const TReadingFields fields = LocateReadingFields(line);
  if (!fields.Refusal.empty()) return {{}, {}, std::string(fields.Refusal), {}};

  // Step 4: the line passed both checks. Step 7.
  if (mode == cmRaw) {
    return {"ADC", std::string(fields.Channel), std::string(fields.ValueField), {}};
  }

  // Step 8: only the value field's failed integer reading is caught.
  try {
    return {"ADC", std::string(fields.Channel), ConvertValueField(fields.ValueField, mode), {}};
  } catch (const EConvertError& error) {
    return {"ADC", std::string(fields.Channel), {}, error.Message()};
  }
}

}  // namespace adc
