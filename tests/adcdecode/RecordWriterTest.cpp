// TRecordWriter on pieces of a file, as the workers use it: started after the lines before its
// piece, it gives the bytes of one writer over the whole file; and the readings it hands to the
// sinks of a run.

#include "adcdecode/engine/RecordWriter.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "adcdecode/engine/OutputBuffer.h"
#include "capture/LongLines.h"
#include "capture/Records.h"
#include "decoder/ErrorText.h"

namespace adc::cli {
namespace {

using namespace std::string_literals;

struct TWritten {
  std::string Out;
  std::string Err;
  bool AnyFailed = false;
};

TFileRecords Records(TConversionMode mode, TOutputFormat format, std::string_view file) {
  TFileRecords records{mode, format, "capture.log", {}, ","};
  records.Frame = capture::MakeRecordFrame(format, file, nullptr);
  return records;
}

// The text written in pieces cut after the given lines, each by a writer of its own.
TWritten WriteInPieces(const TFileRecords& records, const std::vector<std::string>& lines,
                       const std::vector<std::size_t>& cuts) {
  TWritten written;
  TMemoryBuffer out;
  TMemoryBuffer err;
  std::size_t begin = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(lines.size());
  for (const std::size_t end : ends) {
    TRecordWriter writer(records);
    if (writer.NumbersLines()) writer.SetLinesBefore(begin);
    std::string piece;
    for (std::size_t i = begin; i < end; ++i) piece += lines[i] + (i % 2 ? "\r\n" : "\n");
    EXPECT_TRUE(writer.Write(piece, out, err));
    written.AnyFailed |= writer.AnyFailed();
    begin = end;
  }
  written.Out = out.View();
  written.Err = err.View();
  return written;
}

TEST(RecordWriter, PiecesStartedAfterTheirLinesGiveTheBytesOfTheWhole) {
  // A failed value on either side of each cut, a refusal, a line long enough for the path
  // that writes from views, quotes and commas for csv.
  const std::vector<std::string> lines = {
      "#ADC,1,0271", "#ADC,1,abc",
      "hello",       "#ADC,\",1,2",
      "#ADC,2,1023", "#ADC,1," + std::string(100000, '7') + ",x",
      "#ADC,3,$3FF", "",
      "#ADC,1,0x",
  };
  struct TFormatRow {
    const char* Name;
    TConversionMode Mode;
    TOutputFormat Format;
    std::string_view FileColumn;
  };
  const TFormatRow formats[] = {
      {"temperature answers", cmTemperature, ofAnswer, ""},
      {"raw csv", cmRaw, ofCsv, ""},
      {"volts csv with a file column", cmVolts1023, ofCsv, "a,b.log"},
      {"resistance jsonl", cmResistance, ofJsonl, ""},
  };
  for (const TFormatRow& format : formats) {
    SCOPED_TRACE(format.Name);
    const TFileRecords records = Records(format.Mode, format.Format, format.FileColumn);
    const TWritten whole = WriteInPieces(records, lines, {});
    EXPECT_FALSE(whole.Out.empty());
    std::vector<std::vector<std::size_t>> cutLists;
    std::vector<std::size_t> everyLine;
    for (std::size_t cut = 1; cut < lines.size(); ++cut) {
      cutLists.push_back({cut});
      everyLine.push_back(cut);
    }
    cutLists.push_back(everyLine);
    for (const std::vector<std::size_t>& cuts : cutLists) {
      SCOPED_TRACE(std::to_string(cuts.size()) + " cuts, the first after line " +
                   std::to_string(cuts.front()));
      const TWritten pieces = WriteInPieces(records, lines, cuts);
      EXPECT_EQ(pieces.Out, whole.Out);
      EXPECT_EQ(pieces.Err, whole.Err);
      EXPECT_EQ(pieces.AnyFailed, whole.AnyFailed);
    }
  }
}

// Lines longer than the writer's limit for its cache are written field by field from views of
// the line: the bytes must be those of capture's record of the decoded line, in every format,
// also with escapes and characters of several bytes next to the output buffer's capacity; the
// message shows the long value cut (capture::ShownValueMessage).
TEST(RecordWriter, LongLinesWrittenFromViewsGiveCapturesRecord) {
  const std::size_t slice = TOutputBuffer::kCapacity;
  const std::string digits(3 * slice, '7');
  // Text from position 8 on, so that a field's offset in the line is known.
  const auto lineWith = [](const std::string& valueField) { return "#ADC,1," + valueField; };
  std::string multiByte;  // "é" (2 bytes) then "€" (3 bytes), so multiples of 2^16 fall inside
  while (multiByte.size() < 2 * slice + 7) multiByte += "\xC3\xA9\xE2\x82\xAC";
  struct TRow {
    const char* Name;
    std::string Line;
  };
  const TRow rows[] = {
      {"a long integer", lineWith(std::string(2 * slice, '0') + "271")},
      {"long digits that fail", lineWith(digits + ",x")},
      {"escapes at a slice end", lineWith(std::string(slice - 1, 'a') + "\t\\\"\r\x01" + digits)},
      {"characters across slice ends", lineWith(multiByte + "x")},
      {"a character cut by the end of the line", lineWith(multiByte + "\xE2\x82")},
      {"bytes that are no UTF-8", lineWith(std::string(2 * slice + 3, '\x80') + "\xFF\xC3")},
      {"a long refused line", "#XYZ" + digits},
  };
  for (const TOutputFormat format : {ofAnswer, ofCsv, ofTsv, ofJsonl, ofInflux}) {
    for (const TConversionMode mode : {cmRaw, cmTemperature}) {
      const TFileRecords records = Records(mode, format, "");
      for (const TRow& row : rows) {
        SCOPED_TRACE(std::string(row.Name) + ", format " + std::to_string(format) + ", mode " +
                     std::to_string(mode));
        const capture::TDecodedRecord decoded = capture::DecodeRecord(row.Line, mode, ",");
        std::string expected;
        capture::AppendRecord(expected, format, decoded.Fields(), {1, {}, nullptr});
        const std::string& message = decoded.Result.ErrorMessage;
        const std::string expectedErr =
            message.empty() || capture::RecordHoldsError(format)
                ? ""
                : "capture.log:1: " + adc::ErrorBoxText(capture::ShownValueMessage(message)) + "\n";
        TRecordWriter writer(records);
        TMemoryBuffer out;
        TMemoryBuffer err;
        EXPECT_TRUE(writer.Write(row.Line + "\n", out, err));
        EXPECT_TRUE(out.View() == expected) << "the record differs";
        EXPECT_TRUE(err.View() == expectedErr) << "the message differs";
        EXPECT_EQ(writer.AnyFailed(), !message.empty());
        // Raw answers are copied without being counted.
        if (!WritesRawAnswers(mode, format)) {
          EXPECT_EQ(writer.RecordCount(), expected.empty() ? 0u : 1u);
        }
      }
    }
  }
}

// What `write` gave a TOutputBuffer of a file, as the file holds it.
template <class Write>
std::string WrittenToAFile(Write write) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  {
    TOutputBuffer out(fileno(file));
    write(out);
    out.Flush();
    EXPECT_EQ(out.Error(), 0);
  }
  std::string written;
  std::rewind(file);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    written.append(chunk, got);
  }
  std::fclose(file);
  return written;
}

// The escapes write to the output buffer in runs, views into the field: a field beyond the
// buffer's capacity goes out as it stands, between what was gathered before and after it.
TEST(RecordWriter, EscapesToTheOutputBufferAreTheEscapesToAString) {
  const std::string longField(70000, 'x');  // beyond the output buffer's capacity
  const std::vector<std::string> fields = {
      "",
      "0271",
      "1,5",
      " Not #",
      "a\"b",
      "\"\"",
      "tab\t",
      "\tlead",
      "cr\rinside",
      "lf\n",
      "\"",
      "x\"",
      "\0nul"s,
      "\xff\xfe",
      "C:\\\x01\xc3\xa9",
      longField,
      longField + ",",
      "\"" + longField + "\"",
      longField + "\t\xe2\x82",
  };
  using TEscape = void (*)(std::string&, std::string_view);
  using TBufferEscape = void (*)(TOutputBuffer&, std::string_view);
  const struct {
    const char* Name;
    TEscape ToString;
    TBufferEscape ToBuffer;
  } escapes[] = {
      {"csv", capture::AppendCsvField<std::string>, capture::AppendCsvField<TOutputBuffer>},
      {"tsv", capture::AppendTsvField<std::string>, capture::AppendTsvField<TOutputBuffer>},
      {"json", capture::AppendJsonString<std::string>, capture::AppendJsonString<TOutputBuffer>},
  };
  for (const auto& escape : escapes) {
    for (const std::string& field : fields) {
      SCOPED_TRACE(std::string(escape.Name) + ": " + field.substr(0, 20));
      std::string expected = "<";
      escape.ToString(expected, field);
      expected += ">";
      const std::string written = WrittenToAFile([&](TOutputBuffer& out) {
        out.Append('<');
        escape.ToBuffer(out, field);
        out.Append('>');
      });
      EXPECT_TRUE(written == expected) << "the bytes differ";
    }
  }
}

// A sink that keeps what it was handed, its texts copied (a reading's views live only during
// the call).
class TKeepingSink final : public TSink {
 public:
  struct TKept {
    unsigned long long Line;
    std::string Source, Type, Channel, Answer, Error, Unit, Time, Body;
    std::optional<double> Value;
    std::optional<std::int64_t> PointTime;
  };
  explicit TKeepingSink(std::optional<TOutputFormat> bodyFormat = std::nullopt)
      : bodyFormat_(bodyFormat) {}
  std::vector<TKept> Kept;
  std::vector<std::size_t> KeptAtFlush;  // how many readings it had at each Flush

  std::optional<TOutputFormat> BodyFormat() const override { return bodyFormat_; }
  std::string Start() override { return {}; }
  void WaitForRoom(TInputKind) override {}
  void Take(const TReading& reading) override {
    const capture::TRecordFields& fields = reading.Fields;
    Kept.push_back({reading.Line, std::string(reading.Source), std::string(fields.Type),
                    std::string(fields.Channel), std::string(fields.Answer),
                    std::string(fields.Error), std::string(fields.Unit),
                    reading.Time != nullptr ? reading.Time->Text : "",
                    bodyFormat_ ? std::string(reading.Body(*bodyFormat_, scratch_)) : "",
                    fields.Value, reading.PointTime});
  }
  void Flush() override { KeptAtFlush.push_back(Kept.size()); }
  TDeliveryCounts Finish() override { return {}; }

 private:
  std::optional<TOutputFormat> bodyFormat_;
  std::string scratch_;
};

// The point times an influx output wrote, one for each record line ("... TIME").
std::vector<std::int64_t> PointTimesOf(std::string_view records) {
  std::vector<std::int64_t> times;
  while (!records.empty()) {
    const std::string_view line = records.substr(0, records.find('\n'));
    records.remove_prefix(std::min(records.size(), line.size() + 1));
    const std::string_view time = line.substr(line.rfind(' ') + 1);
    std::int64_t value = 0;
    std::from_chars(time.data(), time.data() + time.size(), value);
    times.push_back(value);
  }
  return times;
}

// Every line the records keep reaches every sink once, in line order, with the fields the
// record was written from: short lines through the cache (seen before or not), long ones from
// views, failed and refused ones too. Lines the records leave out (another channel, past
// --count) reach no sink; a point's time is the one the influx record got.
TEST(RecordWriter, SinksTakeTheReadingOfEveryKeptLineAsTheRecordHasIt) {
  const std::string longValue(100000, '7');
  const std::vector<std::string> lines = {
      "#ADC,1,0271",         "#ADC,2,0271",  "#ADC,1,0271", "#ADC,1,abc",  "hello",
      "#ADC,1," + longValue, "#ADC,\\,0300", "#ADC,1,1023", "#ADC,1,0100",
  };
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  const std::vector<std::string> channelOne = {"1"};
  struct TRow {
    const char* Name;
    TOutputFormat Format;
    const std::vector<std::string>* Channels;
    unsigned long long Limit;
    std::vector<unsigned long long> Expected;  // the line numbers the sinks get
  };
  const TRow rows[] = {
      {"csv, every line", ofCsv, nullptr, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"jsonl, channel 1", ofJsonl, &channelOne, 0, {1, 3, 4, 6, 8, 9}},
      {"answers, channel 1, 3 records", ofAnswer, &channelOne, 3, {1, 3, 4}},
      // Points only for readings with a value and a channel a tag can be.
      {"influx, every line", ofInflux, nullptr, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TInfluxPoints points;
    points.FileStart = 1000;
    // Bodies in other formats than the records', from the line cache or written afresh.
    TKeepingSink first(ofJsonl);
    TKeepingSink second(ofInflux);
    TSink* const sinks[] = {&first, &second};
    TFileRecords records = Records(cmTemperature, row.Format, "");
    records.Channels = row.Channels;
    records.RecordLimit = row.Limit;
    records.Sinks = sinks;
    records.Points = &points;
    TRecordWriter writer(records);
    TMemoryBuffer out;
    TMemoryBuffer err;
    writer.Write(input, out, err);
    EXPECT_EQ(first.KeptAtFlush, std::vector<std::size_t>{row.Expected.size()});
    ASSERT_EQ(first.Kept.size(), row.Expected.size());
    ASSERT_EQ(second.Kept.size(), row.Expected.size());
    std::vector<std::int64_t> pointTimes;
    for (std::size_t i = 0; i < row.Expected.size(); ++i) {
      const TKeepingSink::TKept& kept = first.Kept[i];
      const std::string& line = lines[row.Expected[i] - 1];
      SCOPED_TRACE("line " + std::to_string(row.Expected[i]));
      const capture::TDecodedRecord decoded = capture::DecodeRecord(line, cmTemperature, ",");
      const capture::TRecordFields fields = decoded.Fields();
      EXPECT_EQ(kept.Line, row.Expected[i]);
      EXPECT_EQ(kept.Source, "capture.log");
      EXPECT_EQ(kept.Type, fields.Type);
      EXPECT_EQ(kept.Channel, fields.Channel);
      EXPECT_EQ(kept.Answer, fields.Answer);
      EXPECT_EQ(kept.Error, fields.Error);
      EXPECT_EQ(kept.Value, fields.Value);
      EXPECT_EQ(kept.Unit, fields.Unit);
      EXPECT_EQ(kept.Time, "");  // the records show no time
      const bool hasPoint = capture::WritesRecord(ofInflux, fields) && fields.Value;
      EXPECT_EQ(kept.PointTime.has_value(), hasPoint);
      if (hasPoint) {
        EXPECT_EQ(*kept.PointTime, 1000 + static_cast<std::int64_t>(row.Expected[i]) - 1);
        pointTimes.push_back(*kept.PointTime);
      }
      EXPECT_EQ(second.Kept[i].Answer, kept.Answer);
      for (const auto& [sink, format] : {std::pair{&first, ofJsonl}, {&second, ofInflux}}) {
        std::string body;
        capture::AppendRecordBody(body, format, fields);
        EXPECT_EQ(sink->Kept[i].Body, body) << "format " << format;
      }
    }
    if (row.Format == ofInflux) {
      EXPECT_EQ(PointTimesOf(out.View()), pointTimes);
    }
    // The channel "\\" cannot be a tag: counted as left out, once.
    const bool leftOut = row.Channels == nullptr;
    EXPECT_EQ(points.LeftOut[capture::itBackslash].load(), leftOut ? 1u : 0u);
  }
}

// A time set for the lines that follow reaches the readings only where the records show it;
// their points take the read's time, unique in the run, either way.
TEST(RecordWriter, SinksTakeTheReadTimeAndPointsTheirUniqueTimes) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "not shown");
    TInfluxPoints points;
    TKeepingSink sink;
    TSink* const sinks[] = {&sink};
    TFileRecords records = Records(cmVolts1024, ofCsv, "");
    records.Sinks = sinks;
    records.Points = &points;
    TRecordWriter writer(records);
    TMemoryBuffer out;
    TMemoryBuffer err;
    capture::TRecordTime time{capture::tkEpoch, "1798013643.512345", 1798013643512345000};
    writer.SetReadTime(time, shown);
    writer.Write("#ADC,1,0271\n#ADC,2,0271\n", out, err);
    time = {capture::tkEpoch, "1798013643.512346", 1798013643512346000};
    writer.SetReadTime(time, shown);
    writer.Write("#ADC,1,0272\n", out, err);
    ASSERT_EQ(sink.Kept.size(), 3u);
    EXPECT_EQ(sink.KeptAtFlush, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(sink.Kept[0].Time, shown ? "1798013643.512345" : "");
    EXPECT_EQ(sink.Kept[2].Time, shown ? "1798013643.512346" : "");
    // Two lines of one read: the read's time and 1 ns after; the next read keeps the order.
    EXPECT_EQ(sink.Kept[0].PointTime, 1798013643512345000);
    EXPECT_EQ(sink.Kept[1].PointTime, 1798013643512345001);
    EXPECT_EQ(sink.Kept[2].PointTime, 1798013643512346000);
  }
}

// Numbers (line numbers, influx times) are written with every digit, at each count of digits and
// its edges, also where the output buffer is nearly full, so that its fixed-size copy of the
// digits does not fit and they go in as they stand.
TEST(RecordWriter, NumbersAreWrittenInFullInBothBuffers) {
  std::vector<unsigned long long> numbers = {0, 1, 9, 18446744073709551615u};
  for (unsigned long long power = 10; power <= 10000000000000000000u; power *= 10) {
    numbers.insert(numbers.end(), {power - 1, power, power + 1, power * 5 / 2 + 7});
    if (power > 18446744073709551615u / 10) break;
  }
  for (const std::size_t before : {std::size_t{0}, TOutputBuffer::kCapacity - 25,
                                   TOutputBuffer::kCapacity - 3, TOutputBuffer::kCapacity}) {
    for (const unsigned long long number : numbers) {
      SCOPED_TRACE(std::to_string(number) + " after " + std::to_string(before) + " bytes");
      const std::string filler(before, '.');
      const std::string expected = filler + std::to_string(number) + ";";
      TMemoryBuffer memory;
      memory.Append(filler);
      memory.AppendNumber(number);
      memory.Append(';');
      EXPECT_EQ(memory.View(), expected);

      const std::string written = WrittenToAFile([&](TOutputBuffer& out) {
        out.Append(filler);
        out.AppendNumber(number);
        out.Append(';');
      });
      EXPECT_TRUE(written == expected) << "the bytes differ";
    }
  }
}

}  // namespace
}  // namespace adc::cli
