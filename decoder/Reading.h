// Decoding one reading line, such as "#ADC,1,0271".
//
// Layout, by character position counted from 1: "#" at 1, the type field "ADC" at 2 to 4, one
// channel character at 6 ("," there: no channel), the value field from 8 to the end. Positions
// 5 and 7 are never examined. Characters are UTF-8 code points compared as bytes; a byte that
// starts no valid UTF-8 sequence counts as one character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "decoder/Conversion.h"
#include "decoder/NumberText.h"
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

// DecodeReading's texts as views, and the number the answer was written from. TypeText is a
// constant; ChannelText, and AnswerText in cmRaw or for a refused line, point into the line;
// the converted AnswerText and ErrorMessage point into the buffer. Valid while the line is
// and until the buffer's next use.
struct TReadingView {
  std::string_view TypeText;
  std::string_view ChannelText;
  std::string_view AnswerText;
  std::string_view ErrorMessage;
  // The final stage's double (FinalStageValue): V1, V, R or T in the converting modes; none in
  // cmRaw, for a refused line, or when the value field does not read as an integer.
  std::optional<double> Value;
};

// Caller-owned storage for the texts DecodeReadingInto makes, reused from line to line: the
// number text of the answer and the message of a value field that is no integer. After its
// first few lines a buffer allocates no more: a number text with a one-character separator
// fits its fixed array, and a message string keeps its storage (it grows only for a message
// longer than every earlier one).
class TReadingBuffer {
 public:
  TReadingBuffer() = default;
  TReadingBuffer(const TReadingBuffer&) = delete;  // views into a copy would refer to the original
  TReadingBuffer& operator=(const TReadingBuffer&) = delete;

 private:
  friend TReadingView DecodeReadingInto(std::string_view, TConversionMode, TReadingBuffer&,
                                        std::string_view);
  TNumberTextBuffer number_;
  std::string message_;
};

// DecodeReading without a heap allocation per line, for bulk callers: the same texts, byte for
// byte, as views, and the converted value. Throws nothing for any line.
//   ("#ADC,1,0271", cmRaw)          -> {"ADC", "1", "0271", "", no value}
//   ("#ADC,1,0271", cmVolts1024)    -> {"ADC", "1", "1.3232421875", "", 1.3232421875}
//   ("#ADC,1,0271", cmVolts1023)    -> {"ADC", "1", "1.34837732160313", "", 1.348377321603128}
//   ("#ADC,1,0271", cmTemperature)  -> {"ADC", "1", "14.426 C", "", 14.425714907920208}
//   ("#ADC,1,0271", cmVolts1024, ",") -> {"ADC", "1", "1,3232421875", "", 1.3232421875}
//   ("#ADC,1,abc", cmResistance)    -> {"ADC", "1", "", "'abc' is not a valid integer value",
//                                       no value}
//   ("ADC,1,0271", any)             -> {"", "", " Not #", "", no value}
TReadingView DecodeReadingInto(std::string_view line, TConversionMode mode, TReadingBuffer& buffer,
                               std::string_view decimalChar = ".");

// Inline: the raw answers of a capture call it once a line.
inline TReadingFields LocateReadingFields(std::string_view line) {
  // The lead character.
  if (line.empty() || line.front() != '#') return {" Not #", {}, {}};

  // The type field, characters 2 to 4, as far as the line reaches. "#" and "ADC" are
  // one byte each, so comparing bytes 1 to 3 compares the characters.
  if (line.substr(1, 3) != "ADC") return {" Not ADC", {}, {}};

  // The channel, character 6, unless it is ",". Character 5 starts at byte 4 and is never
  // examined.
  TReadingFields fields;
  const std::size_t separatorEnd = line.size() > 4 ? 4 + Utf8CharLength(line, 4) : line.size();
  std::size_t channelEnd = separatorEnd;
  if (separatorEnd < line.size()) {
    channelEnd += Utf8CharLength(line, separatorEnd);
    if (line[separatorEnd] != ',') {
      fields.Channel = line.substr(separatorEnd, channelEnd - separatorEnd);
    }
  }

  // The value field, character 8 to the end (character 7 is skipped unexamined).
  const std::size_t valueStart =
      channelEnd < line.size() ? channelEnd + Utf8CharLength(line, channelEnd) : line.size();
  fields.ValueField = line.substr(valueStart);
  return fields;
}

}  // namespace adc
