// The mode table against adcreader's captions and the package's mode names, and the settings
// stored between runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "adcmonitor/Modes.h"
#include "adcmonitor/MonitorSettings.h"
#include "capture/ModeNames.h"

namespace adc::monitor {
namespace {

// Each caption starts as adcreader's window names the mode and adds what tells it apart: the
// two volt scales, and the unit of every mode.
TEST(ModeTable, HasDistinctCaptionsWithUnitsAndThePackagesNamesInTheEnumsOrder) {
  // The rows stand in the order ModeTable must return, since the loop compares the two by index.
  const struct {
    TConversionMode Mode;
    const char* Caption;
    const char* Name;
  } expected[] = {
      {cmRaw, "Nothing (count)", "raw"},
      {cmVolts1024, "V (1024 steps, 5 V)", "v1024"},
      {cmVolts1023, "V (1023 steps, 5.09 V)", "v1023"},
      {cmResistance, "RT (\u03a9)", "rt"},
      {cmTemperature, "C\" (\u00b0C)", "temp"},
  };
  const auto table = ModeTable();
  // An assertion that ends the test: with another count the loop would read past the end of
  // expected.
  ASSERT_EQ(table.size(), std::size(expected));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].Mode, expected[i].Mode) << i;
    EXPECT_EQ(table[i].Caption, expected[i].Caption) << i;
    EXPECT_EQ(table[i].Name, expected[i].Name) << i;
    EXPECT_NE(table[i].Caption.find(table[i].Unit), std::string_view::npos) << i;
    EXPECT_EQ(capture::ModeFromName(table[i].Name), table[i].Mode) << i;
    // Compares addresses, not contents, so ModeEntry must return a reference into the storage that
    // ModeTable's result refers to; an equal copy fails.
    EXPECT_EQ(&ModeEntry(table[i].Mode), &table[i]) << i;
  }
  // The two "V" must be told apart by a screen reader.
  EXPECT_NE(table[1].Description, table[2].Description);
  EXPECT_EQ(ModeNameList(), "raw|v1024|v1023|rt|temp");
  EXPECT_FALSE(capture::ModeFromName("RAW"));
}

class SettingsTest : public ::testing::Test {
 protected:
  // Each call opens the same file. The fixture, and with it the directory, is new for each test,
  // so a test starts with nothing stored.
  QSettings Store() { return QSettings(dir_.filePath("m.conf"), QSettings::IniFormat); }
  QTemporaryDir dir_;
};

TEST_F(SettingsTest, WhatIsSavedIsLoaded) {
  TMonitorSettings saved;
  saved.Port = QStringLiteral("/tmp/ttyADC");
  saved.Speed = QStringLiteral("115200");
  saved.Framing = QStringLiteral("7E1");
  saved.Mode = cmResistance;
  saved.Span = psTenMinutes;
  // The length is 2 control bytes plus the 8 letters of "geometry". As g is no hex digit, \x02
  // ends before it.
  saved.Geometry = QByteArray("\x01\x02geometry", 10);
  {
    // The block ends this store before the next one opens: QSettings writes pending changes when
    // it is destroyed.
    QSettings store = Store();
    SaveMonitorSettings(store, saved);
  }
  QSettings store = Store();
  const TMonitorSettings loaded = LoadMonitorSettings(store);
  EXPECT_EQ(loaded.Port, saved.Port);
  EXPECT_EQ(loaded.Speed, saved.Speed);
  EXPECT_EQ(loaded.Framing, saved.Framing);
  EXPECT_EQ(loaded.Mode, saved.Mode);
  EXPECT_EQ(loaded.Span, saved.Span);
  EXPECT_EQ(loaded.Geometry, saved.Geometry);
}

TEST_F(SettingsTest, UnknownValuesGiveTheDefaults) {
  {
    QSettings store = Store();
    // Neither this name nor the span below is one the loader knows. Speed, framing and geometry
    // are not stored at all, so this test covers missing keys as well as unknown values.
    store.setValue("mode", "volts");
    store.setValue("span", "1h");
  }
  QSettings store = Store();
  const TMonitorSettings loaded = LoadMonitorSettings(store);
  const TMonitorSettings defaults;
  EXPECT_EQ(loaded.Mode, defaults.Mode);
  EXPECT_EQ(loaded.Span, defaults.Span);
  EXPECT_EQ(loaded.Speed, QStringLiteral("9600"));
  EXPECT_EQ(loaded.Framing, QStringLiteral("8N1"));
  EXPECT_TRUE(loaded.Geometry.isEmpty());
}

TEST(PlotSpan, CaptionsAndLengthsInOrder) {
  EXPECT_EQ(PlotSpanCaption(psTenSeconds), QStringLiteral("10 s"));
  EXPECT_EQ(PlotSpanMilliseconds(psTenSeconds), 10000);
  EXPECT_EQ(PlotSpanMilliseconds(psOneMinute), 60000);
  // 10 minutes * 60 * 1000 = 600000. psAll below has no length to give and returns 0, which a
  // caller must not take for a width.
  EXPECT_EQ(PlotSpanMilliseconds(psTenMinutes), 600000);
  EXPECT_EQ(PlotSpanMilliseconds(psAll), 0);
}

}  // namespace
}  // namespace adc::monitor
