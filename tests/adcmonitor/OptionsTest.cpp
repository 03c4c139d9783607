// adcmonitor's command line: what each argument list gives, the usage errors, and what the
// start does with --help, --version and a bad option (no window).
#include "adcmonitor/MonitorOptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "adcmonitor/Startup.h"

namespace adc::monitor {
namespace {

TParsedMonitorArguments Parse(std::vector<std::string_view> arguments) {
  return ParseMonitorArguments(arguments);
}

TEST(MonitorOptions, SoundArgumentLists) {
  const auto all = Parse({"--port", "/dev/ttyUSB0", "--serial=115200/8n1", "--mode", "temp",
                          "--record", "out.csv", "run.log"});
  ASSERT_EQ(all.Error, "");
  EXPECT_EQ(all.Options.Port, "/dev/ttyUSB0");
  EXPECT_EQ(all.Options.Serial, "115200/8n1");
  EXPECT_EQ(all.Options.Mode, cmTemperature);
  EXPECT_EQ(all.Options.Record, "out.csv");
  EXPECT_EQ(all.Options.Capture, "run.log");

  const auto last = Parse({"--mode=raw", "--mode=v1023", "--", "--odd-name.log"});
  ASSERT_EQ(last.Error, "");
  EXPECT_EQ(last.Options.Mode, cmVolts1023) << "the last one counts";
  EXPECT_EQ(last.Options.Capture, "--odd-name.log") << "after --, a file";

  const auto none = Parse({});
  EXPECT_EQ(none.Error, "");
  EXPECT_FALSE(none.Options.Port || none.Options.Mode || none.Options.Capture);
  EXPECT_TRUE(Parse({"--version"}).Options.ShowVersion);
  EXPECT_TRUE(Parse({"--help"}).Options.ShowHelp);
}

TEST(MonitorOptions, UsageErrors) {
  const struct {
    const char* Why;
    std::vector<std::string_view> Arguments;
    const char* Error;
  } rows[] = {
      {"unknown mode", {"--mode", "volts"}, "invalid mode 'volts' (raw, v1024, v1023, rt, temp)"},
      {"unknown option", {"--baud", "9600"}, "unknown option '--baud'"},
      {"missing value", {"--port"}, "option '--port' needs a value"},
      {"empty port", {"--port="}, "the port path must not be empty"},
      {"empty recording", {"--record", ""}, "the recording's file name must not be empty"},
      {"two captures", {"a.log", "b.log"}, "only one capture file may be given"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Parse(row.Arguments).Error, row.Error) << row.Why;
  }
  // The line settings are refused as adcdecode --serial refuses them.
  for (std::string_view serial : {"fast", "9600/9n1", "9600/8x1", "0", ""}) {
    EXPECT_NE(Parse({"--serial", serial}).Error, "") << serial;
  }
}

TEST(DecideStart, HelpVersionAndBadOptionsOpenNoWindow) {
  const struct {
    const char* Why;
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
  };
  for (const auto& row : rows) {
    std::ostringstream out, err;
    const TStartDecision decision = DecideStart(row.Arguments, out, err);
    EXPECT_EQ(decision.OpenWindow, row.OpenWindow) << row.Why;
    EXPECT_EQ(decision.ExitStatus, row.Status) << row.Why;
    EXPECT_TRUE(out.str().starts_with(row.OutStart)) << row.Why << ": " << out.str();
    EXPECT_TRUE(err.str().starts_with(row.ErrStart)) << row.Why << ": " << err.str();
    if (row.OutStart[0] == '\0') {
      EXPECT_EQ(out.str(), "") << row.Why;
    }
    if (row.ErrStart[0] == '\0') {
      EXPECT_EQ(err.str(), "") << row.Why;
    }
  }
}

}  // namespace
}  // namespace adc::monitor
