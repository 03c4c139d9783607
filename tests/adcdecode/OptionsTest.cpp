#include "adcdecode/Options.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace adc::cli {
namespace {

TParsedArguments Parse(std::vector<std::string_view> arguments) {
  return ParseArguments(arguments);
}

TEST(ParseArguments, ReadsOptionsAnywhereAndKeepsFilesInOrder) {
  struct TRow {
    const char* Name;
    std::vector<std::string_view> Arguments;
    TConversionMode Mode;
    TOutputFormat Format;
    std::optional<std::string> Decimal;
    std::vector<std::string> Files;
  };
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
    ASSERT_EQ(parsed.Error, "");
    EXPECT_EQ(parsed.Options.Mode, row.Mode);
    EXPECT_EQ(parsed.Options.Format, row.Format);
    EXPECT_EQ(parsed.Options.Decimal, row.Decimal);
    EXPECT_EQ(parsed.Options.Files, row.Files);
    EXPECT_FALSE(parsed.Options.ShowHelp);
    EXPECT_FALSE(parsed.Options.ShowVersion);
  }
}

TEST(ParseArguments, HelpAndVersion) {
  EXPECT_TRUE(Parse({"a.log", "--help"}).Options.ShowHelp);
  EXPECT_TRUE(Parse({"--version"}).Options.ShowVersion);
  // After "--" they are file names.
  EXPECT_FALSE(Parse({"--", "--help"}).Options.ShowHelp);
}

TEST(ParseArguments, RejectsWhatItCannotUse) {
  struct TRow {
    std::vector<std::string_view> Arguments;
    const char* Error;
  };
  const TRow rows[] = {
      {{"--verbose"}, "unrecognized option '--verbose'"},
      {{"-h"}, "unrecognized option '-h'"},
      {{"--mode"}, "option '--mode' requires an argument"},
      {{"a.log", "--decimal"}, "option '--decimal' requires an argument"},
      {{"--mode", "Raw"}, "invalid mode 'Raw' (raw, v1024, v1023, rt, temp)"},
      {{"--mode="}, "invalid mode '' (raw, v1024, v1023, rt, temp)"},
      {{"--format", "CSV"}, "invalid format 'CSV' (answer, csv)"},
      {{"--decimal", ""}, "invalid decimal separator '' (one character, not a line end)"},
      {{"--decimal", ".."}, "invalid decimal separator '..' (one character, not a line end)"},
      {{"--decimal", "\n"}, "invalid decimal separator '\n' (one character, not a line end)"},
      {{"--decimal", "\r"}, "invalid decimal separator '\r' (one character, not a line end)"},
      {{"--decimal", "\xc2"}, "invalid decimal separator '\xc2' (one character, not a line end)"},
      {{"--decimal", "\xe2\x82"},
       "invalid decimal separator '\xe2\x82' (one character, not a line end)"},
      {{"--decimal=,,"}, "invalid decimal separator ',,' (one character, not a line end)"},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(Parse(row.Arguments).Error, row.Error);
  }
}

}  // namespace
}  // namespace adc::cli
