// TRecordWriter on pieces of a file, as the workers use it: started after the lines before its
// piece, it gives the bytes of one writer over the whole file.

#include "adcdecode/RecordWriter.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "adcdecode/OutputBuffer.h"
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
// also with escapes and characters of several bytes next to the output buffer's capacity.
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
        const std::string expectedErr = message.empty() || capture::RecordHoldsError(format)
                                            ? ""
                                            : "capture.log:1: " + adc::ErrorBoxText(message) + "\n";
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
      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      {
        TOutputBuffer out(fileno(file));
        out.Append('<');
        escape.ToBuffer(out, field);
        out.Append('>');
        out.Flush();
        ASSERT_EQ(out.Error(), 0);
      }
      std::string written(expected.size() + 1, '\0');
      std::rewind(file);
      written.resize(std::fread(written.data(), 1, written.size(), file));
      std::fclose(file);
      EXPECT_TRUE(written == expected) << "the bytes differ";
    }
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

      std::FILE* file = std::tmpfile();
      ASSERT_NE(file, nullptr);
      {
        TOutputBuffer out(fileno(file));
        out.Append(filler);
        out.AppendNumber(number);
        out.Append(';');
        out.Flush();
        ASSERT_EQ(out.Error(), 0);
      }
      std::string written(expected.size() + 1, '\0');
      std::rewind(file);
      written.resize(std::fread(written.data(), 1, written.size(), file));
      std::fclose(file);
      EXPECT_TRUE(written == expected) << "the bytes differ";
    }
  }
}

}  // namespace
}  // namespace adc::cli
