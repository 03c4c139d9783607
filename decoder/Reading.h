// Decoding one reading line, such as "#ADC,1,0271".
//
// Layout, by character position counted from 1: "#" at 1, the type field "ADC" at 2 to 4, one
// channel character at 6 ("," there: no channel), the value field from 8 to the end. Positions
// 5 and 7 are never examined. Characters are UTF-8 code points compared as bytes; a byte that
// starts no valid UTF-8 sequence counts as one character.
#pragma once

#include <string>
#include <string_view>

#include "decoder/Conversion.h"
#include "decoder/Utf8.h"

namespace adc {

// The texts the window shows for one line; each empty unless a decoding step sets it.
struct TReadingResult {
  std::string TypeText;      // "ADC" once the line passed both checks
  std::string ChannelText;   // the channel character, or empty
  std::string AnswerText;    // " Not #", " Not ADC", the value field or the converted value
  std::string ErrorMessage;  // the value field's failed integer reading, or empty

  friend bool operator==(const TReadingResult&, const TReadingResult&) = default;
};

// Where the fields of a line stand, as views into it: the first steps of DecodeReading, for
// callers that write the texts out without keeping them. A refused line has only its Refusal.
//   "#ADC,1,0271" -> Refusal "", Channel "1", ValueField "0271"
//   "#ADC,,0271"  -> Refusal "", Channel "", ValueField "271"
//   "#ADX,1,0271" -> Refusal " Not ADC"       "ADC"     -> Refusal " Not #"
struct TReadingFields {
  std::string_view Refusal;  // " Not #" or " Not ADC"; empty once the line passed both checks
  std::string_view Channel;
  std::string_view ValueField;
};
TReadingFields LocateReadingFields(std::string_view line);  // inline, below

// Pure: accepts every line, throws nothing for any line (only EMathError, which no value field
// can reach, would propagate). Numbers are written with decimalChar as their separator.
//   ("#ADC,1,0271", cmRaw)          -> {"ADC", "1", "0271", ""}
//   ("#ADC,1,0271", cmVolts1024)    -> {"ADC", "1", "1.3232421875", ""}
//   ("#ADC,,0271", cmRaw)           -> {"ADC", "", "271", ""}
//   ("#ADC,12,0271", cmRaw)         -> {"ADC", "1", ",0271", ""}
//   ("ADC,1,0271", any)             -> {"", "", " Not #", ""}
//   ("#adc,1,0271", any)            -> {"", "", " Not ADC", ""}
//   ("#ADC,1,abc", cmTemperature)   -> {"ADC", "1", "", "'abc' is not a valid integer value"}
TReadingResult DecodeReading(std::string_view line, TConversionMode mode,
                             std::string_view decimalChar = ".");

// Inline: the raw answers of a capture call it once a line.
inline TReadingFields LocateReadingFields(std::string_view line) {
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

}  // namespace adc
