/*
 * Checks the command-line parser and the help text by calling them directly, without starting the
 * program. Argument lists go through Parse into ParseArguments, and the tests compare what comes
 * back: the options set where a list is sound, the message where it is refused. Every list is
 * parsed on its own, so table rows can be added or moved without affecting one another. The help
 * tests take the text of HelpText and hold it against the option and format tables, so a format
 * added without its description fails here.
 */
#include "adcdecode/Options.h"

#include "tests/support/HelpCheck.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace adc::cli {
namespace {

// Taking a vector by value lets a test write a braced list right in the call. The vector is gone
// when the result is read, but the characters the views point to are not, since the tests pass
// string literals.
TParsedArguments Parse(std::vector<std::string_view> arguments) {
  return ParseArguments(arguments);
}

TEST(ParseArguments, ReadsOptionsAnywhereAndKeepsFilesInOrder) {
  struct TRow {
    // An empty name continues the group named in a row above it.
    const char* Name;
    std::vector<std::string_view> Arguments;
    TConversionMode Mode;
    TOutputFormat Format;
    // Without a --decimal the field has to stay std::nullopt, which differs from every given
    // separator.
    std::optional<std::string> Decimal;
    std::vector<std::string> Files;
  };
  // In the row with files between options, "rt" and "csv" are taken as values and must not turn up
  // among the files, while a lone "-" must. In the row that starts with "--", only the first "--"
  // is dropped: the later one is a file name like "--mode" and "-x".
  const TRow rows[] = {
      {"defaults", {}, cmRaw, ofAnswer, std::nullopt, {}},
      {"every mode name", {"--mode", "v1024"}, cmVolts1024, ofAnswer, std::nullopt, {}},
      {"", {"--mode", "v1023"}, cmVolts1023, ofAnswer, std::nullopt, {}},
      {"", {"--mode", "rt"}, cmResistance, ofAnswer, std::nullopt, {}},
      {"", {"--mode=temp"}, cmTemperature, ofAnswer, std::nullopt, {}},
      {"", {"--mode=raw"}, cmRaw, ofAnswer, std::nullopt, {}},
      {"csv and separator", {"--format", "csv", "--decimal", ","}, cmRaw, ofCsv, ",", {}},
      {"value after =", {"--format=answer", "--decimal=;"}, cmRaw, ofAnswer, ";", {}},
      {"multi-byte separator", {"--decimal", "\xc2\xb7"}, cmRaw, ofAnswer, "\xc2\xb7", {}},
      {"options between and after files",
       {"a.log", "--mode", "rt", "-", "b.log", "--format", "csv"},
       cmResistance,
       ofCsv,
       std::nullopt,
       {"a.log", "-", "b.log"}},
      {"the last of a repeated option counts",
       {"--mode", "rt", "--mode", "temp"},
       cmTemperature,
       ofAnswer,
       std::nullopt,
       {}},
      {"-- ends the options",
       {"--", "--mode", "-x", "--"},
       cmRaw,
       ofAnswer,
       std::nullopt,
       {"--mode", "-x", "--"}},
      {"a value may look like an option", {"--decimal", "-"}, cmRaw, ofAnswer, "-", {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TParsedArguments parsed = Parse(row.Arguments);
    // An assertion, not an expectation: after a refused list the options mean nothing, so the test
    // ends at that row instead of adding follow-up failures.
    ASSERT_EQ(parsed.Error, "");
    EXPECT_EQ(parsed.Options.Mode, row.Mode);
    EXPECT_EQ(parsed.Options.Format, row.Format);
    EXPECT_EQ(parsed.Options.Decimal, row.Decimal);
    // Compares number and order too: "a.log", "-" and "b.log" must come out in the order they were
    // given.
    EXPECT_EQ(parsed.Options.Files, row.Files);
    EXPECT_FALSE(parsed.Options.ShowHelp);
    EXPECT_FALSE(parsed.Options.ShowVersion);
  }
}

TEST(ParseArguments, HelpAndVersion) {
  // The file name in front shows that the parser goes on looking for options after a file.
  EXPECT_TRUE(Parse({"a.log", "--help"}).Options.ShowHelp);
  EXPECT_TRUE(Parse({"-h"}).Options.ShowHelp);
  EXPECT_TRUE(Parse({"--list-ports"}).Options.ListPorts);
  EXPECT_TRUE(Parse({"--version"}).Options.ShowVersion);
  // After "--" they are file names.
  EXPECT_FALSE(Parse({"--", "--help"}).Options.ShowHelp);
}

TEST(ParseArguments, RejectsWhatItCannotUse) {
  struct TRow {
    std::vector<std::string_view> Arguments;
    // The message alone; the program prints "adcdecode: " before it and the hint to --help after
    // it.
    const char* Error;
  };
  // A value that is empty differs from one that is missing: "--mode=" is an invalid mode '', a
  // final "--mode" requires an argument. In {"-mtemp", "-q"} the first argument is sound, so the
  // message must name the second. "\xc2" and "\xe2\x82" are UTF-8 characters cut short, the first
  // lacking one byte of two, the second one byte of three; neither counts as one character.
  const TRow rows[] = {
      {{"--verbose"}, "unrecognized option '--verbose'"},
      {{"-x"}, "unrecognized option '-x'"},
      {{"-mtemp", "-q"}, "unrecognized option '-q'"},
      {{"-m"}, "option '-m' requires an argument"},
      {{"--follow=yes"}, "option '--follow' takes no argument"},
      {{"--timestamp", "unix"}, "invalid timestamp 'unix' (iso, epoch, elapsed)"},
      {{"-t", "ISO"}, "invalid timestamp 'ISO' (iso, epoch, elapsed)"},
      {{"--serial", "fast"}, "invalid speed 'fast' (a number of bits per second)"},
      {{"--serial=9600/8n3"},
       "invalid framing '8n3' (data bits 5-8, parity n, e or o, stop bits 1 or 2, e.g. 8n1)"},
      {{"--channel", "1,,3"},
       "invalid channel '' in '1,,3' (channels are single characters, separated by commas)"},
      {{"--channel", "10"},
       "invalid channel '10' in '10' (channels are single characters, separated by commas)"},
      {{"--channel="},
       "invalid channel '' in '' (channels are single characters, separated by commas)"},
      {{"--count", "0"}, "invalid count '0' (a number of records, 1 or more)"},
      {{"--count", "-5"}, "invalid count '-5' (a number of records, 1 or more)"},
      {{"--count", "5x"}, "invalid count '5x' (a number of records, 1 or more)"},
      {{"--max-line", "0"}, "invalid line limit '0' (a number of bytes, 1 to 1073741824)"},
      {{"--max-line=4k"}, "invalid line limit '4k' (a number of bytes, 1 to 1073741824)"},
      {{"--max-line"}, "option '--max-line' requires an argument"},
      {{"--mode"}, "option '--mode' requires an argument"},
      {{"a.log", "--decimal"}, "option '--decimal' requires an argument"},
      {{"--mode", "Raw"}, "invalid mode 'Raw' (raw, v1024, v1023, rt, temp)"},
      {{"--mode="}, "invalid mode '' (raw, v1024, v1023, rt, temp)"},
      {{"--format", "CSV"}, "invalid format 'CSV' (answer, csv, tsv, jsonl, influx)"},
      {{"--decimal", ""}, "invalid decimal separator '' (one character, not a line end)"},
      {{"--decimal", ".."}, "invalid decimal separator '..' (one character, not a line end)"},
      {{"--decimal", "\n"}, "invalid decimal separator '\n' (one character, not a line end)"},
      {{"--decimal", "\r"}, "invalid decimal separator '\r' (one character, not a line end)"},
      {{"--decimal", "\xc2"}, "invalid decimal separator '\xc2' (one character, not a line end)"},
      {{"--decimal", "\xe2\x82"},
       "invalid decimal separator '\xe2\x82' (one character, not a line end)"},
      {{"--decimal=,,"}, "invalid decimal separator ',,' (one character, not a line end)"},
      // The modules' options, read by the same parser with the same messages.
      {{"--publish"}, "option '--publish' requires an argument"},
      {{"--retain=yes"}, "option '--retain' takes no argument"},
      {{"--qos", "3"}, "invalid QoS '3' (0, 1, 2)"},
      {{"--ha-discovery=ha/#"}, "invalid discovery prefix 'ha/#' (topic levels, no wildcards)"},
      {{"--influx-queue", "0"}, "invalid queue size '0' (a whole number, at least 1)"},
      {{"--influx-drain-timeout=10s"}, "invalid drain timeout '10s' (seconds, 0 to 86400)"},
      {{"--influx-token"}, "unrecognized option '--influx-token'"},
  };
  for (const TRow& row : rows) {
    // Needs no trace of the row, as the expected message quotes the option or value at fault.
    EXPECT_EQ(Parse(row.Arguments).Error, row.Error);
  }
}

// The live options, short and long, with their values in every accepted spelling.
TEST(ParseArguments, LiveOptionsAndShortForms) {
  struct TRow {
    const char* Name;
    std::vector<std::string_view> Arguments;
    TOptions Expected;
  };
  // Builds the expected options from the defaults plus what the row's function sets. A row thus
  // names only the fields its arguments change, and the others compared below must still hold
  // their defaults.
  const auto options = [](auto set) {
    TOptions expected;
    set(expected);
    return expected;
  };
  const TRow rows[] = {
      {"short options with separate values",
       {"-m", "temp", "-f", "jsonl", "-t", "epoch", "/dev/ttyUSB0"},
       options([](TOptions& o) {
         o.Mode = cmTemperature;
         o.Format = ofJsonl;
         o.Timestamp = capture::tkEpoch;
         o.Files = {"/dev/ttyUSB0"};
       })},
      {"short options with attached values", {"-mrt", "-ftsv", "-tiso"}, options([](TOptions& o) {
         // What follows the letter is the value: "-mrt" is "-m" with "rt".
         o.Mode = cmResistance;
         o.Format = ofTsv;
         o.Timestamp = capture::tkIso;
       })},
      {"serial, channels, count, flags",
       {"--serial", "115200/8n1", "--channel=1,3", "--count", "10", "--reconnect", "--follow"},
       options([](TOptions& o) {
         // "115200/8n1" splits at the slash into the speed and the framing: 8 data bits, no
         // parity, 1 stop bit.
         o.Serial = {115200u, capture::TFraming{8, capture::paNone, 1}};
         o.Channels = {"1", "3"};
         o.Count = 10;
         o.Reconnect = true;
         o.Follow = true;
       })},
      {"the line limit of a device", {"--max-line", "65536"}, options([](TOptions& o) {
         o.MaxLine = 65536;
       })},
      {"a multi-byte channel", {"--channel", "\xc3\xa9"}, options([](TOptions& o) {
         // Two bytes but one UTF-8 character, so it is a single channel, unlike "10", which is two
         // characters and refused.
         o.Channels = {"\xc3\xa9"};
       })},
      {"the last channel list counts",
       {"--channel", "1", "--channel", "2,3"},
       options([](TOptions& o) {
         // The second list replaces the first instead of adding to it; otherwise "1" would still
         // be there.
         o.Channels = {"2", "3"};
       })},
      {"influx and elapsed",
       {"--format", "influx", "--timestamp=elapsed"},
       options([](TOptions& o) {
         o.Format = ofInflux;
         o.Timestamp = capture::tkElapsed;
       })},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TParsedArguments parsed = Parse(row.Arguments);
    ASSERT_EQ(parsed.Error, "");
    // The fields are compared one by one, so a row for another option also needs a line of its own
    // below.
    const TOptions& got = parsed.Options;
    EXPECT_EQ(got.Mode, row.Expected.Mode);
    EXPECT_EQ(got.Format, row.Expected.Format);
    EXPECT_EQ(got.Timestamp, row.Expected.Timestamp);
    EXPECT_EQ(got.Serial, row.Expected.Serial);
    EXPECT_EQ(got.Channels, row.Expected.Channels);
    EXPECT_EQ(got.Count, row.Expected.Count);
    EXPECT_EQ(got.Reconnect, row.Expected.Reconnect);
    EXPECT_EQ(got.Follow, row.Expected.Follow);
    EXPECT_EQ(got.MaxLine, row.Expected.MaxLine);
    EXPECT_EQ(got.Files, row.Expected.Files);
  }
}

// Every option of the tables is in the help text, with its short form, value name and text.
TEST(HelpText, NamesEveryOptionOfTheTable) {
  const std::string help = HelpText();
  adc::testing::ExpectEveryOptionWithItsText(help, Options());
  // The colon and blank after the name ask for the place where the format is described; a mere
  // mention in a list, such as "csv,", does not match.
  for (const capture::TOutputFormatInfo& info : capture::kOutputFormats) {
    EXPECT_NE(help.find(std::string(info.Name) + ": "), std::string::npos) << info.Name;
  }
}

// The help fits a terminal of 80 columns: the table's texts are wrapped by hand, and a long
// value name or a longer text pushes a line past the edge unnoticed.
TEST(HelpText, EveryLineFitsEightyColumns) {
  adc::testing::ExpectEveryLineWithinEightyColumns(HelpText());
}

}  // namespace
}  // namespace adc::cli
