// TPlotView: the plot, one line per channel of the plotted value against wall-clock time, with
// a legend. It draws only what the pixels show (AppendMinMaxPerColumn over the visible span),
// and only when Redraw is called, which the window does on a timer.
#pragma once

#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <vector>

#include "adcmonitor/Decimation.h"
#include "adcmonitor/MonitorCore.h"

namespace adc::monitor {

struct TYRange {
  bool Automatic = true;
  double Low = 0;  // used when not Automatic
  double High = 1;
};

class TPlotView : public QChartView {
  Q_OBJECT

 public:
  explicit TPlotView(QWidget* parent = nullptr);

  // Shows the traces of `core` over the span of `spanMs` milliseconds that ends at `end` (ms
  // since the epoch); a span of 0 shows everything from the first point on.
  void Redraw(const TMonitorCore& core, double end, double spanMs, const TYRange& yRange);
  void SetUnit(const QString& unit);

  // The time one pixel column stood for at the last Redraw.
  double MillisecondsPerColumn() const { return msPerColumn_; }

  // The number of points the lines hold after the last Redraw (for tests and benchmarks).
  qsizetype DrawnPointCount() const;
  // The lines drawn for channel `channel` (one per unbroken piece in view).
  std::vector<const QLineSeries*> LinesOf(std::size_t channel) const;

  bool SavePng(const QString& path);
  bool SaveSvg(const QString& path);

 private:
  struct TChannelLines {
    QString Name;
    std::vector<QLineSeries*> Pieces;
  };
  QLineSeries* Piece(std::size_t channel, std::size_t piece, const QString& name);

  QChart* chart_;
  QDateTimeAxis* xAxis_;
  QValueAxis* yAxis_;
  std::vector<TChannelLines> channels_;
  std::vector<TPlotPoint> kept_;  // reused between redraws
  QList<QPointF> points_;         // reused between redraws
  double msPerColumn_ = 0;
};

}  // namespace adc::monitor
