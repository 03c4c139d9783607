/*
 * Table-driven tests for writing decoded ADC lines as records. They go from the bottom up: the
 * escaping of single fields, the text of doubles, the value and unit each mode gives, then whole
 * records, headers and the format table. A row pairs an input with the exact text expected, and a
 * failure prints the row's reason or input. Whole-record rows pass a raw line through
 * DecodeRecord, take its Fields() and hand them to AppendRecord with a place built by At().
 * Expected values come from the same stage functions, so these tests check how a value is chosen
 * and written, not the conversion formulas.
 */
#include "capture/Records.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace adc::capture {
namespace {

using namespace std::string_literals;

// Shared by the CSV, TSV and JSON escape tests. Both texts are std::string rather than char
// pointers so that a row can hold a NUL: with the s suffix, "NUL\0x" keeps all five characters,
// where a plain literal would end at the NUL.
struct TEscapeRow {
  const char* Why;
  std::string Field;
  std::string Written;
};

// Quotes are called for by a comma, a quote, CR, LF, or a blank or tab at either end. A blank
// between other characters needs none, so a b stays bare while 0271 with a blank after it is
// quoted. NUL and invalid UTF-8 pass through byte for byte, unlike in JSON.
TEST(Escapes, CsvQuotesOnlyWhatNeedsIt) {
  const TEscapeRow rows[] = {
      {"empty", "", ""},
      {"plain", "0271", "0271"},
      {"decimal comma", "1,3232421875", "\"1,3232421875\""},
      {"leading blank", " Not #", "\" Not #\""},
      {"trailing blank", "0271 ", "\"0271 \""},
      {"leading tab", "\t5", "\"\t5\""},
      {"inner blank", "a b", "a b"},
      {"quote doubled", "'x\"y' is not", "\"'x\"\"y' is not\""},
      {"lone CR", "a\rb", "\"a\rb\""},
      {"LF", "a\nb", "\"a\nb\""},
      {"NUL stays", "NUL\0x"s, "NUL\0x"s},
      {"invalid UTF-8 stays", "\xff\xfe", "\xff\xfe"},
  };
  for (const TEscapeRow& row : rows) {
    // Starting from "x" shows that the writer appends: one that cleared or replaced the buffer
    // would lose the x, even in the row whose field is empty.
    std::string written = "x";
    AppendCsvField(written, row.Field);
    EXPECT_EQ(written, "x" + row.Written) << row.Why;
  }
}

// A backslash has to be doubled because it introduces the escapes. A field holding a real tab
// becomes backslash and t, while a field that already reads backslash and t becomes two
// backslashes and t, so a reader can tell them apart.
TEST(Escapes, TsvWritesTabsLineEndsAndBackslashesAsEscapes) {
  const TEscapeRow rows[] = {
      {"plain", "14.426 C", "14.426 C"},       {"tab", "a\tb", "a\\tb"},
      {"CR LF", "x\r\n", "x\\r\\n"},           {"backslash", "C:\\", "C:\\\\"},
      {"escape-looking text", "\\t", "\\\\t"}, {"quote needs nothing", "\"", "\""},
  };
  for (const TEscapeRow& row : rows) {
    std::string written;
    AppendTsvField(written, row.Field);
    EXPECT_EQ(written, row.Written) << row.Why;
  }
}

// The bytes ef bf bd are U+FFFD, the replacement character, and one is written for each bad byte,
// not for each bad sequence: the truncated e2 82 gives two, the encoded surrogate ed a0 80 gives
// three. Text after a bad byte survives, as the z in the stray byte row shows.
TEST(Escapes, JsonStringsAreValidUtf8WithControlsEscaped) {
  const TEscapeRow rows[] = {
      {"refusal", " Not #", "\" Not #\""},
      {"quote and backslash", "a\"\\b", "\"a\\\"\\\\b\""},
      {"line ends and tab", "\r\n\t", "\"\\r\\n\\t\""},
      {"other controls", "\x01\x1f"s + '\0', "\"\\u0001\\u001f\\u0000\""},
      {"DEL needs nothing", "\x7f", "\"\x7f\""},
      {"valid two-byte character", "\xc3\xa9", "\"\xc3\xa9\""},
      {"valid four-byte character", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"stray byte", "a\xffz", "\"a\xef\xbf\xbdz\""},
      {"truncated sequence", "\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const TEscapeRow& row : rows) {
    std::string written;
    AppendJsonString(written, row.Field);
    EXPECT_EQ(written, row.Written) << row.Why;
  }
}

TEST(Numbers, ShortestTextReadsBackToTheSameDouble) {
  // Stage values of the sample line, the shortest forms, and doubles that need all 17 digits.
  const double values[] = {StageVolts1024(271),
                           StageVolts1023(271),
                           StageResistance(StageVolts1023(271)),
                           StageTemperature(StageResistance(StageVolts1023(271))),
                           0.1,
                           1e21,
                           -0.0,
                           5e-324,
                           0.30000000000000004,
                           1477.0};
  for (const double value : values) {
    std::string text;
    AppendShortestDouble(text, value);
    // Starts at a value that is not in the table, so a parse that stored nothing could not pass
    // for a match.
    double back = 1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(error, std::errc()) << text;
    // The parse must use up the whole text; from_chars stops without an error at the first
    // character it can't use, so trailing junk would otherwise go unnoticed.
    EXPECT_EQ(end, text.data() + text.size()) << text;
    // Bits are compared because == takes -0.0 and 0.0 as equal, which would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    EXPECT_EQ(text.find(','), std::string::npos) << "always a full stop: " << text;
  }
  // 271 * 5 / 1024 is exactly 1.3232421875, so the double has a finite short text and no further
  // digits may appear.
  std::string text;
  AppendShortestDouble(text, 1.3232421875);
  EXPECT_EQ(text, "1.3232421875");
}

TEST(Values, EachModeGivesItsLastStageAndUnit) {
  struct TRow {
    TConversionMode Mode;
    std::string_view Field;
    std::optional<double> Value;
    std::string_view Unit;
  };
  // Resistance and temperature build on the 1023 volts, not the 1024 ones. The field 0271 is read
  // as decimal 271 despite its leading zero, and $FF as hexadecimal 255.
  const double volts = StageVolts1023(271);
  const TRow rows[] = {
      {cmRaw, "0271", std::nullopt, ""},
      {cmVolts1024, "0271", StageVolts1024(271), "V"},
      {cmVolts1024, "$FF", StageVolts1024(255), "V"},
      {cmVolts1023, "0271", volts, "V"},
      {cmResistance, "0271", StageResistance(volts), "Ohm"},
      {cmTemperature, "0271", StageTemperature(StageResistance(volts)), "Cel"},
      {cmTemperature, "abc", std::nullopt, "Cel"},
      {cmVolts1024, "", std::nullopt, "V"},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(ValueOfField(row.Field, row.Mode), row.Value) << row.Field << " mode " << row.Mode;
    // The unit belongs to the mode alone: cmTemperature answers Cel even for the field abc, which
    // has no value. The record checked below leaves its unit empty in that case.
    EXPECT_EQ(UnitOfMode(row.Mode), row.Unit);
    // The records take their value from the decoded line; the unit only beside a value.
    const TRecordFields fields =
        DecodeRecord("#ADC,1," + std::string(row.Field), row.Mode).Fields();
    EXPECT_EQ(fields.Value, row.Value) << row.Field << " mode " << row.Mode;
    EXPECT_EQ(fields.Unit, row.Value ? row.Unit : "") << row.Field << " mode " << row.Mode;
  }
}

// An empty file or a null time leaves that column or member out of the record. Only the pointer to
// the time is passed in, so the TRecordTime has to outlive the place.
TRecordPlace At(unsigned long long line, std::string_view file = {},
                const TRecordTime* time = nullptr) {
  return {line, file, time};
}

// Whole records of the formats for a few lines; the value texts are the shortest forms of the
// stage doubles.
TEST(Records, EveryFormatForAcceptedRefusedAndFailedLines) {
  const double temperature = StageTemperature(StageResistance(StageVolts1023(271)));
  std::string valueText;
  AppendShortestDouble(valueText, temperature);
  const TRecordTime iso{tkIso, "2026-12-22T09:14:03.512+01:00", 1798013643512000000};
  const TRecordTime epoch{tkEpoch, "1798013643.512345", 1798013643512345000};

  struct TRow {
    const char* Why;
    std::string Line;
    TConversionMode Mode;
    TOutputFormat Format;
    TRecordPlace Place;
    std::string Written;
  };
  // The expected answers fit an answer that starts at the eighth character, with a channel or
  // without: #ADC,1,1,5 gives 1,5, #ADC,,0271 gives 271 and #ADC,,,0271 gives 0271. A refused line
  // puts its refusal in the answer column and leaves error empty; a failed value does the reverse.
  const TRow rows[] = {
      {"answer", "#ADC,1,0271", cmTemperature, ofAnswer, At(1), "14.426 C\n"},
      {"answer with time", "#ADC,1,0271", cmTemperature, ofAnswer, At(1, {}, &epoch),
       "1798013643.512345 14.426 C\n"},
      {"csv", "#ADC,1,0271", cmTemperature, ofCsv, At(7), "7,ADC,1,14.426 C,\r\n"},
      {"csv with time and file", "#ADC,1,0271", cmRaw, ofCsv, At(2, "a,b.log", &iso),
       "2026-12-22T09:14:03.512+01:00,\"a,b.log\",2,ADC,1,0271,\r\n"},
      {"csv failed value", "#ADC,1,1,5", cmVolts1024, ofCsv, At(3),
       "3,ADC,1,,\"'1,5' is not a valid integer value\"\r\n"},
      {"csv refused", "ADC", cmRaw, ofCsv, At(1), "1,,,\" Not #\",\r\n"},
      {"tsv with value", "#ADC,1,0271", cmTemperature, ofTsv, At(1),
       "1\tADC\t1\t14.426 C\t\t" + valueText + "\tCel\n"},
      {"tsv raw has no value", "#ADC,\t,0271", cmRaw, ofTsv, At(1), "1\tADC\t\\t\t0271\t\t\t\n"},
      {"tsv with time and file", "#ADC,1,0271", cmRaw, ofTsv, At(4, "x\ty", &epoch),
       "1798013643.512345\tx\\ty\t4\tADC\t1\t0271\t\t\t\n"},
      {"jsonl", "#ADC,1,0271", cmTemperature, ofJsonl, At(1),
       "{\"line\":1,\"type\":\"ADC\",\"channel\":\"1\",\"answer\":\"14.426 C\",\"error\":null,"
       "\"value\":" +
           valueText + ",\"unit\":\"Cel\"}\n"},
      {"jsonl raw, file, iso time", "#ADC,,0271", cmRaw, ofJsonl, At(9, "b.log", &iso),
       "{\"line\":9,\"file\":\"b.log\",\"type\":\"ADC\",\"channel\":\"\",\"answer\":\"271\","
       "\"error\":null,\"value\":null,\"unit\":null,"
       "\"time\":\"2026-12-22T09:14:03.512+01:00\"}\n"},
      {"jsonl failed value, epoch time is a number", "#ADC,1,abc", cmTemperature, ofJsonl,
       At(2, {}, &epoch),
       "{\"line\":2,\"type\":\"ADC\",\"channel\":\"1\",\"answer\":\"\","
       "\"error\":\"'abc' is not a valid integer value\",\"value\":null,\"unit\":null,"
       "\"time\":1798013643.512345}\n"},
      {"influx", "#ADC,1,0271", cmTemperature, ofInflux, At(1),
       "adc,channel=1,mode=temp value=" + valueText + ",answer=\"14.426 C\"\n"},
      {"influx with time", "#ADC,1,0271", cmTemperature, ofInflux, At(1, {}, &epoch),
       "adc,channel=1,mode=temp value=" + valueText + ",answer=\"14.426 C\" 1798013643512345000\n"},
      {"influx tag escapes", "#ADC, ,0271", cmTemperature, ofInflux, At(1),
       "adc,channel=\\ ,mode=temp value=" + valueText + ",answer=\"14.426 C\"\n"},
      {"influx: comma and equals sign escaped", "#ADC,=,0271", cmVolts1024, ofInflux, At(1),
       "adc,channel=\\=,mode=v1024 value=1.3232421875,answer=\"1.3232421875\"\n"},
      {"influx without channel", "#ADC,,,0271", cmTemperature, ofInflux, At(1),
       "adc,mode=temp value=" + valueText + ",answer=\"14.426 C\"\n"},
      {"influx: no value, no record", "#ADC,1,0271", cmRaw, ofInflux, At(1), ""},
      {"influx: refused, no record", "X", cmTemperature, ofInflux, At(1), ""},
      {"influx: control channel, no record", "#ADC,\x01,0271", cmTemperature, ofInflux, At(1), ""},
      // InfluxDB 1.x refuses a tag value ending in a backslash, escaped or not.
      {"influx: backslash channel, no record", "#ADC,\\,0271", cmTemperature, ofInflux, At(1), ""},
      {"influx: channel not UTF-8, no record", "#ADC,\xe9,0271", cmTemperature, ofInflux, At(1),
       ""},
  };
  for (const TRow& row : rows) {
    const TDecodedRecord record = DecodeRecord(row.Line, row.Mode);
    std::string written = "x";
    AppendRecord(written, row.Format, record.Fields(), row.Place);
    // For the influx rows that expect no record, the lone x proves that nothing was added, not
    // even a line end.
    EXPECT_EQ(written, "x" + row.Written) << row.Why;
  }
}

TEST(Records, HeadersOfEachFormat) {
  struct TRow {
    TOutputFormat Format;
    bool WithTime;
    bool WithFile;
    std::string_view Header;
  };
  // Time comes before file and file before line. Formats without a header give an empty text even
  // when both flags are set.
  const TRow rows[] = {
      {ofAnswer, true, true, ""},
      {ofCsv, false, false, "line,type,channel,answer,error\r\n"},
      {ofCsv, false, true, "file,line,type,channel,answer,error\r\n"},
      {ofCsv, true, true, "time,file,line,type,channel,answer,error\r\n"},
      {ofTsv, false, false, "line\ttype\tchannel\tanswer\terror\tvalue\tunit\n"},
      {ofTsv, true, false, "time\tline\ttype\tchannel\tanswer\terror\tvalue\tunit\n"},
      {ofJsonl, true, true, ""},
      {ofInflux, true, true, ""},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(RecordHeader(row.Format, row.WithTime, row.WithFile), row.Header)
        << OutputFormatInfo(row.Format).Name << " " << row.WithTime << row.WithFile;
  }
}

// The header and the records come from two places (the column table and the writer of each
// field): a plain line with a time and a file must give a record of the header's columns, and
// jsonl's members in the table's order, so that a column added or moved on one side shows.
TEST(Records, RecordsHaveTheHeadersColumnsInOrder) {
  const TRecordTime epoch{tkEpoch, "1798013643.512345", 1798013643512345000};
  const TDecodedRecord record = DecodeRecord("#ADC,1,0271", cmTemperature);
  for (const TOutputFormat format : {ofCsv, ofTsv}) {
    const char separator = format == ofCsv ? ',' : '\t';
    const std::string header = RecordHeader(format, true, true);
    std::string written;
    AppendRecord(written, format, record.Fields(), At(1, "a.log", &epoch));
    // Counting separators works only because no field of this line contains one; a file named
    // a,b.log would add a comma inside quotes. CSV has 7 columns here, so 6 commas on each side.
    // Only the number is compared, not the order.
    EXPECT_EQ(std::count(written.begin(), written.end(), separator),
              std::count(header.begin(), header.end(), separator))
        << OutputFormatInfo(format).Name << ": " << header << written;
  }

  std::string json;
  AppendRecord(json, ofJsonl, record.Fields(), At(1, "a.log", &epoch));
  // In jsonl the file follows the line number and the time comes last, unlike the CSV and TSV
  // headers, so the expected list is assembled around the table's columns. line is skipped in the
  // loop because it is already in front.
  std::vector<std::string> members = {"line", "file"};
  for (const std::string_view column : OutputFormatInfo(ofJsonl).Columns) {
    if (column != "line") members.emplace_back(column);
  }
  members.emplace_back("time");
  std::size_t at = 0;
  for (const std::string& member : members) {
    // Searching from the previous hit makes a member that comes too early count as missing. The
    // quotes and colon keep a value with the same text from matching.
    const std::size_t found = json.find("\"" + member + "\":", at);
    ASSERT_NE(found, std::string::npos) << member << " missing or out of order in " << json;
    at = found;
  }
}

TEST(Records, FormatTableNamesEveryFormatOnce) {
  for (const TOutputFormatInfo& info : kOutputFormats) {
    EXPECT_EQ(OutputFormatFromName(info.Name), info.Format);
    // Comparing addresses shows that the lookup returns the table's own entry. If two entries
    // shared a format, one of them would fail here.
    EXPECT_EQ(&OutputFormatInfo(info.Format), &info);
  }
  // Names must match whole and in their exact case: json is not taken for jsonl, nor CSV for csv.
  EXPECT_EQ(OutputFormatFromName("json"), std::nullopt);
  EXPECT_EQ(OutputFormatFromName("CSV"), std::nullopt);
}

}  // namespace
}  // namespace adc::capture
