// TRecordWriter on pieces of a file, as the workers use it: started after the lines before its
// piece, it gives the bytes of one writer over the whole file.

#include "adcdecode/RecordWriter.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "adcdecode/OutputBuffer.h"
#include "capture/Records.h"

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

TEST(RecordWriter, CsvFieldInPartsIsTheCsvField) {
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
      longField,
      longField + ",",
      "\"" + longField + "\"",
  };
  for (const std::string& field : fields) {
    SCOPED_TRACE(field.substr(0, 20));
    std::string expected;
    capture::AppendCsvField(expected, field);
    TMemoryBuffer inParts;
    AppendCsvFieldInParts(inParts, field);
    EXPECT_EQ(inParts.View(), expected);
  }
}

}  // namespace
}  // namespace adc::cli
