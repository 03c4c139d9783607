// What adcmonitor remembers between runs, in QSettings (organisation "adcreader", application
// "adcmonitor": ~/.config/adcreader/adcmonitor.conf, or below XDG_CONFIG_HOME).
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "decoder/Conversion.h"

namespace adc::monitor {

// The visible time spans of the plot, in the order the span box lists them.
enum TPlotSpan : int { psTenSeconds, psOneMinute, psTenMinutes, psAll };
inline constexpr int kPlotSpanCount = 4;
// The span in milliseconds; 0 for psAll.
double PlotSpanMilliseconds(TPlotSpan span);
QString PlotSpanCaption(TPlotSpan span);

struct TMonitorSettings {
  QString Port;
  QString Speed = QStringLiteral("9600");
  QString Framing = QStringLiteral("8N1");
  TConversionMode Mode = cmRaw;
  TPlotSpan Span = psOneMinute;
  QStringList HiddenChannels;  // the channel texts the plot and the statistics leave out
  QByteArray Geometry;         // QWidget::saveGeometry, empty before the first run
};

// The stored settings; for a missing or unreadable value the default above.
TMonitorSettings LoadMonitorSettings(QSettings& store);
void SaveMonitorSettings(QSettings& store, const TMonitorSettings& settings);

}  // namespace adc::monitor
