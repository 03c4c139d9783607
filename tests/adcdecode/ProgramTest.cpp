// adcdecode through the real program: files, pipes and FIFOs in, answers, records, messages
// and exit statuses out.

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adcdecode/Options.h"
#include "adcdecode/engine/ParallelRecords.h"
#include "capture/LongLines.h"
#include "capture/Records.h"
#include "decoder/ErrorText.h"
#include "decoder/Reading.h"
#include "tests/support/HelpCheck.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TestFiles.h"

namespace adc::cli {
namespace {

using adc::testing::RunProcess;
using adc::testing::TLiveProcess;
using adc::testing::TProcessResult;
using adc::testing::TProcessSetup;
using adc::testing::TTempDir;
using namespace std::string_literals;

const std::string kProgram = ADCDECODE_PATH;
constexpr auto kLiveWait = std::chrono::seconds(20);

// In the C locale, so that the decimal separator is "." unless a test says otherwise.
TProcessResult RunAdcDecodeProcess(std::vector<std::string> arguments,
                                   std::string_view input = {}) {
  return RunProcess(kProgram, TProcessSetup{std::move(arguments), {"LC_ALL=C"}, {}}, input);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string_view::npos; begin = end + 1) {
    lines.emplace_back(text.substr(begin, end - begin));
  }
  if (begin < text.size()) lines.emplace_back(text.substr(begin));
  return lines;
}

// A short, printable form of a text for failure messages (some texts here are 10 MB long).
std::string Shown(std::string_view text) {
  std::ostringstream shown;
  for (const char c : text.substr(0, 80)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      shown << c;
    } else {
      shown << "\\x"
            << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
    }
  }
  if (text.size() > 80) shown << "... (" << text.size() << " bytes)";
  return shown.str();
}

// Compares two outputs line by line, naming the first lines that differ.
void ExpectSameLines(std::string_view actual, std::string_view expected,
                     const std::vector<std::string>& rowNames = {}) {
  const std::vector<std::string> actualLines = SplitLines(actual);
  const std::vector<std::string> expectedLines = SplitLines(expected);
  EXPECT_EQ(actualLines.size(), expectedLines.size()) << "number of lines";
  int reported = 0;
  for (std::size_t i = 0; i < std::min(actualLines.size(), expectedLines.size()); ++i) {
    if (actualLines[i] == expectedLines[i]) continue;
    ADD_FAILURE() << "line " << i + 1 << (i < rowNames.size() ? " (" + rowNames[i] + ")" : "")
                  << ": got \"" << Shown(actualLines[i]) << "\", want \"" << Shown(expectedLines[i])
                  << "\"";
    if (++reported == 5) break;
  }
  EXPECT_EQ(actual.size(), expected.size()) << "output length";
}

struct TModeName {
  const char* Name;
  TConversionMode Mode;
};

void PrintTo(const TModeName& mode, std::ostream* out) {
  *out << mode.Name;
}

constexpr TModeName kModes[] = {{"raw", cmRaw},
                                {"v1024", cmVolts1024},
                                {"v1023", cmVolts1023},
                                {"rt", cmResistance},
                                {"temp", cmTemperature}};

// --- Decoding outcomes ------------------------------------------------------------------------

struct TCaptureRow {
  std::string Name;
  std::string Line;      // without its end
  std::string_view End;  // "\n", "\r\n", or "" for the last line only
};

// A capture with a line for every outcome of the decoder, with both line ends, and bytes that
// a serial capture can hold: NUL, invalid UTF-8, a stray CR, a line of 10 MB.
std::vector<TCaptureRow> OutcomeCapture() {
  return {
      {"sample line", "#ADC,1,0271", "\r\n"},
      {"empty line: Not #", "", "\n"},
      {"no lead character", "ADC,1,0271", "\r\n"},
      {"blank before the lead", " #ADC,1,0271", "\n"},
      {"lower-case type: Not ADC", "#adc,1,0271", "\r\n"},
      {"type cut short", "#AD", "\n"},
      {"type only, empty value field", "#ADC", "\n"},
      {"no channel", "#ADC,,0271", "\r\n"},
      {"two-digit channel shifts the value", "#ADC,12,0271", "\n"},
      {"letters in the value", "#ADC,1,abc", "\r\n"},
      {"blank after the value", "#ADC,1,0271 ", "\n"},
      {"hexadecimal value", "#ADC,3,$3FF", "\r\n"},
      {"negative value", "#ADC,1,-1", "\n"},
      {"largest 32-bit value", "#ADC,1,2147483647", "\n"},
      {"beyond 32 bits", "#ADC,1,2147483648", "\r\n"},
      {"resistance pole", "#ADC,1,1005", "\n"},
      {"temperature pole", "#ADC,1,1116", "\r\n"},
      {"NUL byte in the value",
       "#ADC,1,02\0"s
       "71",
       "\n"},
      {"NUL byte as the channel", "#ADC,\0,0271"s, "\r\n"},
      {"invalid UTF-8 channel", "#ADC,\xff,0271", "\n"},
      {"invalid UTF-8 in the value", "#ADC,1,\xc3(", "\r\n"},
      {"two-byte UTF-8 channel", "#ADC,\xc3\xa9,0271", "\n"},
      {"stray CR inside the line", "#ADC,1,02\r71", "\n"},
      {"CR before CR LF stays in the line", "#ADC,1,0271\r", "\r\n"},
      {"line of 10 MB", "#ADC,1," + std::string(10u << 20, '7'), "\n"},
      {"quote and comma", "#ADC,\",1,2", "\n"},
      {"last line without an end", "#ADC,2,1023", ""},
  };
}

class DecodingOutcomes : public ::testing::TestWithParam<TModeName> {};

TEST_P(DecodingOutcomes, EveryLineGetsTheDecodersAnswerInOrder) {
  const TConversionMode mode = GetParam().Mode;
  const std::vector<TCaptureRow> rows = OutcomeCapture();
  std::string capture;
  std::vector<std::string> names;
  for (const TCaptureRow& row : rows) {
    capture += row.Line;
    capture += row.End;
    names.push_back(row.Name);
  }
  TTempDir dir;
  const std::string file = dir.Write("capture.log", capture);

  std::string expectedOut;
  std::string expectedErr;
  bool anyFailed = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TReadingResult result = DecodeReading(rows[i].Line, mode);
    expectedOut += result.AnswerText + "\n";
    if (!result.ErrorMessage.empty()) {
      anyFailed = true;
      // A long value is shown cut (capture::ShownValueMessage).
      expectedErr += file + ":" + std::to_string(i + 1) + ": " +
                     adc::ErrorBoxText(capture::ShownValueMessage(result.ErrorMessage)) + "\n";
    }
  }

  const TProcessResult run =
      RunAdcDecodeProcess({"--mode", GetParam().Name, "--decimal", ".", file});
  ExpectSameLines(run.Out, expectedOut, names);
  ExpectSameLines(run.Err, expectedErr);
  EXPECT_EQ(run.ExitStatus, anyFailed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(AllModes, DecodingOutcomes, ::testing::ValuesIn(kModes),
                         [](const auto& test) { return std::string(test.param.Name); });

// Fixed answers, independent of the decoder under test: the sample line in every mode, and
// the separator from --decimal.
TEST(Answers, SampleLineInEveryModeAndSeparator) {
  struct TRow {
    const char* Mode;
    const char* Decimal;
    const char* Answer;
  };
  const TRow rows[] = {
      {"raw", ".", "0271\n"},
      {"v1024", ".", "1.3232421875\n"},
      {"v1023", ".", "1.34837732160313\n"},
      {"rt", ".", "1477.01714044025\n"},
      {"temp", ".", "14.426 C\n"},
      {"v1024", ",", "1,3232421875\n"},
      {"temp", ",", "14,426 C\n"},
      {"v1023", "\xc2\xb7",
       "1\xc2\xb7"
       "34837732160313\n"},  // a two-byte separator (middle dot)
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Mode) + " with " + row.Decimal);
    const TProcessResult run =
        RunAdcDecodeProcess({"--mode", row.Mode, "--decimal", row.Decimal}, "#ADC,1,0271\r\n");
    EXPECT_EQ(run.Out, row.Answer);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(run.ExitStatus, 0);
  }
}

TEST(Answers, FailedValueGivesAnEmptyLineAndTheErrorBoxText) {
  const TProcessResult run =
      RunAdcDecodeProcess({"--mode", "temp"}, "#ADC,1,0271\n#ADC,1,abc\n#ADC,1,\n#ADC,1,0000\n");
  EXPECT_EQ(run.Out, "14.426 C\n\n\n25.000 C\n");
  EXPECT_EQ(run.Err,
            "-:2: 'abc' is not a valid integer value.\n"
            "-:3: '' is not a valid integer value.\n");
  EXPECT_EQ(run.ExitStatus, 1);
}

// A failed value's message goes to standard error only where the record has no error column of
// its own; the exit status says a value failed either way.
TEST(Answers, FailedValueMessageIsInTheRecordOrOnStandardError) {
  struct TRow {
    const char* Format;
    bool OnStandardError;
  };
  const TRow rows[] = {
      {"answer", true}, {"influx", true}, {"csv", false}, {"tsv", false}, {"jsonl", false}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Format);
    const TProcessResult run =
        RunAdcDecodeProcess({"--mode", "temp", "--format", row.Format}, "#ADC,1,abc\n");
    EXPECT_EQ(run.Err, row.OnStandardError ? "-:1: 'abc' is not a valid integer value.\n" : "");
    if (!row.OnStandardError) {
      EXPECT_NE(run.Out.find("'abc' is not a valid integer value"), std::string::npos) << run.Out;
    }
    EXPECT_EQ(run.ExitStatus, 1);
  }
}

// The message of a failed value shows a long value by its first 80 characters and its length
// in bytes, in every mode that reads the value, from the cached and the long-line path alike;
// the record's error column quotes it whole.
TEST(Answers, AMessageShowsALongValueByItsStartAndLength) {
  for (const std::size_t length : {82u, 1000u, 200000u}) {
    // "é" is one character of 2 bytes: 82 bytes are 81 characters.
    const std::string value = "\xC3\xA9" + std::string(length - 2, 'x');
    const std::string line = "#ADC,1," + value + "\n";
    const std::string cut = "'" + value.substr(0, 81) + "... (" + std::to_string(length) +
                            " bytes)' is not a valid integer value.";
    for (const char* mode : {"v1024", "v1023", "rt", "temp"}) {
      SCOPED_TRACE(std::string(mode) + ", " + std::to_string(length) + " bytes");
      const TProcessResult answers = RunAdcDecodeProcess({"--mode", mode}, line);
      EXPECT_EQ(answers.Err, "-:1: " + cut + "\n");
      EXPECT_EQ(answers.Out, "\n");
      EXPECT_EQ(answers.ExitStatus, 1);
      const TProcessResult csv = RunAdcDecodeProcess({"--mode", mode, "--format", "csv"}, line);
      EXPECT_EQ(csv.Err, "");
      EXPECT_NE(csv.Out.find(",'" + value + "' is not a valid integer value\r\n"),
                std::string::npos)
          << "the record holds the value whole";
    }
  }
  // 80 characters stand whole.
  const std::string value = std::string(79, '5') + "x";
  EXPECT_EQ(RunAdcDecodeProcess({"--mode", "temp"}, "#ADC,1," + value + "\n").Err,
            "-:1: '" + value + "' is not a valid integer value.\n");
}

// --- Line ends --------------------------------------------------------------------------------

TEST(LineEnds, LfAndCrLfEndLinesAndEveryOtherByteBelongsToTheLine) {
  struct TRow {
    const char* Name;
    std::string Input;
    std::string Answers;  // in mode raw
  };
  const TRow rows[] = {
      {"LF", "#ADC,1,1\n#ADC,1,2\n", "1\n2\n"},
      {"CR LF", "#ADC,1,1\r\n#ADC,1,2\r\n", "1\n2\n"},
      {"mixed, last line without an end", "#ADC,1,1\r\n#ADC,1,2\n#ADC,1,3", "1\n2\n3\n"},
      {"no input: no lines", "", ""},
      {"one empty line", "\n", " Not #\n"},
      {"empty lines of both ends", "\n\r\n\n", " Not #\n Not #\n Not #\n"},
      {"CR CR LF keeps one CR", "#ADC,1,1\r\r\n", "1\r\n"},
      {"lone CR does not end a line", "#ADC,1,1\r#ADC,1,2\n", "1\r#ADC,1,2\n"},
      {"CR at the very end stays", "#ADC,1,1\r", "1\r\n"},
      {"LF CR: the CR starts the next line", "#ADC,1,1\n\r#ADC,1,2\n", "1\n Not #\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TProcessResult run = RunAdcDecodeProcess({}, row.Input);
    EXPECT_EQ(run.Out, row.Answers);
    EXPECT_EQ(run.ExitStatus, 0);
  }
}

// --- CSV --------------------------------------------------------------------------------------

// The fields of every record of a CSV file as read by Python's csv module, each record as one
// line of hexadecimal fields separated by tabs.
std::vector<std::vector<std::string>> ReadCsvWithPython(const std::string& path) {
  const TProcessResult reader = RunProcess(PYTHON3_PATH, {{CSV_READER_SCRIPT, path}, {}, {}});
  EXPECT_EQ(reader.ExitStatus, 0) << reader.Err;
  std::vector<std::vector<std::string>> records;
  for (const std::string& line : SplitLines(reader.Out)) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (;;) {
      const std::size_t end = line.find('\t', begin);
      const std::string hex = line.substr(begin, end - begin);
      std::string bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      fields.push_back(bytes);
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    records.push_back(fields);
  }
  return records;
}

// Lines whose fields need quoting, or hold bytes a CSV reader could trip over.
const std::vector<std::string> kCsvLines = {
    "#ADC,1,0271",
    "",
    "ADC,1,0271",
    "#ADC,,1,000",  // value ",1,000"
    "#ADC,\",\"0\"\"",
    "#ADC, ,0271 ",  // blank channel, blank after the value
    "#ADC,1,  12",
    "#ADC,1,a\rb",  // leading blanks; CR inside
    "#ADC,1,\t5",
    "#ADC,1,0\0"s
    "1",
    "#ADC,\xff,\xfe\xc3",
    "#ADC,1,abc",
    "#ADC,1,\"",
    "#ADC,1,1023",
};

class CsvFormat : public ::testing::TestWithParam<TModeName> {
 protected:
  void SetUp() override {
    if (std::string_view(PYTHON3_PATH).empty()) GTEST_SKIP() << "python3 was not found";
  }

  void ExpectRecord(const std::vector<std::string>& record, std::vector<std::string> before,
                    std::size_t lineNumber, const std::string& line) {
    // A comma separator forces quoting of every number with decimals.
    const TReadingResult result = DecodeReading(line, GetParam().Mode, ",");
    std::vector<std::string> expected = std::move(before);
    expected.insert(expected.end(), {std::to_string(lineNumber), result.TypeText,
                                     result.ChannelText, result.AnswerText, result.ErrorMessage});
    EXPECT_EQ(record, expected) << "line " << lineNumber << ": " << Shown(line);
  }
};

TEST_P(CsvFormat, EveryFieldSurvivesACsvReader) {
  TTempDir dir;
  std::string capture;
  for (const std::string& line : kCsvLines) capture += line + "\r\n";
  const std::string input = dir.Write("in.log", capture);
  const std::string output = dir.Path("out.csv");
  const TProcessResult run = RunProcess(
      kProgram,
      {{"--format", "csv", "--decimal", ",", "--mode", GetParam().Name, input}, {}, output}, "");
  EXPECT_EQ(run.Err, "");  // errors go into the records

  const auto records = ReadCsvWithPython(output);
  ASSERT_EQ(records.size(), kCsvLines.size() + 1);
  EXPECT_EQ(records[0], (std::vector<std::string>{"line", "type", "channel", "answer", "error"}));
  bool anyFailed = false;
  for (std::size_t i = 0; i < kCsvLines.size(); ++i) {
    ExpectRecord(records[i + 1], {}, i + 1, kCsvLines[i]);
    anyFailed |= !DecodeReading(kCsvLines[i], GetParam().Mode).ErrorMessage.empty();
  }
  EXPECT_EQ(run.ExitStatus, anyFailed ? 1 : 0);
}

TEST_P(CsvFormat, SeveralFilesGetAFileColumnAndTheirOwnLineNumbers) {
  TTempDir dir;
  // File names that need quoting themselves.
  const std::string first = dir.Write("first, \"a\".log", "#ADC,1,0271\n#ADC,2,abc\n");
  const std::string second = dir.Write(" second.log", "#ADC,1,1023\r\n");
  const std::string output = dir.Path("out.csv");
  RunProcess(
      kProgram,
      {{"--format=csv", "--decimal=,", "--mode=" + std::string(GetParam().Name), first, second},
       {},
       output},
      "");

  const auto records = ReadCsvWithPython(output);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0],
            (std::vector<std::string>{"file", "line", "type", "channel", "answer", "error"}));
  ExpectRecord(records[1], {first}, 1, "#ADC,1,0271");
  ExpectRecord(records[2], {first}, 2, "#ADC,2,abc");
  ExpectRecord(records[3], {second}, 1, "#ADC,1,1023");
}

INSTANTIATE_TEST_SUITE_P(RawAndConverting, CsvFormat,
                         ::testing::Values(kModes[0], kModes[2], kModes[4]),
                         [](const auto& test) { return std::string(test.param.Name); });

TEST(CsvBytes, HeaderAndRecordsEndWithCrLf) {
  const TProcessResult run =
      RunAdcDecodeProcess({"--format", "csv", "--decimal", "."}, "#ADC,1,0271\nx");
  EXPECT_EQ(run.Out,
            "line,type,channel,answer,error\r\n"
            "1,ADC,1,0271,\r\n"
            "2,,,\" Not #\",\r\n");
}

// --- Exit statuses and messages ---------------------------------------------------------------

TEST(ExitStatus, TellsSuccessFailedValuesAndTrouble) {
  TTempDir dir;
  const std::string good = dir.Write("good.log", "#ADC,1,0271\n");
  const std::string missing = dir.Path("missing.log");
  struct TRow {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Input;
    int Status;
    std::string ErrContains;  // empty: standard error stays empty
    bool OutputWritten;
    bool Usage = false;  // a usage error, which points to --help
  };
  const TRow rows[] = {
      {"every line decodes", {"--mode", "temp"}, "#ADC,1,0271\n", 0, "", true},
      {"a refusal is no error", {"--mode", "temp"}, "hello\n#ADX\n", 0, "", true},
      {"raw never reads the value", {}, "#ADC,1,abc\n", 0, "", true},
      {"one failed value", {"--mode", "rt"}, "#ADC,1,1\n#ADC,1,x\n#ADC,1,2\n", 1, "-:2: 'x'", true},
      {"failed value in csv", {"--mode", "rt", "--format", "csv"}, "#ADC,1,x\n", 1, "", true},
      {"unknown option",
       {"--frobnicate"},
       "",
       2,
       "unrecognized option '--frobnicate'",
       false,
       true},
      {"unknown short option", {"-x", "raw"}, "", 2, "unrecognized option '-x'", false, true},
      {"unknown mode", {"--mode", "volts"}, "", 2, "invalid mode 'volts'", false, true},
      {"option without its value", {"--mode"}, "", 2, "requires an argument", false, true},
      {"unknown format", {"--format=json"}, "", 2, "invalid format 'json'", false, true},
      {"separator of two characters", {"--decimal", ",,"}, "", 2, "invalid decimal", false, true},
      {"empty separator", {"--decimal="}, "", 2, "invalid decimal", false, true},
      {"line feed as separator", {"--decimal", "\n"}, "", 2, "invalid decimal", false, true},
      {"missing file", {missing}, "", 2, missing + ": No such file or directory", false},
      {"missing file beats a failed value",
       {"--mode", "temp", missing, "-"},
       "#ADC,1,x\n",
       2,
       "No such file",
       true},
      {"a directory is not readable", {dir.Path("")}, "", 2, "Is a directory", false},
      {"-- ends the options", {"--", "--mode"}, "", 2, "--mode: No such file", false},
      {"help", {"--help"}, "", 0, "", true},
      {"version", {"--version"}, "", 0, "", true},
      {"--list-ports lists, it reads no file",
       {"--list-ports", good},
       "",
       2,
       "--list-ports takes no FILE ('" + good + "')",
       false,
       true},
      {"good file and standard input", {good, "-"}, "#ADC,2,0001\n", 0, "", true},
      // A point's field is a converted value.
      {"influx in mode raw",
       {"--format", "influx"},
       "#ADC,1,0271\n",
       2,
       "influx needs a converting mode: --mode v1024|v1023|rt|temp",
       false,
       true},
      {"influx: a channel InfluxDB 1.x refuses",
       {"-m", "temp", "-f", "influx"},
       "#ADC,\\,0271\n#ADC,1,0271\n",
       1,
       "adcdecode: readings left out of the InfluxDB points: a channel that is a backslash",
       true},
      {"influx: a channel byte that is not UTF-8",
       {"-m", "temp", "-f", "influx"},
       "#ADC,\xe9,0271\n",
       1,
       "a channel that is not UTF-8 cannot be a tag",
       false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TProcessResult run = RunAdcDecodeProcess(row.Arguments, row.Input);
    EXPECT_EQ(run.ExitStatus, row.Status);
    if (row.ErrContains.empty()) {
      EXPECT_EQ(run.Err, "");
    } else {
      EXPECT_NE(run.Err.find(row.ErrContains), std::string::npos) << run.Err;
    }
    EXPECT_EQ(!run.Out.empty(), row.OutputWritten) << run.Out;
    EXPECT_EQ(run.Err.find("Try 'adcdecode --help' for more information.") != std::string::npos,
              row.Usage)
        << run.Err;
  }
}

TEST(ExitStatus, HelpAndVersion) {
  const TProcessResult help = RunAdcDecodeProcess({"--help"});
  EXPECT_EQ(help.Out.rfind("Usage: adcdecode [OPTION]... [FILE]...\n", 0), 0u) << help.Out;
  for (const char* option : {"--mode", "--format", "--decimal", "--help", "--version"}) {
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
  }
  const TProcessResult version = RunAdcDecodeProcess({"--version"});
  EXPECT_EQ(version.Out, "adcdecode " ADCDECODE_EXPECTED_VERSION "\n");
}

// What the program prints for --help, the modules' options in it: every line within 80 columns
// however long a table's texts, and every option's head and text there, word for word.
TEST(ExitStatus, TheWholeHelpFitsEightyColumnsAndHoldsEveryOption) {
  const TProcessResult help = RunAdcDecodeProcess({"--help"});
  ASSERT_EQ(help.ExitStatus, 0);
  adc::testing::ExpectHelpFitsAndHoldsEveryOption(help.Out, Options());
  for (const std::string_view module : {"--publish URL", "--influx URL"}) {
    EXPECT_NE(help.Out.find(module), std::string::npos) << module;
  }
}

// A usage error of the command line is its own also beside a configuration file, which the
// program reads first: the error names the option given last without its value, which takes
// nothing of the file's (its input is appended after "--").
TEST(ExitStatus, AConfigurationFileLeavesTheCommandLinesUsageErrorsAlone) {
  TTempDir dir;
  const std::string capture = dir.Write("capture.log", "#ADC,1,0271\n");
  const std::string config = dir.Write("a.conf", "mode temp\ninput " + capture + "\n");
  struct TRow {
    std::vector<std::string> Arguments;
    std::string Error;
  };
  const TRow rows[] = {
      {{"--config", config, "--client-id"}, "option '--client-id' requires an argument"},
      {{"--config=" + config, "--mode"}, "option '--mode' requires an argument"},
      {{"--config", config, "--follow=1"}, "option '--follow' takes no argument"},
      {{"--config"}, "option '--config' requires an argument"},
  };
  for (const TRow& row : rows) {
    const TProcessResult run = RunAdcDecodeProcess(row.Arguments);
    EXPECT_EQ(run.ExitStatus, 2) << row.Error;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err,
              "adcdecode: " + row.Error + "\nTry 'adcdecode --help' for more information.\n");
  }
  const TProcessResult sound = RunAdcDecodeProcess({"--config", config, "--decimal", "."});
  EXPECT_EQ(sound.Out, "14.426 C\n") << sound.Err;
}

// The manual's source as the reader sees its text: roff's escapes for "-", "\" and '"'
// resolved, the font macros' quotes dropped.
std::string ManualText(std::string_view roff) {
  std::string text;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff.substr(i, 2) == "\\-") {
      text += '-';
    } else if (roff.substr(i, 2) == "\\e") {
      text += '\\';
    } else if (roff.substr(i, 4) == "\\(dq") {
      text += '"';
      i += 2;
    } else {
      text += roff[i];
      continue;
    }
    ++i;
  }
  return text;
}

// The lines of a section of the manual, from its .SH to the next.
std::vector<std::string> ManualSection(const std::string& name) {
  std::istringstream manual(TTempDir::Read(ADCDECODE_MANUAL));
  std::vector<std::string> lines;
  bool inside = false;
  for (std::string line; std::getline(manual, line);) {
    if (line.starts_with(".SH ")) {
      inside = line == ".SH " + name;
    } else if (inside) {
      lines.push_back(ManualText(line));
    }
  }
  return lines;
}

// The manual's synopsis names every option that the program takes, also the modules'.
TEST(Manual, TheSynopsisNamesEveryOption) {
  std::string synopsis;
  for (const std::string& line : ManualSection("SYNOPSIS")) synopsis += line + " ";
  ASSERT_FALSE(synopsis.empty());
  const auto named = [&](std::string_view option) {
    for (std::size_t at = 0; (at = synopsis.find(option, at)) != std::string::npos; ++at) {
      const std::size_t end = at + option.size();
      if (end == synopsis.size() ||
          !(std::isalnum(static_cast<unsigned char>(synopsis[end])) || synopsis[end] == '-')) {
        return true;
      }
    }
    return false;
  };
  for (const capture::TOptionText& option : Options()) {
    EXPECT_TRUE(named(option.Short != 0 && option.Long != "--help" ? std::string("-") + option.Short
                                                                   : std::string(option.Long)))
        << option.Long;
  }
}

// Every example of the manual is a sound shell command as printed, and those that need no
// device and no broker run, with the program built here, in a folder holding the files they
// name; an example said to print a text prints it.
TEST(Manual, EveryExampleIsAShellCommandAndTheOfflineOnesRun) {
  const std::vector<std::string> lines = ManualSection("EXAMPLES");
  struct TExample {
    std::string Command;
    std::optional<std::string> Prints;  // from a description "prints" .BR "TEXT" .
  };
  std::vector<TExample> examples;
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] != ".TP" || !lines[i + 1].starts_with(".B ")) continue;
    TExample& example = examples.emplace_back(TExample{lines[i + 1].substr(3), std::nullopt});
    if (lines[i + 2] == "prints" && i + 3 < lines.size()) {
      const std::string& shown = lines[i + 3];
      const std::size_t open = shown.find('"');
      example.Prints = shown.substr(open + 1, shown.find('"', open + 1) - open - 1);
    }
  }
  ASSERT_GE(examples.size(), 5u);
  TTempDir dir;
  const std::string lines3 = "#ADC,1,0271\n#ADC,2,0300\n#ADC,2,0005\n";
  dir.Write("capture.log", lines3);
  dir.Write("log.txt", lines3);
  const std::string program(ADCDECODE_PATH);
  const std::string path = "PATH=" + program.substr(0, program.rfind('/')) + ":" +
                           (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (const TExample& example : examples) {
    SCOPED_TRACE(example.Command);
    const TProcessResult syntax = RunProcess("/bin/bash", {{"-n", "-c", example.Command}, {}, {}});
    EXPECT_EQ(syntax.ExitStatus, 0) << syntax.Err;
    const bool offline = example.Command.find("/dev/") == std::string::npos &&
                         example.Command.find("--publish") == std::string::npos;
    if (!offline) continue;
    // A tool the output is piped to (Miller) may be missing here.
    if (const std::size_t pipe = example.Command.find(" | "); pipe != std::string::npos) {
      const std::string rest = example.Command.substr(pipe + 3);
      const std::string tool = rest.substr(0, rest.find(' '));
      if (RunProcess("/bin/sh", {{"-c", "command -v " + tool}, {path}, {}}).ExitStatus != 0) {
        std::cout << "[ SKIPPED  ] no " << tool << " for: " << example.Command << "\n";
        continue;
      }
    }
    const TProcessResult run = RunProcess(
        "/bin/bash",
        {{"-c", "cd '" + dir.Path("") + "' && " + example.Command}, {path, "LC_ALL=C"}, {}});
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    if (example.Prints) {
      EXPECT_EQ(run.Out, *example.Prints + "\n");
    }
  }
}

TEST(ExitStatus, FailedWriteIsReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const TProcessResult run = RunProcess(kProgram, {{}, {}, "/dev/full"}, std::string(200000, '\n'));
  EXPECT_EQ(run.ExitStatus, 2);
  EXPECT_NE(run.Err.find("adcdecode: write error: No space left on device"), std::string::npos)
      << run.Err;
}

TEST(SeveralFiles, AnUnreadableFileIsNamedAndTheOthersAreStillDecoded) {
  TTempDir dir;
  const std::string first = dir.Write("first.log", "#ADC,1,0271\n#ADC,1,abc\n");
  const std::string missing = dir.Path("missing.log");
  const std::string last = dir.Write("last.log", "#ADC,2,0000");
  const TProcessResult run =
      RunAdcDecodeProcess({"--mode", "temp", first, missing, "-", last}, "#ADC,3,1023\n");
  EXPECT_EQ(run.Out, "14.426 C\n\n-337.297 C\n25.000 C\n");
  EXPECT_EQ(run.Err, first + ":2: 'abc' is not a valid integer value.\n" + "adcdecode: " + missing +
                         ": No such file or directory\n");
  EXPECT_EQ(run.ExitStatus, 2);
}

// Where standard output and standard error are one file, each message stands right after the
// answer of its line.
TEST(SeveralFiles, MessagesStayInPlaceWhenBothStreamsAreOneFile) {
  TTempDir dir;
  const std::string input = dir.Write("in.log", "#ADC,1,1\n#ADC,1,x\n#ADC,1,2\n");
  const std::string both = dir.Path("both.txt");
  const TProcessResult run = RunProcess(
      "/bin/sh",
      {{"-c", "exec \"$0\" --mode v1024 --decimal . \"$1\" >\"$2\" 2>&1", kProgram, input, both},
       {},
       {}});
  EXPECT_EQ(run.ExitStatus, 1);
  const std::string text = TTempDir::Read(both);
  EXPECT_EQ(text, "0.0048828125\n\n" + input + ":2: 'x' is not a valid integer value.\n" +
                      "0.009765625\n");
}

// --- Large files ------------------------------------------------------------------------------

// A regular file of more than a few pieces goes to the workers in mode raw (ParallelRecords.h);
// every other input is read in turn. The answers must not show which.

std::string RawAnswers(std::string_view capture) {
  std::string answers;
  for (const std::string& line : adc::testing::PlainLines(capture)) {
    answers += DecodeReading(line, cmRaw).AnswerText + "\n";
  }
  return answers;
}

// Appends lines of the outcome capture until the capture is nearly `end` bytes long, then a
// line that ends, with `lineEnd`, exactly there.
void AppendLineEndingAt(std::string& capture, std::size_t end, std::string_view lineEnd) {
  const std::vector<TCaptureRow> rows = OutcomeCapture();
  for (std::size_t i = 0; capture.size() + 64 < end; ++i) {
    const TCaptureRow& row = rows[i % rows.size()];
    if (row.Line.size() > 64) continue;  // the line of 10 MB
    capture += row.Line + (i % 2 == 0 ? "\r\n" : "\n");
  }
  const std::string start = "#ADC,2,";
  capture += start + std::string(end - capture.size() - start.size() - lineEnd.size(), '5');
  capture += lineEnd;
}

// About 40 pieces, with piece boundaries right after a line feed, on a line feed, between CR
// and LF and among empty lines, and a line over several pieces.
std::string LargeCapture(std::string_view lastLine) {
  constexpr std::size_t kPiece = kPieceSize;
  std::string capture;
  AppendLineEndingAt(capture, kPiece, "\n");
  AppendLineEndingAt(capture, 2 * kPiece + 1, "\n");
  AppendLineEndingAt(capture, 3 * kPiece + 1, "\r\n");
  AppendLineEndingAt(capture, 4 * kPiece - 2, "\n");
  capture += "\n\n\r\n\n";
  AppendLineEndingAt(capture, 5 * kPiece - 100, "\n");
  AppendLineEndingAt(capture, 10 * kPiece, "\r\n");
  AppendLineEndingAt(capture, 40 * kPiece + 3, "\n");
  capture += lastLine;
  return capture;
}

TEST(LargeFiles, AnswersAreTheDecodersWhereverThePiecesEnd) {
  TTempDir dir;
  const std::string small = "#ADC,1,0271\r\nx\n#ADC,2,";
  struct TRow {
    const char* Name;
    std::string LastLine;
  };
  const TRow rows[] = {
      {"ends with a line feed", ""},
      {"last line without an end", "#ADC,3,0003"},
      {"last line a lone CR", "\r"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string capture = LargeCapture(row.LastLine);
    const std::string file = dir.Write("large.log", capture);
    const std::string answers = RawAnswers(capture);

    const TProcessResult byName = RunAdcDecodeProcess({file});
    ExpectSameLines(byName.Out, answers);
    EXPECT_EQ(byName.Err, "");
    EXPECT_EQ(byName.ExitStatus, 0);

    const TProcessResult throughPipe = RunAdcDecodeProcess({}, capture);
    ExpectSameLines(throughPipe.Out, answers);

    const TProcessResult withOthers = RunAdcDecodeProcess({file, "-", file}, small);
    std::string around = answers;
    around.append(RawAnswers(small)).append(answers);
    ExpectSameLines(withOthers.Out, around);

    // Standard input a regular file of which 1000 bytes were read before.
    const TProcessResult afterOthers = RunProcess(
        "/bin/sh", {{"-c", "exec <\"$1\"; dd bs=1000 count=1 of=/dev/null 2>/dev/null; exec \"$0\"",
                     kProgram, file},
                    {},
                    {}});
    ExpectSameLines(afterOthers.Out, RawAnswers(std::string_view(capture).substr(1000)));
    EXPECT_EQ(afterOthers.ExitStatus, 0);

    if (access("/dev/full", W_OK) == 0) {
      const TProcessResult full = RunProcess(kProgram, {{file}, {}, "/dev/full"});
      EXPECT_EQ(full.ExitStatus, 2);
      EXPECT_EQ(full.Err, "adcdecode: write error: No space left on device\n");
    }
  }
}

// A large file's records fill a pipe of 64 KiB many times over: the program lets the pipe hold
// 1 MiB, so that it and a fast reader wake each other up 16 times less often. A small file's
// pipe, or a live input's, is left as it was: it would only hold the kernel's memory.
TEST(LargeFiles, APipeTheRecordsGoIntoIsGrownForLargeFilesOnly) {
  std::ifstream limitFile("/proc/sys/fs/pipe-max-size");
  long limit = 0;
  if (!(limitFile >> limit) || limit < (1 << 20)) GTEST_SKIP() << "pipes here hold less";
  TTempDir dir;
  const std::string capture = LargeCapture("");
  const std::string large = dir.Write("large.log", capture);
  const std::string small = dir.Write("small.log", "#ADC,1,0271\r\n");
  struct TRow {
    const char* Name;
    std::string File;
    std::string Answers;
    bool Grown;
  };
  const TRow rows[] = {
      {"large file", large, RawAnswers(capture), true},
      {"small file", small, "0271\n", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TLiveProcess process(kProgram, {{row.File}, {}, {}});
    const std::optional<std::string> first = process.ReadLine(kLiveWait);
    ASSERT_TRUE(first.has_value());
    const int held = fcntl(process.OutputFd(), F_GETPIPE_SZ);
    if (row.Grown) {
      EXPECT_EQ(held, 1 << 20);
    } else {
      EXPECT_LT(held, 1 << 20);
    }
    const TProcessResult end = process.Finish();
    ExpectSameLines(*first + end.Out, row.Answers);
    EXPECT_EQ(end.ExitStatus, 0);
  }
}

// --- Decoding on every core -------------------------------------------------------------------

// The processors the test may run on.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(static_cast<int>(cpu));
  }
  return cpus;
}

// The program run by a shell: `setup` first, then "exec LAUNCHER adcdecode ARGUMENTS" with the
// redirections; standard output and error captured where they are not redirected.
TProcessResult RunInShell(const std::string& setup, const std::string& launcher,
                          const std::vector<std::string>& arguments,
                          const std::string& redirections = {}) {
  std::vector<std::string> shell{
      "-c", setup + " exec " + launcher + " \"$0\" \"$@\" " + redirections, kProgram};
  shell.insert(shell.end(), arguments.begin(), arguments.end());
  return RunProcess("/bin/sh", {shell, {"LC_ALL=C"}, {}});
}

// Runs on one processor only, where no worker is started and every line is read in turn.
std::string OneProcessor() {
  return "taskset -c " + std::to_string(AllowedCpus().front());
}

// A capture of many pieces with the cuts of LargeCapture, and long lines: one that its worker
// leaves to the writing thread (it goes on far past its piece), one that its worker keeps, a
// long value field that reads as an integer, and a long line that starts right at a cut.
std::string BulkCapture() {
  constexpr auto kPiece = static_cast<std::size_t>(kPieceSize);
  constexpr auto kScan = static_cast<std::size_t>(kLongLineScan);
  std::string capture = LargeCapture("");
  const auto nextCut = [&capture] { return (capture.size() / kPiece + 2) * kPiece; };
  capture += "#ADC,1," + std::string(3 * kScan, '7') + "x\r\n";  // left to the writing thread
  AppendLineEndingAt(capture, capture.size() + 5 * kPiece, "\r\n");
  capture += "#ADC,\xc3\xa9," + std::string(kPiece, '0') + "271\n";  // a long integer, kept
  AppendLineEndingAt(capture, nextCut(), "\n");
  capture += "#ADC,2," + std::string(kScan + kPiece, '1') + "\n";  // starts at a cut
  AppendLineEndingAt(capture, capture.size() + 20 * kPiece, "\n");
  capture += "#ADC,3,0x";  // a last line without an end, failing
  return capture;
}

struct TBulkRow {
  std::string Name;
  std::vector<std::string> Arguments;  // after the mode and format
  std::string Redirections;            // of both runs
  // Times go into the frame around a record whatever the mode: mode raw (which then writes no
  // raw answers) and one converting mode show them.
  bool Timed = false;
};

class EveryCore : public ::testing::TestWithParam<TModeName> {};

// Workers must not show: every record, message and exit status is the one of reading in turn,
// also with times, from a clock that stands still.
TEST_P(EveryCore, LargeFileGivesTheBytesOfReadingInTurn) {
  if (AllowedCpus().size() < 2 || access("/usr/bin/taskset", X_OK) != 0) {
    GTEST_SKIP() << "needs two processors and taskset";
  }
  TTempDir dir;
  const std::string large = dir.Write("large.log", BulkCapture());
  const std::string small = dir.Write("small.log", "#ADC,1,abc\n#ADC,1,0271");
  const std::string both = dir.Path("both.txt");
  const TBulkRow rows[] = {
      {"one file", {large}, {}},
      {"several files", {large, small, large}, {}},
      {"output and messages one file", {small, large}, ">\"$OUT\" 2>&1"},
      {"iso times", {"-t", "iso", large}, {}, true},
      {"epoch times, several files", {"-t", "epoch", large, small, large}, {}, true},
      {"elapsed times, output and messages one file",
       {"-t", "elapsed", small, large},
       ">\"$OUT\" 2>&1",
       true},
  };
  for (const std::string_view format : {"answer", "csv", "tsv", "jsonl", "influx"}) {
    // Influx has a record only where there is a value, which mode raw never gives.
    if (GetParam().Mode == cmRaw && format == "influx") continue;
    for (const TBulkRow& row : rows) {
      if (row.Timed && GetParam().Mode != cmRaw && GetParam().Mode != cmTemperature) continue;
      SCOPED_TRACE(std::string(format) + ", " + row.Name);
      std::vector<std::string> arguments{
          "--mode", GetParam().Name, "--format", std::string(format), "--decimal", ","};
      arguments.insert(arguments.end(), row.Arguments.begin(), row.Arguments.end());
      const std::string setOut =
          "OUT='" + both + "'; ADC_TEST_CLOCK=1798013643512345 TZ=CET-1; export ADC_TEST_CLOCK TZ;";
      TProcessResult inTurn = RunInShell(setOut, OneProcessor(), arguments, row.Redirections);
      if (!row.Redirections.empty()) inTurn.Out = TTempDir::Read(both);
      TProcessResult parallel = RunInShell(setOut, "", arguments, row.Redirections);
      if (!row.Redirections.empty()) parallel.Out = TTempDir::Read(both);

      ASSERT_FALSE(inTurn.Out.empty());
      ExpectSameLines(parallel.Out, inTurn.Out);
      ExpectSameLines(parallel.Err, inTurn.Err);
      EXPECT_TRUE(parallel.Out == inTurn.Out) << "the same lines, not the same bytes";
      EXPECT_TRUE(parallel.Err == inTurn.Err) << "the same lines, not the same bytes";
      EXPECT_EQ(parallel.ExitStatus, inTurn.ExitStatus);
      EXPECT_EQ(inTurn.ExitStatus, GetParam().Mode == cmRaw ? 0 : 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, EveryCore, ::testing::ValuesIn(kModes),
                         [](const auto& test) { return std::string(test.param.Name); });

// The "time" members of jsonl records ("SECONDS.MICROSECONDS"), in microseconds, in order; a
// record without one fails the test. Read from a file line by line: the test process must not
// grow by the output, since a child's peak memory counts the parent's.
std::vector<long long> JsonlTimes(const std::string& path) {
  std::vector<long long> times;
  std::ifstream out(path, std::ios::binary);
  for (std::string record; std::getline(out, record);) {
    const std::size_t at = record.rfind(",\"time\":");
    if (at == std::string::npos) {
      ADD_FAILURE() << "a record without a time: " << record.substr(0, 100);
      continue;
    }
    const char* text = record.data() + at + 8;
    const char* end = record.data() + record.size();
    long long seconds = 0;
    long long micros = 0;
    const auto [dot, error] = std::from_chars(text, end, seconds);
    const auto [last, fractionError] =
        dot < end ? std::from_chars(dot + 1, end, micros) : std::from_chars_result{end, {}};
    EXPECT_TRUE(error == std::errc() && *dot == '.' && fractionError == std::errc() &&
                last - dot == 7 && *last == '}')
        << record.substr(at);
    times.push_back(seconds * 1'000'000 + micros);
  }
  return times;
}

// With the real clock, workers read the clock at different moments: each record's time must
// still be one of the run, and never earlier than the record before it, also past a long line
// left to the writing thread and from one file to the next.
TEST(EveryCoreTimes, RealClockTimesLieInTheRunAndNeverGoBack) {
  if (AllowedCpus().size() < 2) GTEST_SKIP() << "needs two processors";
  TTempDir dir;
  const std::string large = dir.Write("large.log", BulkCapture());
  const std::string small = dir.Write("small.log", "#ADC,1,0271\n");
  const std::string output = dir.Path("out.jsonl");
  struct TRow {
    const char* Name;
    const char* Kind;
    std::vector<std::string> Files;
  };
  const TRow rows[] = {
      {"epoch, one file", "epoch", {large}},
      {"epoch, two files", "epoch", {large, small, large}},
      {"elapsed, two files", "elapsed", {large, small, large}},
  };
  using std::chrono::microseconds;
  const auto micros = [](auto time) {
    return std::chrono::duration_cast<microseconds>(time.time_since_epoch()).count();
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> arguments{"-m", "temp", "-f", "jsonl", "-t", row.Kind};
    arguments.insert(arguments.end(), row.Files.begin(), row.Files.end());
    const auto wallBefore = std::chrono::system_clock::now();
    const auto before = std::chrono::steady_clock::now();
    const TProcessResult run = RunInShell("", "", arguments, ">'" + output + "'");
    const auto after = std::chrono::steady_clock::now();
    const auto wallAfter = std::chrono::system_clock::now();
    EXPECT_EQ(run.ExitStatus, 1);  // BulkCapture has failing values

    const std::vector<long long> times = JsonlTimes(output);
    ASSERT_GT(times.size(), 1000u);
    const bool elapsed = std::string_view(row.Kind) == "elapsed";
    const long long low = elapsed ? 0 : micros(wallBefore);
    const long long high = elapsed ? micros(after) - micros(before) : micros(wallAfter);
    if (elapsed) {
      EXPECT_EQ(times.front(), 0) << "elapsed counts from the first record";
    }
    EXPECT_GE(times.front(), low);
    EXPECT_LE(times.back(), high);
    std::size_t decreases = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
      if (times[i] < times[i - 1] && decreases++ < 5)
        ADD_FAILURE() << "record " << i + 1 << " at " << times[i] << " after " << times[i - 1];
    }
    EXPECT_EQ(decreases, 0u);
    // Several pieces read at different moments: a time taken once for the whole file is wrong.
    EXPECT_NE(times.front(), times.back());
  }
}

// The threads of a running adcdecode, counted while its output is not read: all of them are
// started before the first piece is written.
std::size_t ThreadsWhileBlocked(const std::vector<std::string>& cpus, const std::string& file) {
  std::string list;
  for (const std::string& cpu : cpus) list += (list.empty() ? "" : ",") + cpu;
  TLiveProcess process("/usr/bin/taskset", {{"-c", list, kProgram, file}, {"LC_ALL=C"}, {}});
  const auto deadline = std::chrono::steady_clock::now() + kLiveWait;
  int waiting = 0;
  while ((ioctl(process.OutputFd(), FIONREAD, &waiting) != 0 || waiting == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(waiting, 0) << "no output in time";
  const std::filesystem::path tasks = "/proc/" + std::to_string(process.Pid()) + "/task";
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tasks),
                                                std::filesystem::directory_iterator()));
}

TEST(EveryCoreFaults, ThreadsFollowTheAffinityMask) {
  const std::vector<int> cpus = AllowedCpus();
  if (cpus.size() < 2 || access("/usr/bin/taskset", X_OK) != 0) {
    GTEST_SKIP() << "needs two processors and taskset";
  }
  TTempDir dir;
  const std::string large = dir.Write("large.log", BulkCapture());
  // Fewer where processors are busy, never more.
  EXPECT_LE(ThreadsWhileBlocked({std::to_string(cpus[0]), std::to_string(cpus[1])}, large), 2u);
  std::vector<std::string> all;
  all.reserve(cpus.size());
  for (const int cpu : cpus) all.push_back(std::to_string(cpu));
  EXPECT_LE(ThreadsWhileBlocked(all, large), std::min<std::size_t>(cpus.size(), 8));

  // With every processor kept busy the workers start all the same: each gets a share of a
  // processor, and the calling thread takes over the piece of one that is not running rather
  // than wait for it. The records are still those of reading in turn.
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
    busy.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  const std::size_t threads = ThreadsWhileBlocked(all, large);
  std::vector<TProcessResult> busyRuns;
  for (const char* format : {"answer", "jsonl"}) {
    busyRuns.push_back(RunInShell("", "", {"--mode", "temp", "--format", format, large}));
  }
  stop = true;
  for (std::thread& thread : busy) thread.join();
  EXPECT_GT(threads, 1u) << "with every processor busy";
  for (std::size_t i = 0; i < busyRuns.size(); ++i) {
    const TProcessResult inTurn = RunInShell(
        "", OneProcessor(), {"--mode", "temp", "--format", i == 0 ? "answer" : "jsonl", large});
    EXPECT_TRUE(busyRuns[i].Out == inTurn.Out) << "format " << i;
    EXPECT_TRUE(busyRuns[i].Err == inTurn.Err) << "format " << i;
    EXPECT_EQ(busyRuns[i].ExitStatus, inTurn.ExitStatus);
  }
}

TEST(EveryCoreFaults, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
  if (AllowedCpus().size() < 2 || access("/usr/bin/taskset", X_OK) != 0 ||
      access("/usr/bin/prlimit", X_OK) != 0) {
    GTEST_SKIP() << "needs two processors, taskset and prlimit";
  }
  TTempDir dir;
  chmod(dir.Path("").c_str(), 0755);  // readable by the user "nobody" too
  const std::string large = dir.Write("large.log", BulkCapture());
  const std::string small = dir.Write("small.log", "#ADC,1,0271\n");
  struct TRow {
    const char* Name;
    std::string Setup;
    std::string Launcher;
    bool UnderSanitizer;  // whether AddressSanitizer can run so
  };
  // A process limit binds root only when it runs as another user.
  const std::string asUser =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const TRow rows[] = {
      // LeakSanitizer needs a thread of its own at the end.
      {"no thread may start", "ASAN_OPTIONS=detect_leaks=0; export ASAN_OPTIONS;",
       asUser + "prlimit --nproc=1:1", true},
      // Room for the program and a few default thread stacks, not for one on every processor.
      {"an address space limit", "ulimit -v 60000;", "", false},
  };
  for (const TRow& row : rows) {
#if defined(__SANITIZE_ADDRESS__)
    if (!row.UnderSanitizer) {
      std::cout << "[ SKIPPED  ] " << row.Name << ": AddressSanitizer needs the address space\n";
      continue;
    }
#endif
    for (const char* mode : {"raw", "temp"}) {
      SCOPED_TRACE(std::string(row.Name) + ", " + mode);
      const std::vector<std::string> arguments{"--mode", mode, large, small};
      const TProcessResult limited = RunInShell(row.Setup, row.Launcher, arguments);
      const TProcessResult inTurn = RunInShell("", OneProcessor(), arguments);
      ExpectSameLines(limited.Out, inTurn.Out);
      EXPECT_EQ(limited.Err, inTurn.Err);
      EXPECT_EQ(limited.ExitStatus, inTurn.ExitStatus);
    }
  }
}

// A line of 64 MB, then a short one: read about twice at most (a worker's piece, then the
// writing thread), in memory about twice its size at most (the line, and a message quoting it),
// on every path. The test holds neither the capture nor the output, since a child's peak memory
// counts the parent's from before the child's start.
TEST(LongLines, EveryPathIsLinearAndHoldsTheLineAboutTwice) {
  constexpr std::size_t kLine = 64u << 20;
  TTempDir dir;
  const std::string file = dir.Path("long.log");
  {
    std::ofstream capture(file, std::ios::binary);
    capture << "#ADC,1,";
    const std::string digits(1u << 20, '7');
    for (std::size_t written = 0; written < kLine; written += digits.size()) capture << digits;
    capture << "\n#ADC,1,0271\n";
  }
  const auto captureSize = static_cast<long long>(std::filesystem::file_size(file));
  const std::string output = dir.Path("out.txt");
  struct TRow {
    const char* Name;
    const char* Mode;
    const char* Format;
    bool ThroughPipe;
    const char* LastRecord;  // the record of the short line
  };
  const TRow rows[] = {
      {"raw answers of a file", "raw", "answer", false, "0271\n"},
      {"raw answers through a pipe", "raw", "answer", true, "0271\n"},
      {"raw csv of a file", "raw", "csv", false, "2,ADC,1,0271,\r\n"},
      {"temperature of a file", "temp", "answer", false, "14.426 C\n"},
      {"temperature through a pipe", "temp", "answer", true, "14.426 C\n"},
      {"temperature csv of a file", "temp", "csv", false, "2,ADC,1,14.426 C,\r\n"},
      {"temperature csv through a pipe", "temp", "csv", true, "2,ADC,1,14.426 C,\r\n"},
      {"raw jsonl of a file", "raw", "jsonl", false,
       "{\"line\":2,\"type\":\"ADC\",\"channel\":\"1\",\"answer\":\"0271\",\"error\":null,"
       "\"value\":null,\"unit\":null}\n"},
      {"temperature tsv through a pipe", "temp", "tsv", true,
       "2\tADC\t1\t14.426 C\t\t14.425714907920208\tCel\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> arguments{"--mode", row.Mode, "--format", row.Format};
    if (!row.ThroughPipe) arguments.push_back(file);
    const TProcessResult run = RunInShell(row.ThroughPipe ? "cat '" + file + "' |" : "", "",
                                          arguments, ">'" + output + "' 2>/dev/null");
    EXPECT_EQ(run.ExitStatus, std::string_view(row.Mode) == "raw" ? 0 : 1);
    std::ifstream written(output, std::ios::binary | std::ios::ate);
    const std::string_view last = row.LastRecord;
    std::string tail(last.size(), '\0');
    written.seekg(-static_cast<std::streamoff>(last.size()), std::ios::end);
    written.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(tail, last);
    if (!row.ThroughPipe) {
      // Besides the input, the shell and the loader read a little.
      constexpr long long kReadSlack = 8 << 20;
      EXPECT_LE(run.BytesRead, 2 * captureSize + kReadSlack);
    }
#if defined(__SANITIZE_ADDRESS__)
    std::cout << "[ SKIPPED  ] peak memory, which AddressSanitizer's shadow and quarantine raise\n";
#else
    constexpr std::size_t kMemorySlack = 16u << 20;  // the program itself, buffers, stacks
    EXPECT_LE(run.PeakMemoryKiB, static_cast<long>((2 * kLine + kMemorySlack) >> 10));
#endif
  }
}

// --- Faults of the surroundings ---------------------------------------------------------------

TEST(Surroundings, OutputIntoAnInputClosedStreamsAndFailedWrites) {
  TTempDir dir;
  const std::string good = dir.Write("good.log", "#ADC,1,0271\n");
  const std::string other = dir.Write("other.log", "#ADC,1,1023\n");
  struct TRow {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Redirections;
    std::string Out;  // standard output, or with Appended the bytes added to good.log
    std::string Err;
    int Status;
    bool Appended = false;
  };
  // A file limit ends a run that would grow good.log without end (SIGXFSZ).
  const TRow rows[] = {
      {"output appended to an input",
       {good, other},
       ">>\"$0_good\"",
       "1023\n",
       "adcdecode: " + good + ": input file is output file\n",
       2,
       true},
      {"standard input appended to",
       {"-", other},
       "<\"$0_good\" >>\"$0_good\"",
       "1023\n",
       "adcdecode: -: input file is output file\n",
       2,
       true},
      {"standard input closed",
       {good, "-"},
       "<&-",
       "0271\n",
       "adcdecode: -: Bad file descriptor\n",
       2},
      {"help to a full device",
       {"--help"},
       ">/dev/full",
       "",
       "adcdecode: write error: No space left on device\n",
       2},
      {"version to a closed output",
       {"--version"},
       ">&-",
       "",
       "adcdecode: write error: Bad file descriptor\n",
       2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string redirections = row.Redirections;
    for (std::size_t at; (at = redirections.find("$0_good")) != std::string::npos;) {
      redirections.replace(at, 7, good);
    }
    const std::string before = TTempDir::Read(good);
    const TProcessResult run = RunInShell("ulimit -f 2048;", "", row.Arguments, redirections);
    EXPECT_EQ(row.Appended ? TTempDir::Read(good).substr(before.size()) : run.Out, row.Out);
    EXPECT_EQ(run.Err, row.Err);
    EXPECT_EQ(run.ExitStatus, row.Status);
    dir.Write("good.log", before);
  }
}

// --- Live input -------------------------------------------------------------------------------

// A writer sends a line, waits for its answer, and only then sends the next one.
TEST(LiveInput, EachAnswerArrivesBeforeTheNextLineIsSentThroughAPipe) {
  TLiveProcess process(kProgram, {{"--mode", "temp", "--decimal", "."}, {}, {}});
  process.Write("#ADC,1,0271\r\n");
  EXPECT_EQ(process.ReadLine(kLiveWait), "14.426 C\n");
  process.Write("#ADC,1,zz\r\n");  // a failed value: its empty answer line comes at once too
  EXPECT_EQ(process.ReadLine(kLiveWait), "\n");
  process.Write("#ADC,1,");  // half a line: no answer yet
  EXPECT_EQ(process.ReadLine(std::chrono::milliseconds(300)), std::nullopt);
  process.Write("0000\n");
  EXPECT_EQ(process.ReadLine(kLiveWait), "25.000 C\n");
  const TProcessResult end = process.Finish();
  EXPECT_EQ(end.Out, "");
  EXPECT_EQ(end.Err, "-:2: 'zz' is not a valid integer value.\n");
  EXPECT_EQ(end.ExitStatus, 1);
}

TEST(LiveInput, EachAnswerArrivesBeforeTheNextLineIsSentThroughANamedFifo) {
  TTempDir dir;
  const std::string fifo = dir.Path("device");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TLiveProcess process(kProgram, {{"--mode", "v1023", "--decimal", ".", fifo}, {}, {}});
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the program
  ASSERT_GE(writer, 0);
  const auto send = [writer](std::string_view text) {
    ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  send("#ADC,1,1023\n");
  EXPECT_EQ(process.ReadLine(kLiveWait), "5.09\n");
  send("#ADC,1,0001\n");
  EXPECT_EQ(process.ReadLine(kLiveWait), "0.00497556207233627\n");
  close(writer);
  const TProcessResult end = process.Finish();
  EXPECT_EQ(end.Out, "");
  EXPECT_EQ(end.ExitStatus, 0);
}

// --- The user's decimal symbol ----------------------------------------------------------------

// A German locale, built into a private directory, has a decimal comma.
TEST(DecimalSeparator, DefaultIsTheUsersAndTheOptionOverridesIt) {
  TTempDir dir;
  const TProcessResult built = RunProcess(
      "/bin/sh",
      {{"-c", "exec localedef -i de_DE -f UTF-8 \"$0\" >/dev/null 2>&1", dir.Path("de_DE.UTF-8")},
       {},
       {}});
  if (built.ExitStatus != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  const std::vector<std::string> german{"LOCPATH=" + dir.Path(""), "LC_ALL=de_DE.UTF-8"};

  const TProcessResult byLocale =
      RunProcess(kProgram, {{"--mode", "v1024"}, german, {}}, "#ADC,1,0271\n");
  EXPECT_EQ(byLocale.Out, "1,3232421875\n");
  const TProcessResult byOption =
      RunProcess(kProgram, {{"--mode", "v1024", "--decimal", "."}, german, {}}, "#ADC,1,0271\n");
  EXPECT_EQ(byOption.Out, "1.3232421875\n");
}

}  // namespace
}  // namespace adc::cli
