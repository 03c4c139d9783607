// Reading a text as a signed 32-bit integer: what is accepted, what is refused, and the message.
// ReadInt32 must accept and refuse exactly what TextToInt32 does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "decoder/Exceptions.h"
#include "decoder/IntegerText.h"

namespace adc {
namespace {

// Holds TextToInt32 and ReadInt32 to the same accepted and refused texts. Accepted rows must give
// the same value through both; refused rows must give nullopt from ReadInt32 and an EConvertError
// from TextToInt32 whose message quotes the text unchanged. A separate test repeats the message
// check on a text of 5002 characters.
struct Accepted {
  const char* why;
  std::string text;
  std::int32_t value;
};

// Hexadecimal digits are a 32-bit pattern, so "$FFFFFFFF" is -1 and "-$FFFFFFFF" is 1, while
// decimal texts must lie within the signed range.
TEST(TextToInt32, Accepts) {
  const std::vector<Accepted> rows = {
      {"leading zero is decimal", "0271", 271},
      {"plain", "271", 271},
      {"plus sign", "+271", 271},
      {"many leading zeros", "00000000000000000000271", 271},
      {"leading spaces", "  271", 271},
      {"minus", "-271", -271},
      {"zero", "0", 0},
      {"minus zero", "-0", 0},
      {"plus zero", "+0", 0},
      {"largest", "2147483647", 2147483647},
      {"smallest", "-2147483648", INT32_MIN},
      {"largest, leading zeros", "0002147483647", 2147483647},
      {"dollar hex", "$FF", 255},
      {"lower-case hex digits", "$ff", 255},
      {"0x", "0xFF", 255},
      {"0X", "0XFF", 255},
      {"x alone", "xff", 255},
      {"X alone", "XFF", 255},
      {"signed hex", "-0x10", -16},
      {"plus hex", "+0x1A", 26},
      {"blanks, sign and hex", "  -$1A", -26},
      {"hex leading zeros do not count", "$0000000001", 1},
      {"eight hex digits wrap to negative", "$FFFFFFFF", -1},
      {"hex pattern of the smallest", "$80000000", INT32_MIN},
      {"negated smallest stays smallest", "-$80000000", INT32_MIN},
      {"negation modulo 2^32", "-$FFFFFFFF", 1},
      {"minus hex one", "-$1", -1},
  };
  for (const Accepted& row : rows) {
    // The inner check reports a wrong value and the outer one an exception, so a row that throws
    // does not keep later rows from running.
    EXPECT_NO_THROW(EXPECT_EQ(TextToInt32(row.text), row.value) << row.why) << row.why;
    EXPECT_EQ(ReadInt32(row.text), std::optional<std::int32_t>(row.value)) << row.why;
  }
}

TEST(TextToInt32, RefusesWithTheWholeTextInTheMessage) {
  // 4294967567 is 2^32 + 271, which a wrapping reader would return as 271. The NUL row passes its
  // length, 4, and splits its literal because "\03" would be a single octal escape.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"one above the largest", "2147483648"},
      {"one below the smallest", "-2147483649"},
      {"far out of range", "99999999999"},
      {"never wraps", "4294967567"},
      {"nine significant hex digits", "$100000000"},
      {"trailing space", "271 "},
      {"leading tab", "\t271"},
      {"leading no-break space",
       "\xC2\xA0"
       "271"},
      {"decimal point", "12.5"},
      {"exponent", "1e3"},
      {"grouping comma", "1,000"},
      {"letters after digits", "0271abc"},
      {"inner blank", "1 2"},
      {"blank after sign", "- 271"},
      {"double sign", "--1"},
      {"mixed signs", "+-1"},
      {"sign after prefix", "$-5"},
      {"prefix after a digit", "0$1"},
      {"0x after a zero", "00x5"},
      {"not a hex digit", "$G"},
      {"empty", ""},
      {"one space", " "},
      {"sign alone", "-"},
      {"plus alone", "+"},
      {"dollar alone", "$"},
      {"x alone", "x"},
      {"0x alone", "0x"},
      {"minus dollar alone", "-$"},
      {"NUL inside", std::string("12\0"
                                 "3",
                                 4)},
      {"full-width digits", "\xEF\xBC\x91"},
  };
  for (const auto& [why, text] : rows) {
    EXPECT_EQ(ReadInt32(text), std::nullopt) << why;
    try {
      const std::int32_t value = TextToInt32(text);
      // ADD_FAILURE records the row and continues; FAIL would return from the test and leave the
      // other rows unchecked.
      ADD_FAILURE() << why << ": accepted as " << value;
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), "'" + text + "' is not a valid integer value") << why;
      // Compares C strings, so for the row with a NUL inside it stops at that byte; the check of
      // Message() above covers the whole text.
      EXPECT_STREQ(error.what(), error.Message().c_str()) << why;
    }
  }
}

TEST(TextToInt32, MessageQuotesLongTextsUnshortened) {
  // The " x" at the end would be the first part lost if the message were shortened.
  const std::string text = std::string(5000, '9') + " x";
  try {
    TextToInt32(text);
    FAIL() << "accepted";
  } catch (const Exception& error) {  // EConvertError is an Exception
    EXPECT_EQ(error.Message(), "'" + text + "' is not a valid integer value");
  }
}

}  // namespace
}  // namespace adc
