// Reading a recording back: the header, the rows with their quoting, the number an answer shows,
// and the core showing the rows as they were recorded.
#include "adcmonitor/RecordingReplay.h"
#include "adcmonitor/Replay.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "adcmonitor/MonitorCore.h"

namespace adc::monitor {
namespace {

// Parses ISO text with its offset and goes through milliseconds since 1970 UTC, so
// "09:14:03.512+01:00" and "08:14:03.512Z" of one day give equal values. The text is not checked
// here, so a mistyped date shows up only as a failed comparison.
TTime Iso(const char* text) {
  return TTime{std::chrono::milliseconds(
      QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toMSecsSinceEpoch())};
}

TEST(RecordingReplay, KnowsTheHeader) {
  EXPECT_TRUE(IsRecordingHeader("time,line,type,channel,answer,error"));
  // The other five names match, so a missing time column alone is enough to refuse the header.
  EXPECT_FALSE(IsRecordingHeader("line,type,channel,answer,error"));
  // A device line as such must not pass for a recording.
  EXPECT_FALSE(IsRecordingHeader("#ADC,1,0271"));
}

TEST(RecordingReplay, ReadsRowsOfEveryKind) {
  const struct {
    const char* Why;
    const char* Line;
    bool Gap;
    const char* Type;
    const char* Channel;
    const char* Answer;
    const char* Error;
  } rows[] = {
      {"a reading", "2026-12-22T09:14:03.512+01:00,1,ADC,1,14.426 C,", false, "ADC", "1",
       "14.426 C", ""},
      {"a refusal, quoted for its blank", "2026-12-22T09:14:03.512+01:00,2,,,\" Not #\",", false,
       "", "", " Not #", ""},
      {"a failed value",
       "2026-12-22T09:14:03.512+01:00,3,ADC,1,,'abc' is not a valid integer value", false, "ADC",
       "1", "", "'abc' is not a valid integer value"},
      {"a comma and a doubled quote inside quotes",
       "2026-12-22T09:14:03.512+01:00,4,ADC,\",\",\"a\"\"b\",", false, "ADC", ",", "a\"b", ""},
      {"a gap", "2026-12-22T09:14:03.512+01:00,,,,,port lost: end of input", true, "", "", "",
       "port lost: end of input"},
  };
  for (const auto& row : rows) {
    const auto parsed = ParseRecordedRow(row.Line);
    // Stops the test before the dereferences below, which need a parsed row.
    ASSERT_TRUE(parsed) << row.Why;
    // The rows are stamped at +01:00 and compared with UTC, one hour less, so an ignored offset
    // would fail here.
    EXPECT_EQ(parsed->Time, Iso("2026-12-22T08:14:03.512Z")) << row.Why;
    // An error text alone does not make a gap: the failed value has one too, but it also has a
    // line number, a type and a channel.
    EXPECT_EQ(parsed->Gap, row.Gap) << row.Why;
    // The fields are compared without their quoting: "a""b" in quotes comes back as a"b, while the
    // blank in front of Not # is kept.
    EXPECT_EQ(parsed->Type, row.Type) << row.Why;
    EXPECT_EQ(parsed->Channel, row.Channel) << row.Why;
    EXPECT_EQ(parsed->Answer, row.Answer) << row.Why;
    EXPECT_EQ(parsed->Error, row.Error) << row.Why;
  }
  // Four fields where a row has six.
  EXPECT_FALSE(ParseRecordedRow("2026-12-22T09:14:03.512+01:00,1,ADC,1")) << "too few fields";
  // This row has its six fields, the last one empty, so only the time can be the reason for
  // refusing it.
  EXPECT_FALSE(ParseRecordedRow("yesterday,1,ADC,1,0271,")) << "no time";
}

// The decimal sign is the one passed in, not guessed: "1.5" read with "," gives no number at all
// rather than 1. Leading zeros do not mean octal ("0271" is 271), "$" marks hexadecimal ("$1F" is
// 31), and a trailing " C" does not stop the number from being read.
TEST(RecordingReplay, NumberOfAnswer) {
  const struct {
    const char* Answer;
    const char* Decimal;
    std::optional<double> Number;
  } rows[] = {
      {"0271", ".", 271},
      {"$1F", ".", 31},
      {"-5", ".", -5},
      {"1.3232421875", ".", 1.3232421875},
      {"1,5", ",", 1.5},
      {"14.426 C", ".", 14.426},
      {"-2,948 C", ",", -2.948},
      {"1E-5", ".", 1e-5},
      {"abc", ".", std::nullopt},
      {"", ".", std::nullopt},
      {"1.5", ",", std::nullopt},
      // Read by from_chars, but no number a reading can have.
      {"nan C", ".", std::nullopt},
      {"inf C", ".", std::nullopt},
      {"-inf", ".", std::nullopt},
      {"NaN", ",", std::nullopt},
      {"infinity C", ".", std::nullopt},
  };
  for (const auto& row : rows) {
    // An exact comparison, of doubles as well as of nullopt: the answer must convert to the same
    // double as the literal in the table.
    EXPECT_EQ(NumberOfAnswer(row.Answer, row.Decimal), row.Number) << row.Answer;
  }
}

TEST(RecordingReplay, TheCoreShowsRowsAsRecorded) {
  TMonitorCore core(cmTemperature, ".");
  for (const char* line : {"2026-12-22T09:14:03.512+01:00,1,ADC,1,14.426 C,",
                           "2026-12-22T09:14:04.000+01:00,2,,,\" Not #\",",
                           "2026-12-22T09:14:05.000+01:00,,,,,port lost: end of input",
                           "2026-12-22T09:14:06.250+01:00,3,ADC,1,-2.948 C,"}) {
    // Dereferenced without a check, so each line in the list has to be one that ParseRecordedRow
    // accepts.
    core.TakeRecordedRow(*ParseRecordedRow(line));
  }
  // The refusal and the gap name no channel, so channel 1 is the only readout. The assertion also
  // guards the [0] below.
  ASSERT_EQ(core.Readouts().size(), 1u);
  EXPECT_EQ(core.Readouts()[0].Answer, "-2.948 C");
  // The extremes are kept as the answers' own text, unit included, but ordered by number: -2.948
  // is below 14.426.
  EXPECT_EQ(core.Readouts()[0].LowestAnswer, "-2.948 C");
  EXPECT_EQ(core.Readouts()[0].HighestAnswer, "14.426 C");
  EXPECT_EQ(core.Readouts()[0].Latest, Iso("2026-12-22T08:14:06.250Z"));
  const TTrace& trace = core.TraceOf(0);
  EXPECT_EQ(std::vector<double>(trace.Ys().begin(), trace.Ys().end()),
            (std::vector<double>{14.426, -2.948}));
  // The pieces start at points 0 and 1, one on each side of the gap.
  EXPECT_EQ(trace.PieceStarts().size(), 2u) << "the gap breaks the line";
  EXPECT_EQ(core.NotReadingCount(), 1u);
  // The refusal counts as a line, the gap does not: four rows, three lines.
  EXPECT_EQ(core.LineCount(), 3u);
}

// Rows whose answers read "nan C" or "inf C" are shown as recorded but are no readings: not
// plotted, not in the statistics, and no reason to take the recording for anything but °C.
TEST(RecordingReplay, AnswersThatAreNoNumberAreNoReadings) {
  TMonitorCore core(cmTemperature, ".");
  for (const char* line : {"2026-12-22T09:14:03.512+01:00,1,ADC,1,14.426 C,",
                           "2026-12-22T09:14:04.000+01:00,2,ADC,1,nan C,",
                           "2026-12-22T09:14:05.000+01:00,3,ADC,1,inf C,"}) {
    core.TakeRecordedRow(*ParseRecordedRow(line));
  }
  ASSERT_EQ(core.Readouts().size(), 1u);
  // The latest answer is shown even though it is no number; only the checks below leave it out.
  EXPECT_EQ(core.Readouts()[0].Answer, "inf C");
  EXPECT_EQ(core.Readouts()[0].Count, 1u);
  // Taken as a number, inf would have replaced 14.426 as the highest.
  EXPECT_EQ(core.Readouts()[0].HighestAnswer, "14.426 C");
  EXPECT_EQ(core.TraceOf(0).Ys().size(), 1u);
}

// A replayed recording is shown under the unit its answers show, whatever the window's mode.
TEST(RecordingReplay, TheUnitOfARecordingComesFromItsAnswers) {
  // The answers of a row are judged together: " C" means temperatures, integers alone mean counts,
  // fractions within 0 to 5.09 mean volts, and a value outside that range means ohms. In the
  // resistances row 3.98 alone could be a voltage, but 1477.01714044025 settles it.
  const struct {
    const char* Why;
    std::vector<std::string> Answers;
    const char* Decimal;
    const char* Unit;
  } rows[] = {
      {"temperatures", {"14.426 C", "-3.000 C"}, ".", "\u00b0C"},
      {"temperatures with a decimal comma", {"14,426 C"}, ",", "\u00b0C"},
      {"counts of mode raw", {"0271", "$1F", "-12"}, ".", "count"},
      {"volts", {"1.3232421875", "0", "5.09"}, ".", "V"},
      // A volt mode's 1024 is an integer too, but its other answers are not.
      {"volts with an integer among them", {"5", "2.5"}, ".", "V"},
      {"resistances", {"1477.01714044025", "3.98"}, ".", "\u03a9"},
      // Above 5.09 V no volt mode answers; below 0 neither.
      {"a negative resistance", {"-4000.5"}, ".", "\u03a9"},
      {"no answer with a number", {"abc", ""}, ".", ""},
  };
  for (const auto& row : rows) {
    // A new object for each row, because Take gathers answers and an earlier row's would sway the
    // unit.
    TRecordedUnit unit(row.Decimal);
    for (const std::string& answer : row.Answers) unit.Take(answer);
    EXPECT_EQ(unit.Unit(), row.Unit) << row.Why;
  }
}

}  // namespace
}  // namespace adc::monitor
