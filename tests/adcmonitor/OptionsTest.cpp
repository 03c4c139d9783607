// adcmonitor's command line: what each argument list gives, the usage errors, what the start
// does with --help, --version and a bad option (no window), and what the program prints.
#include "adcmonitor/MonitorOptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "adcmonitor/Startup.h"
#include "tests/support/HelpCheck.h"
#include "tests/support/ProcessRunner.h"

namespace adc::monitor {
namespace {

// Takes the vector by value so that a test can pass a braced list directly. The elements are
// views: string literals always outlive the call, but a std::string passed here must be kept alive
// by the caller.
TParsedMonitorArguments Parse(std::vector<std::string_view> arguments) {
  return ParseMonitorArguments(arguments);
}

TEST(MonitorOptions, SoundArgumentLists) {
  // Covers both ways to give a value, as the next argument (--port) and after an equals sign
  // (--serial=). The bare word run.log belongs to no option and becomes the capture.
  const auto all = Parse({"--port", "/dev/ttyUSB0", "--serial=115200/8n1", "--mode", "temp",
                          "--record", "out.csv", "--max-line=65536", "run.log"});
  // An ASSERT, because the options below say little once parsing has failed.
  ASSERT_EQ(all.Error, "");
  EXPECT_EQ(all.Options.MaxLine, 65536u);
  EXPECT_EQ(all.Options.Port, "/dev/ttyUSB0");
  EXPECT_EQ(all.Options.Serial, "115200/8n1");
  EXPECT_EQ(all.Options.Mode, cmTemperature);
  EXPECT_EQ(all.Options.Record, "out.csv");
  EXPECT_EQ(all.Options.Capture, "run.log");

  // --mode appears twice without an error, and v1023 replaces raw. Without the --, the last
  // argument would be read as an option because of its leading dashes.
  const auto last = Parse({"--mode=raw", "--mode=v1023", "--", "--odd-name.log"});
  ASSERT_EQ(last.Error, "");
  EXPECT_EQ(last.Options.Mode, cmVolts1023) << "the last one counts";
  EXPECT_EQ(last.Options.Capture, "--odd-name.log") << "after --, a file";

  // An empty list is valid and leaves these four unset. They are tested in one expression, so a
  // failure does not tell which of them was set.
  const auto none = Parse({});
  EXPECT_EQ(none.Error, "");
  EXPECT_FALSE(none.Options.Port || none.Options.Mode || none.Options.Capture ||
               none.Options.MaxLine);
  // Parsing only raises these flags; the text itself is printed through DecideStart, tested below.
  EXPECT_TRUE(Parse({"--version"}).Options.ShowVersion);
  EXPECT_TRUE(Parse({"--help"}).Options.ShowHelp);
}

TEST(MonitorOptions, UsageErrors) {
  const struct {
    // Printed on failure, since one EXPECT serves all the rows.
    const char* Why;
    std::vector<std::string_view> Arguments;
    const char* Error;
  } rows[] = {
      {"unknown mode", {"--mode", "volts"}, "invalid mode 'volts' (raw, v1024, v1023, rt, temp)"},
      // The parser's own errors, in the words of adcdecode's.
      {"unknown option", {"--baud", "9600"}, "unrecognized option '--baud'"},
      {"unknown short option", {"-p", "/dev/ttyUSB0"}, "unrecognized option '-p'"},
      {"missing value", {"--port"}, "option '--port' requires an argument"},
      {"a value for a flag", {"--help=all"}, "option '--help' takes no argument"},
      {"empty port", {"--port="}, "the port path must not be empty"},
      {"empty recording", {"--record", ""}, "the recording's file name must not be empty"},
      {"two captures", {"a.log", "b.log"}, "only one capture file may be given"},
      {"no line limit",
       {"--max-line", "0"},
       "invalid line limit '0' (a number of bytes, 1 to 1073741824)"},
      {"a line limit that is no number",
       {"--max-line=big"},
       "invalid line limit 'big' (a number of bytes, 1 to 1073741824)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Parse(row.Arguments).Error, row.Error) << row.Why;
  }
  // The line settings are refused as adcdecode --serial refuses them.
  for (std::string_view serial : {"fast", "9600/9n1", "9600/8x1", "0", ""}) {
    // Only the presence of an error is checked, not its wording. An empty value counts as given
    // and is refused too.
    EXPECT_NE(Parse({"--serial", serial}).Error, "") << serial;
  }
}

TEST(DecideStart, HelpVersionAndBadOptionsOpenNoWindow) {
  // A recording of an earlier run, which --record must not replace.
  const std::string earlier = ::testing::TempDir() + "adcmonitor-earlier.csv";
  const std::string fresh = ::testing::TempDir() + "adcmonitor-fresh.csv";
  // A file left by an earlier run would turn the "a new recording" row into a refusal. Removing a
  // file that is not there is no error.
  std::filesystem::remove(fresh);
  // The temporary stream is closed at the end of this statement, so the row is on disk before
  // DecideStart looks at the file.
  std::ofstream(earlier, std::ios::trunc) << "earlier rows\n";
  const struct {
    const char* Why;
    // Two rows hold views into earlier and fresh, so those strings must outlive the table.
    std::vector<std::string_view> Arguments;
    bool OpenWindow;
    int Status;
    const char* OutStart;
    const char* ErrStart;
  } rows[] = {
      {"help", {"--help"}, false, 0, "Usage: adcmonitor [OPTION]... [CAPTURE]\n", ""},
      {"version", {"--version"}, false, 0, "adcmonitor ", ""},
      {"bad option", {"--mode", "x"}, false, 2, "", "adcmonitor: invalid mode 'x'"},
      {"a capture", {"run.log"}, true, 0, "", ""},
      {"an existing recording", {"--record", earlier}, false, 2, "", "adcmonitor: '"},
      {"a new recording", {"--record", fresh}, true, 0, "", ""},
      {"a device to record to", {"--record", "/dev/null"}, true, 0, "", ""},
  };
  // Existence alone is not what refuses a recording: /dev/null exists and still opens the window,
  // while the regular file earlier gives status 2.
  for (const auto& row : rows) {
    std::ostringstream out, err;
    const TStartDecision decision = DecideStart(row.Arguments, out, err);
    EXPECT_EQ(decision.OpenWindow, row.OpenWindow) << row.Why;
    EXPECT_EQ(decision.ExitStatus, row.Status) << row.Why;
    EXPECT_TRUE(out.str().starts_with(row.OutStart)) << row.Why << ": " << out.str();
    EXPECT_TRUE(err.str().starts_with(row.ErrStart)) << row.Why << ": " << err.str();
    // Every string starts with the empty one, so the prefix check above proves nothing for such a
    // row; the stream must be compared as a whole.
    if (row.OutStart[0] == '\0') {
      EXPECT_EQ(out.str(), "") << row.Why;
    }
    if (row.ErrStart[0] == '\0') {
      EXPECT_EQ(err.str(), "") << row.Why;
    }
  }
  {
    std::ostringstream out, err;
    // The full message contains the temporary directory's path, known only at run time, so the
    // table checks just its beginning and this block the rest.
    const std::vector<std::string_view> arguments{"--record", earlier};
    DecideStart(arguments, out, err);
    EXPECT_EQ(err.str(), "adcmonitor: '" + earlier +
                             "' exists already: --record makes a new file and replaces none; "
                             "remove it first to record it anew, or name another file\n");
    // Read after both refused starts, the table's and the one above, so damage by either would
    // show.
    std::ifstream kept(earlier);
    std::string first, second;
    std::getline(kept, first);
    EXPECT_EQ(first, "earlier rows") << "the earlier recording is kept";
    // A second line would mean that something had been appended.
    EXPECT_FALSE(std::getline(kept, second));
  }
}

// The program itself, without a display: its whole help, and a usage error's message and status.
TEST(MonitorProgram, PrintsItsHelpWithinEightyColumnsAndUsageErrors) {
  using adc::testing::RunProcess;
  const adc::testing::TProcessResult help = RunProcess(ADCMONITOR_PATH, {{"--help"}, {}, {}});
  // Stops here on failure, as the checks below read the help text.
  ASSERT_EQ(help.ExitStatus, 0) << help.Err;
  EXPECT_TRUE(help.Out.starts_with("Usage: adcmonitor [OPTION]... [CAPTURE]\n")) << help.Out;
  EXPECT_EQ(help.Err, "");
  // The expected options come from MonitorOptions(), not from a list kept in this test.
  adc::testing::ExpectHelpFitsAndHoldsEveryOption(help.Out, MonitorOptions());

  const struct {
    std::vector<std::string> Arguments;
    const char* Error;
  } rows[] = {
      {{"--baud", "9600"}, "unrecognized option '--baud'"},
      {{"--record"}, "option '--record' requires an argument"},
      {{"--version=2"}, "option '--version' takes no argument"},
      {{"--mode=volts"}, "invalid mode 'volts' (raw, v1024, v1023, rt, temp)"},
  };
  for (const auto& row : rows) {
    const adc::testing::TProcessResult run = RunProcess(ADCMONITOR_PATH, {row.Arguments, {}, {}});
    EXPECT_EQ(run.ExitStatus, 2) << row.Error;
    EXPECT_EQ(run.Out, "") << row.Error;
    // The program wraps the parser's bare message: "unrecognized option '--baud'" gains the
    // "adcmonitor: " prefix and a second line pointing to --help. Comparing the whole text also
    // rules out any further output.
    EXPECT_EQ(run.Err, "adcmonitor: " + std::string(row.Error) +
                           "\nTry 'adcmonitor --help' for more information.\n");
  }
}

}  // namespace
}  // namespace adc::monitor
