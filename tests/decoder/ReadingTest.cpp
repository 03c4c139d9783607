// DecodeReading and DecodeReadingInto: the checks, the fields by position, and what each
// outcome leaves empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/Reading.h"

namespace adc {
namespace {

// Checks one table of lines against three ways of reading them: DecodeReading with owned texts,
// DecodeReadingInto with views through a reused buffer, and LocateReadingFields with the bare
// fields. Each row holds a line, a mode and the four texts expected, so a row added to the table
// is run through the first two in full, and through the third when its mode is cmRaw. A last test
// leaves the table and uses a value field of 100000 characters, to show that neither the answer
// nor the message is cut.
struct ReadingCase {
  const char* why;
  // A std::string and not a C string, because one row has a NUL byte as its channel and must keep
  // its full 11 bytes.
  std::string line;
  TConversionMode mode;
  // Initialized in the order TypeText, ChannelText, AnswerText, ErrorMessage. A refused line has
  // its refusal in AnswerText and the other three empty.
  TReadingResult expected;
};

// Counting from 1, the channel is character 6 and the value starts at character 8. In "#ADC,,0271"
// character 6 is a comma, so the channel is empty, the "0" at 7 is skipped and "271" is left. The
// converted sample is 271 × 5 / 1024 = 1.3232421875. Some literals are split after a \x escape
// because the escape would otherwise swallow a following hex digit, such as the "1" after \xA2 or
// the "A" of "ADC".
const std::vector<ReadingCase> kReadingCases = {
    {"sample line, raw", "#ADC,1,0271", cmRaw, {"ADC", "1", "0271", ""}},
    {"sample line, converted", "#ADC,1,0271", cmVolts1024, {"ADC", "1", "1.3232421875", ""}},
    {"empty line", "", cmRaw, {"", "", " Not #", ""}},
    {"empty line, converting mode", "", cmTemperature, {"", "", " Not #", ""}},
    {"no lead character", "ADC,1,0271", cmRaw, {"", "", " Not #", ""}},
    {"blank before the lead", " #ADC,1,0271", cmRaw, {"", "", " Not #", ""}},
    {"lead alone", "#", cmRaw, {"", "", " Not ADC", ""}},
    {"type cut short 1", "#A", cmRaw, {"", "", " Not ADC", ""}},
    {"type cut short 2", "#AD", cmVolts1023, {"", "", " Not ADC", ""}},
    {"type compared by bytes", "#adc,1,0271", cmRaw, {"", "", " Not ADC", ""}},
    {"wrong type", "#ADX,1,0271", cmRaw, {"", "", " Not ADC", ""}},
    {"type only, raw", "#ADC", cmRaw, {"ADC", "", "", ""}},
    {"type only, converting",
     "#ADC",
     cmResistance,
     {"ADC", "", "", "'' is not a valid integer value"}},
    {"type and separator",
     "#ADC,",
     cmVolts1024,
     {"ADC", "", "", "'' is not a valid integer value"}},
    {"channel, no value", "#ADC,7", cmRaw, {"ADC", "7", "", ""}},
    {"channel and separator, no value", "#ADC,7,", cmRaw, {"ADC", "7", "", ""}},
    {"comma means no channel; position 7 dropped", "#ADC,,0271", cmRaw, {"ADC", "", "271", ""}},
    {"channel is one character wide", "#ADC,12,0271", cmRaw, {"ADC", "1", ",0271", ""}},
    {"wide channel, converting",
     "#ADC,12,0271",
     cmVolts1023,
     {"ADC", "1", "", "',0271' is not a valid integer value"}},
    {"separators are not examined", "#ADC;1;0271", cmVolts1024, {"ADC", "1", "1.3232421875", ""}},
    {"any separator characters", "#ADCx1y0271", cmRaw, {"ADC", "1", "0271", ""}},
    {"blank channel", "#ADC, ,0271", cmRaw, {"ADC", " ", "0271", ""}},
    {"text value, raw", "#ADC,1,abc", cmRaw, {"ADC", "1", "abc", ""}},
    {"text value, temperature",
     "#ADC,1,abc",
     cmTemperature,
     {"ADC", "1", "", "'abc' is not a valid integer value"}},
    {"trailing blank kept raw", "#ADC,1,0271 ", cmRaw, {"ADC", "1", "0271 ", ""}},
    {"trailing blank fails conversion",
     "#ADC,1,0271 ",
     cmVolts1024,
     {"ADC", "1", "", "'0271 ' is not a valid integer value"}},
    // Positions count characters: a two-byte channel character takes one position.
    {"UTF-8 channel", "#ADC,\xC3\xA9,0271", cmVolts1024, {"ADC", "\xC3\xA9", "1.3232421875", ""}},
    {"UTF-8 value, raw",
     "#ADC,1,temp\xC3\xA9rature",
     cmRaw,
     {"ADC", "1", "temp\xC3\xA9rature", ""}},
    {"UTF-8 separator before the channel",
     "#ADC\xE2\x80\xA2"
     "1,0271",
     cmRaw,
     {"ADC", "1", "0271", ""}},
    {"four-byte separator before the value",
     "#ADC,1\xF0\x9F\x98\x80"
     "0271",
     cmRaw,
     {"ADC", "1", "0271", ""}},
    // A byte that starts no valid sequence is one character of its own.
    {"stray byte as channel", "#ADC,\xFF,0271", cmRaw, {"ADC", "\xFF", "0271", ""}},
    {"truncated sequence as channel", "#ADC,\xC3,0271", cmRaw, {"ADC", "\xC3", "0271", ""}},
    {"NUL as channel",
     std::string("#ADC,\0,0271", 11),
     cmRaw,
     {"ADC", std::string(1, '\0'), "0271", ""}},
    {"non-ASCII lead is refused",
     "\xEF\xBC\x83"
     "ADC,1,0271",
     cmRaw,
     {"", "", " Not #", ""}},
};

// Compares field by field and goes on after a mismatch, so one run reports each differing field
// with its row's reason.
TEST(DecodeReading, OutcomesTable) {
  for (const ReadingCase& c : kReadingCases) {
    const TReadingResult result = DecodeReading(c.line, c.mode);
    EXPECT_EQ(result.TypeText, c.expected.TypeText) << c.why;
    EXPECT_EQ(result.ChannelText, c.expected.ChannelText) << c.why;
    EXPECT_EQ(result.AnswerText, c.expected.AnswerText) << c.why;
    EXPECT_EQ(result.ErrorMessage, c.expected.ErrorMessage) << c.why;
  }
}

// The same texts as views through one buffer, reused for every line, in the table's order and
// then in reverse, so that a long text before a short one leaves nothing of itself behind. A
// value comes with exactly the converted answers.
TEST(DecodeReadingInto, OutcomesTableThroughOneBuffer) {
  // Declared outside both loops on purpose: a fresh buffer per line could not show text left over
  // from the line before.
  TReadingBuffer buffer;
  for (const bool reversed : {false, true}) {
    for (std::size_t i = 0; i < kReadingCases.size(); ++i) {
      // In the reversed pass i = 0 picks the last row and the largest i picks row 0.
      const ReadingCase& c = kReadingCases[reversed ? kReadingCases.size() - 1 - i : i];
      // The view is checked in full before the next turn of the loop hands the same buffer to
      // another call.
      const TReadingView view = DecodeReadingInto(c.line, c.mode, buffer);
      EXPECT_EQ(view.TypeText, c.expected.TypeText) << c.why;
      EXPECT_EQ(view.ChannelText, c.expected.ChannelText) << c.why;
      EXPECT_EQ(view.AnswerText, c.expected.AnswerText) << c.why;
      EXPECT_EQ(view.ErrorMessage, c.expected.ErrorMessage) << c.why;
      // An empty ErrorMessage alone does not mean a conversion took place: the empty line in
      // cmTemperature is refused without a message. TypeText, empty for refused lines, tells the
      // two apart.
      const bool converted =
          c.mode != cmRaw && !c.expected.TypeText.empty() && c.expected.ErrorMessage.empty();
      EXPECT_EQ(view.Value.has_value(), converted) << c.why;
    }
  }
}

// The fields as views: what the raw answers of the table show, without copies.
TEST(LocateReadingFields, AgreesWithTheRawOutcomes) {
  for (const ReadingCase& c : kReadingCases) {
    // Only in cmRaw is the expected answer the value field itself; a converting row holds the
    // converted number or nothing there.
    if (c.mode != cmRaw) continue;
    const TReadingFields fields = LocateReadingFields(c.line);
    // An empty expected TypeText marks a refused line, whose expected AnswerText is then the
    // refusal text.
    if (c.expected.TypeText.empty()) {
      EXPECT_EQ(fields.Refusal, c.expected.AnswerText) << c.why;
    } else {
      EXPECT_EQ(fields.Refusal, "") << c.why;
      EXPECT_EQ(fields.Channel, c.expected.ChannelText) << c.why;
      EXPECT_EQ(fields.ValueField, c.expected.AnswerText) << c.why;
    }
  }
}

// The refusals are answers, not errors, in every mode; the error message quotes the value
// field exactly, however long it is.
TEST(DecodeReading, LongValueFieldIsQuotedWhole) {
  // 100000 sevens are all digits but far beyond 32 bits, so the same field is a good raw answer
  // and a failed conversion.
  const std::string value(100000, '7');
  const TReadingResult result = DecodeReading("#ADC,1," + value, cmRaw);
  EXPECT_EQ(result.AnswerText, value);
  const TReadingResult failed = DecodeReading("#ADC,1," + value, cmResistance);
  EXPECT_EQ(failed.AnswerText, "");
  EXPECT_EQ(failed.ErrorMessage, "'" + value + "' is not a valid integer value");

  TReadingBuffer buffer;
  // A named string, so that the characters outlive any view into them.
  const std::string line = "#ADC,1," + value;
  EXPECT_EQ(DecodeReadingInto(line, cmRaw, buffer).AnswerText, value);
  EXPECT_EQ(DecodeReadingInto(line, cmResistance, buffer).ErrorMessage,
            "'" + value + "' is not a valid integer value");
  // A short message straight after one of more than 100000 characters: nothing of the longer one
  // may remain. "x" is a hexadecimal prefix without digits, so it is refused.
  EXPECT_EQ(DecodeReadingInto("#ADC,1,x", cmResistance, buffer).ErrorMessage,
            "'x' is not a valid integer value");
}

}  // namespace
}  // namespace adc
