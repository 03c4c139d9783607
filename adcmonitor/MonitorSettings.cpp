/*
 * Keeps the monitor's settings in QSettings and defines the plot's time spans. Mode and span are
 * stored by name, not by enum number, so reordering an enum does not change what a stored file
 * means. Loading and saving must use the same keys.
 */
#include "adcmonitor/MonitorSettings.h"

#include "adcmonitor/Modes.h"
#include "capture/ModeNames.h"

namespace adc::monitor {

namespace {

struct TSpanEntry {
  const char* Caption;
  const char* Key;  // in the settings
  double Milliseconds;
};

// Indexed by TPlotSpan without a range check, so the rows must follow the enum's order:
// psTenMinutes is 2 and gives 600e3. Changing a Key orphans the values already stored under it.
constexpr TSpanEntry kSpans[kPlotSpanCount] = {
    {"10 s", "10s", 10e3},
    {"1 min", "1min", 60e3},
    {"10 min", "10min", 600e3},
    {"all", "all", 0},
};

}  // namespace

double PlotSpanMilliseconds(TPlotSpan span) {
  return kSpans[span].Milliseconds;
}

QString PlotSpanCaption(TPlotSpan span) {
  return QString::fromLatin1(kSpans[span].Caption);
}

TMonitorSettings LoadMonitorSettings(QSettings& store) {
  TMonitorSettings settings;
  settings.Port = store.value("port", settings.Port).toString();
  settings.Speed = store.value("speed", settings.Speed).toString();
  settings.Framing = store.value("framing", settings.Framing).toString();
  // Held in a variable because the string_view below points into its bytes.
  const QByteArray mode = store.value("mode").toString().toUtf8();
  if (const auto stored = capture::ModeFromName(
          std::string_view(mode.constData(), static_cast<std::size_t>(mode.size())))) {
    settings.Mode = *stored;
  }
  const QString span = store.value("span").toString();
  // A text that matches no Key leaves the default, psOneMinute.
  for (int i = 0; i < kPlotSpanCount; ++i) {
    if (span == QLatin1String(kSpans[i].Key)) settings.Span = static_cast<TPlotSpan>(i);
  }
  settings.HiddenChannels = store.value("hidden").toStringList();
  settings.Geometry = store.value("geometry").toByteArray();
  return settings;
}

void SaveMonitorSettings(QSettings& store, const TMonitorSettings& settings) {
  store.setValue("port", settings.Port);
  store.setValue("speed", settings.Speed);
  store.setValue("framing", settings.Framing);
  const std::string_view mode = ModeEntry(settings.Mode).Name;
  store.setValue("mode", QString::fromUtf8(mode.data(), static_cast<qsizetype>(mode.size())));
  store.setValue("span", QLatin1String(kSpans[settings.Span].Key));
  store.setValue("hidden", settings.HiddenChannels);
  store.setValue("geometry", settings.Geometry);
  // Written out now, not when the event loop or the destructor gets to it.
  store.sync();
}

}  // namespace adc::monitor
