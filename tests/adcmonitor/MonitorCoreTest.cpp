// TMonitorCore: every line's readout equals DecodeReading's answer in every mode and with a
// decimal comma; refused lines and failed values become events and are counted; the port's
// loss breaks every trace and reaches the record sink.
#include "adcmonitor/MonitorCore.h"

#include <gtest/gtest.h>

#include <cmath>

#include "adcmonitor/Modes.h"
#include "decoder/Decoder.h"

namespace adc::monitor {
namespace {

// A fixed time, 20000 days after the clock's epoch, so that no result depends on when the test
// runs.
const TTime kT0 = TTime{} + std::chrono::hours(24 * 20000);

TTime At(int ms) {
  return kT0 + std::chrono::milliseconds(ms);
}

// Lines of every outcome.
const struct TLineRow {
  // Why appears in failure messages alone; Line goes to the core as it stands, without a line end.
  const char* Why;
  const char* Line;
} kLines[] = {
    {"the form's sample", "#ADC,1,0271"},
    {"another channel", "#ADC,2,1023"},
    {"no channel", "#ADC,,0005"},
    {"hexadecimal value", "#ADC,3,$1F"},
    {"negative value", "#ADC,1,-12"},
    {"value that is no integer", "#ADC,1,abc"},
    {"empty value", "#ADC,2,"},
    {"no lead #", "ADC,1,0271"},
    {"wrong type", "#ADX,1,0271"},
    {"empty line", ""},
    {"two-byte channel character", "#ADC,\xc3\xa9,0100"},
};

TEST(MonitorCore, ReadoutAnswersAreDecodeReadingsInEveryMode) {
  for (const std::string decimal : {".", ","}) {
    for (const TModeEntry& mode : ModeTable()) {
      TMonitorCore core(mode.Mode, decimal);
      int ms = 0;
      for (const TLineRow& row : kLines) {
        core.TakeLine(row.Line, At(ms++));
        const TReadingResult expected = DecodeReading(row.Line, mode.Mode, decimal);
        if (expected.TypeText.empty()) continue;  // no row for a refused line
        const auto& readouts = core.Readouts();
        const auto found = std::find_if(readouts.begin(), readouts.end(), [&](const auto& r) {
          return r.Channel == expected.ChannelText;
        });
        ASSERT_NE(found, readouts.end()) << row.Why << " mode " << mode.Name;
        EXPECT_EQ(found->Answer, expected.AnswerText) << row.Why << " mode " << mode.Name;
        EXPECT_EQ(found->ValueField, LocateReadingFields(row.Line).ValueField) << row.Why;
        EXPECT_EQ(found->Latest, At(ms - 1)) << row.Why;
      }
      // Channels in the order first seen.
      std::vector<std::string> channels;
      for (const auto& readout : core.Readouts()) channels.push_back(readout.Channel);
      EXPECT_EQ(channels, (std::vector<std::string>{"1", "2", "", "3", "\xc3\xa9"}));
      EXPECT_EQ(core.LineCount(), std::size(kLines));
      EXPECT_EQ(core.NotReadingCount(), 3u);
      // "abc" and the empty value fail in the converting modes, which cannot read them; mode
      // raw answers them as they stand, with no error, as adcdecode --mode raw does.
      EXPECT_EQ(core.FailedValueCount(), mode.Mode == cmRaw ? 0u : 2u) << mode.Name;
    }
  }
}

TEST(MonitorCore, EventsSayWhatHappenedToWhichLine) {
  TMonitorCore core(cmTemperature, ".");
  core.TakeLine("#ADC,1,0271", At(0));
  core.TakeLine("ADC,1,0271", At(1));
  core.TakeLine("#ADC,1,abc", At(2));
  core.TakeLine("#ADX,1,1", At(3));
  // Four lines give three events: a reading that decodes well leaves none.
  ASSERT_EQ(core.Events().size(), 3u);
  EXPECT_EQ(core.Events()[0].Kind, ekNotReading);
  // The leading space belongs to the decoder's answer and is kept in the event.
  EXPECT_EQ(core.Events()[0].Text, " Not #");
  EXPECT_EQ(core.Events()[0].Line, "ADC,1,0271");
  EXPECT_EQ(core.Events()[0].Time, At(1));
  EXPECT_EQ(core.Events()[1].Kind, ekFailedValue);
  EXPECT_EQ(core.Events()[1].Text, "'abc' is not a valid integer value.");
  EXPECT_EQ(core.Events()[2].Text, " Not ADC");
  EXPECT_EQ(core.EventSerial(), 3u);
  // A failed value still updates the channel's latest answer (empty), not its statistics.
  ASSERT_EQ(core.Readouts().size(), 1u);
  EXPECT_EQ(core.Readouts()[0].Answer, "");
  // The first line is the one counted; "abc" replaced its answer without adding to the count.
  EXPECT_EQ(core.Readouts()[0].Count, 1u);
}

// Mode raw answers a value field that is no integer as it stands, with no error and no event,
// as adcdecode --mode raw, the recording and its replay do; the plot and the statistics cannot
// take it.
TEST(MonitorCore, RawModeShowsAValueThatIsNoIntegerWithoutAnError) {
  TMonitorCore core(cmRaw, ".");
  for (const char* line : {"#ADC,1,12.5", "#ADC,1,abc", "#ADC,1,"}) {
    core.TakeLine(line, At(0));
    ASSERT_EQ(core.Readouts().size(), 1u) << line;
    EXPECT_EQ(core.Readouts()[0].Answer, DecodeReading(line, cmRaw, ".").AnswerText) << line;
    EXPECT_EQ(DecodeReading(line, cmRaw, ".").ErrorMessage, "") << line;
  }
  EXPECT_EQ(core.Readouts()[0].Answer, "");
  EXPECT_EQ(core.Readouts()[0].Count, 0u);
  EXPECT_TRUE(core.TraceOf(0).Xs().empty());
  EXPECT_EQ(core.FailedValueCount(), 0u);
  EXPECT_TRUE(core.Events().empty());
  core.TakeLine("#ADC,1,0042", At(1));
  EXPECT_EQ(core.Readouts()[0].Count, 1u);
  EXPECT_EQ(core.TraceOf(0).Xs().size(), 1u);
}

TEST(MonitorCore, LowestAndHighestAreTheAnswersOfTheExtremeValues) {
  TMonitorCore core(cmVolts1023, ",");
  // The lowest value comes third and the highest second, so neither the first nor the latest line
  // can pass for an extreme.
  for (const char* line : {"#ADC,1,0271", "#ADC,1,1023", "#ADC,1,-5", "#ADC,1,0300"}) {
    core.TakeLine(line, At(0));
  }
  const TChannelReadout& readout = core.Readouts()[0];
  EXPECT_EQ(readout.LowestAnswer, DecodeReading("#ADC,1,-5", cmVolts1023, ",").AnswerText);
  EXPECT_EQ(readout.HighestAnswer, "5,09");
  EXPECT_EQ(readout.Count, 4u);
  EXPECT_EQ(readout.Answer, DecodeReading("#ADC,1,0300", cmVolts1023, ",").AnswerText);
}

TEST(MonitorCore, TracesHoldTheChainsLastStageOrTheRawInteger) {
  const struct {
    TConversionMode Mode;
    double Value;
  } rows[] = {
      {cmRaw, 271},
      {cmVolts1024, StageVolts1024(271)},
      {cmVolts1023, StageVolts1023(271)},
      {cmResistance, StageResistance(StageVolts1023(271))},
      {cmTemperature, StageTemperature(StageResistance(StageVolts1023(271)))},
  };
  // Each mode plots the end of its chain: volts go into resistance and resistance into
  // temperature. The comparison is exact, as both sides run the same stage functions on 271.
  for (const auto& row : rows) {
    TMonitorCore core(row.Mode, ".");
    core.TakeLine("#ADC,1,0271", At(5));
    // 1 * 256 + 0 * 16 + 15 = 271, so both lines must give the same point.
    core.TakeLine("#ADC,1,$10F", At(6));  // 271 in hexadecimal
    ASSERT_EQ(core.TraceOf(0).Ys().size(), 2u) << row.Mode;
    EXPECT_EQ(core.TraceOf(0).Ys()[0], row.Value) << row.Mode;
    EXPECT_EQ(core.TraceOf(0).Ys()[1], row.Value) << row.Mode;
    EXPECT_EQ(core.TraceOf(0).Xs()[0], PlotX(At(5))) << row.Mode;
  }
  // The temperature plotted is the one the answer shows, to its three decimals.
  TMonitorCore core(cmTemperature, ".");
  core.TakeLine("#ADC,1,0271", At(0));
  // 5e-4 is half of the third decimal, the most that rounding to 14.426 can take away.
  EXPECT_NEAR(core.TraceOf(0).Ys()[0], 14.426, 5e-4);
}

class TSinkLog : public TRecordSink {
 public:
  void Record(TTime time, std::string_view line, const TReadingView& reading) override {
    // Writes the call as text, so one comparison covers order and content. The digit is 1 when the
    // time lies after kT0, which shows that the line's own time was handed on.
    log.push_back("record " + std::to_string((time - kT0).count() > 0) + " " + std::string(line) +
                  " -> " + std::string(reading.AnswerText));
  }
  void Gap(TTime, std::string_view message) override {
    log.push_back("gap " + std::string(message));
  }
  std::vector<std::string> log;
};

TEST(MonitorCore, PortLossBreaksEveryTraceAndReachesTheRecording) {
  TMonitorCore core(cmRaw, ".");
  TSinkLog sink;
  core.SetRecordSink(&sink);
  core.TakeLine("#ADC,1,1", At(1));
  core.TakeLine("#ADC,2,2", At(2));
  core.PortLost(At(3), "hung up");
  core.PortBack(At(900), "/dev/ttyX");
  core.TakeLine("#ADC,1,3", At(901));
  core.TakeLine("#ADC,2,4", At(902));
  core.TakeLine("nonsense", At(903));
  // Each trace holds two points, one from before the loss and one from after it, so the second
  // piece starts at index 1.
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_EQ(std::vector<std::size_t>(core.TraceOf(c).PieceStarts().begin(),
                                       core.TraceOf(c).PieceStarts().end()),
              (std::vector<std::size_t>{0, 1}))
        << "channel " << c;
  }
  // The refused line reaches the sink too, its answer " Not #" giving the two spaces after the
  // arrow. The port's return adds an event but no second gap.
  EXPECT_EQ(sink.log,
            (std::vector<std::string>{"record 1 #ADC,1,1 -> 1", "record 1 #ADC,2,2 -> 2",
                                      "gap device gone (hung up)", "record 1 #ADC,1,3 -> 3",
                                      "record 1 #ADC,2,4 -> 4", "record 1 nonsense ->  Not #"}));
  ASSERT_EQ(core.Events().size(), 3u);
  EXPECT_EQ(core.Events()[0].Kind, ekPortLost);
  EXPECT_EQ(core.Events()[1].Kind, ekPortBack);
  EXPECT_EQ(core.Events()[1].Text, "reconnected to /dev/ttyX");
}

TEST(MonitorCore, KeepsTheLatestEventsAndCountsThemAll) {
  TMonitorCore core(cmRaw, ".");
  // Five more than the list holds: x0 to x4 fall out at the front and x5 becomes the oldest. The
  // counters below are not bound by the list and reach the full total.
  const std::size_t total = TMonitorCore::kMaxEvents + 5;
  for (std::size_t i = 0; i < total; ++i) core.TakeLine("x" + std::to_string(i), At(0));
  EXPECT_EQ(core.Events().size(), TMonitorCore::kMaxEvents);
  EXPECT_EQ(core.Events().front().Line, "x5");
  EXPECT_EQ(core.NotReadingCount(), total);
  EXPECT_EQ(core.EventSerial(), total);
}

TEST(ShortenedText, KeepsHeadAndTailAndCutsOnlyBetweenCharacters) {
  // MaxBytes includes the ellipsis, which takes 3 bytes in UTF-8. For 12 that leaves 9 bytes: 6
  // from the start, "abcdef", and 3 from the end, "xyz". The row with NUL bytes gives its lengths,
  // since a plain literal would end at the first NUL.
  const struct {
    const char* Why;
    std::string Text;
    std::size_t MaxBytes;
    std::string Shown;
  } rows[] = {
      {"short enough", "#ADC,1,0271", 240, "#ADC,1,0271"},
      {"exactly the bound", "0123456789", 10, "0123456789"},
      {"two thirds from the start, the rest from the end", "abcdefghijklmnopqrstuvwxyz", 12,
       "abcdef\u2026xyz"},
      // Two-byte characters, 5 bytes besides the ellipsis: a cut at byte 3 or 7 would split one.
      {"no character split", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 8,
       "\xc3\xa9\u2026\xc3\xa9"},
      {"NUL bytes are kept", std::string("a\0b\0c\0d", 7), 6, std::string("a\0\u2026d", 6)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ShortenedText(row.Text, row.MaxBytes), row.Shown) << row.Why;
  }
}

// The log shows a long value by its first 80 characters and its length, in every converting
// mode; the readout and the recording take it whole.
TEST(MonitorCore, AFailedValueOfMoreThanEightyCharactersIsToldCut) {
  const std::string value = "\xE2\x82\xAC" + std::string(999, 'x');  // 1000 characters
  const std::string told =
      "'" + value.substr(0, 82) + "... (1002 bytes)' is not a valid integer value.";
  struct TSink : TRecordSink {
    std::string Error;
    void Record(TTime, std::string_view, const TReadingView& reading) override {
      Error = reading.ErrorMessage;
    }
    void Gap(TTime, std::string_view) override {}
  };
  // Mode raw shows a value field as it stands: no failed value there, as in adcdecode.
  for (const TConversionMode mode : {cmVolts1024, cmVolts1023, cmResistance, cmTemperature}) {
    SCOPED_TRACE(mode);
    TSink sink;
    TMonitorCore core(mode, ".");
    core.SetRecordSink(&sink);
    core.TakeLine("#ADC,1," + value, At(0));
    EXPECT_EQ(sink.Error, "'" + value + "' is not a valid integer value") << "recorded whole";
    core.TakeLine("#ADC,1,abc", At(1));
    ASSERT_EQ(core.Events().size(), 2u);
    EXPECT_EQ(core.Events()[0].Kind, ekFailedValue);
    EXPECT_EQ(core.Events()[0].Text, told);
    EXPECT_EQ(core.Events()[1].Text, "'abc' is not a valid integer value.");
    EXPECT_EQ(core.FailedValueCount(), 2u);
  }
}

// A 10 MB line is decoded and recorded whole; the event keeps its start and its end.
TEST(MonitorCore, AHugeLineIsTakenWholeAndItsEventKeptShort) {
  const std::string field(10 << 20, 'x');
  const std::string line = "#ADC,1," + field;
  struct TSink : TRecordSink {
    std::size_t AnswerBytes = 0;
    void Record(TTime, std::string_view, const TReadingView& reading) override {
      AnswerBytes = reading.AnswerText.size();
    }
    void Gap(TTime, std::string_view) override {}
  } sink;
  TMonitorCore core(cmRaw, ".");
  core.SetRecordSink(&sink);
  core.TakeLine(line, At(0));
  EXPECT_EQ(sink.AnswerBytes, field.size());
  ASSERT_EQ(core.Readouts().size(), 1u);
  EXPECT_EQ(core.Readouts()[0].Answer, field);
  EXPECT_TRUE(core.Events().empty()) << "mode raw answers the field as it stands";
  // A converting mode cannot read it: an event, kept short.
  core.SetMode(cmTemperature);
  core.TakeLine(line, At(1));
  ASSERT_EQ(core.Events().size(), 1u);
  const TMonitorEvent& event = core.Events()[0];
  EXPECT_EQ(event.Kind, ekFailedValue);
  EXPECT_LE(event.Text.size(), TMonitorCore::kMaxEventTextBytes);
  EXPECT_LE(event.Line.size(), TMonitorCore::kMaxEventTextBytes);
  EXPECT_TRUE(event.Text.starts_with("'xxx")) << event.Text;
  EXPECT_TRUE(event.Text.ends_with("' is not a valid integer value.")) << event.Text;
  EXPECT_TRUE(event.Line.starts_with("#ADC,1,xxx")) << event.Line;
}

TEST(MonitorCore, ANewModeStartsReadoutAndPlotAfresh) {
  TMonitorCore core(cmRaw, ".");
  core.TakeLine("#ADC,1,1", At(0));
  core.SetMode(cmRaw);  // the same mode keeps everything
  EXPECT_EQ(core.Readouts().size(), 1u);
  core.SetMode(cmTemperature);
  EXPECT_TRUE(core.Readouts().empty());
  core.TakeLine("#ADC,1,0271", At(1));
  // The new mode emptied the list, so channel 1 is added again as row 0, now with an answer in the
  // new mode.
  EXPECT_EQ(core.Readouts()[0].Answer, "14.426 C");
}

}  // namespace
}  // namespace adc::monitor
