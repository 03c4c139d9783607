// TPlotView: the plot, one line per channel of the plotted value against wall-clock time, with
// a legend, a cursor readout and statistics over the visible span. It draws only what the
// pixels show (AppendMinMaxPerColumn over the visible span), and only when Redraw is called,
// which the window does on a timer; a zoom or a pan redraws at once.
//
// A frame costs what its new pixels cost. The traces, the grid and the time axis's ticks and
// labels are drawn into an image of the axis rectangle (with the strip of time labels below
// it) whose pixel columns stand for fixed stretches of time; while the live view scrolls, the
// image moves by the columns that time moved on and only those (and the last one before them,
// which was still filling) are drawn. QCustomPlot draws the rest (the value axis, the legend,
// the axis titles) and draws again only when that changes: a new value range, a channel shown
// or hidden, a new size. An SVG export has QCustomPlot draw everything.
//
// By mouse: the wheel zooms the time axis around the pointer (with Ctrl the value axis), a drag
// pans, a drag with Shift or the right button zooms to the box it spans, a double click returns
// to the live view, a click sets the markers A and B in turn. By keyboard: + and − zoom the time
// axis (with Ctrl the value axis), the arrows pan, Shift with Left or Right moves the cursor, M
// sets a marker at the cursor, Escape removes the markers, Home returns to the live view. A
// click on a legend entry shows or hides its channel.
#pragma once

#include <QImage>
#include <QLabel>
#include <QRubberBand>
#include <QTableWidget>
#include <QWidget>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "adcmonitor/Decimation.h"
#include "adcmonitor/MonitorCore.h"

class QCustomPlot;
class QScrollArea;
class QCPAxisRect;
class QCPRange;
class QCPGraph;
class QCPItemStraightLine;

namespace adc::monitor {

struct TYRange {
  bool Automatic = true;
  double Low = 0;  // used when not Automatic
  double High = 1;
};

class TPlotView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMinimumCanvasHeight = 220;  // the drawing area, however tall the rest
  static constexpr int kStatsRowsShown = 4;         // of the statistics table, which scrolls
  static constexpr int kCursorLinesShown = 4;       // of the cursor readout, which scrolls

  explicit TPlotView(QWidget* parent = nullptr);

  // Shows the traces of `core` over the span of `spanMs` milliseconds that ends at `end` (ms
  // since the epoch); a span of 0 shows everything from the first point on (over SpanHolding's
  // round span, which the points grow into). While the user has
  // zoomed or panned away from the live view, the time span (and a zoomed value range) is the
  // user's, and `end` and `spanMs` only tell where the live view would be.
  // The statistics and the cursor readout follow at most kTextRefreshMs apart, or at once when
  // `textsNow`.
  void Redraw(const TMonitorCore& core, double end, double spanMs, const TYRange& yRange,
              bool textsNow = true);
  // Whether a Redraw with this end would show what the last one showed: new points land in the
  // last column until the span has moved into the next column (or, zoomed or panned away from
  // the live view, beyond its end), and nothing changed the plot's size or view since.
  bool ShowsAlready(double end) const;
  // The unit of the values: the value axis's title, and in each legend entry.
  void SetUnit(const QString& unit);

  // The live view: the span follows the newest readings (false after a zoom or a pan).
  bool Following() const { return following_; }
  void ReturnToLive();
  // The time span [first, second] shown, in ms since the epoch.
  std::pair<double, double> TimeSpan() const { return {from_, to_}; }
  std::pair<double, double> ValueSpan() const;

  // The channels (their texts, as the core has them) drawn neither as a line nor in the
  // readout or the statistics.
  QStringList HiddenChannels() const { return hidden_; }
  void SetHiddenChannels(const QStringList& channels);

  // The cursor readout and the markers, as the label below the plot shows them.
  QString CursorText() const;
  void SetCursor(double x);                            // at time x (ms since the epoch)
  void SetMarker(int which, std::optional<double> x);  // 0 for A, 1 for B

  // For tests and benchmarks: the points given to the lines at the last Redraw, all of them or
  // channel's; the pieces of channel's line drawn; the legend's texts, in its order.
  qsizetype DrawnPointCount() const;
  qsizetype PointsOf(std::size_t channel) const;
  std::size_t PiecesOf(std::size_t channel) const;
  QStringList LegendTexts() const;
  // The drawing area: the axes, the lines and the legend, as exported.
  QCustomPlot* Canvas() const { return canvas_; }
  QTableWidget* Statistics() const { return stats_; }

  bool SavePng(const QString& path);
  bool SaveSvg(const QString& path);

 signals:
  void FollowingChanged(bool following);
  void HiddenChannelsChanged(const QStringList& channels);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TChannelLine {
    QString Key;  // the core's channel text
    QCPGraph* Graph = nullptr;
    qsizetype Points = 0;
    std::size_t Pieces = 0;
  };
  // Per pixel column of the image, of one channel's kept points in it.
  struct TColumnStats {
    double Low = 0;
    double High = 0;
    int Count = 0;  // 0, 1 or 2
  };
  // What the image was last drawn from, per channel: a trace that lost points or changed its
  // first one (a clear, a replay, the oldest points dropped) cannot be scrolled.
  struct TDrawnTrace {
    std::size_t Size = 0;
    double First = 0;
  };
  QCPGraph* GraphOf(std::size_t channel, const QString& key);
  // Decimates [first, last] of the image's columns: their statistics, and the kept points
  // (with a NaN between pieces) of each shown channel in keptBy_.
  void DecimateColumns(int first, int last);
  std::pair<double, double> AutoValueRange() const;
  static bool Holds(const QCPRange& range, double low, double high);
  // Has the image and the time labels beside it painted on the screen.
  void ShowScrolled();
  // Moves the image left by `columns` (those on the left go, to be drawn again on the right).
  void ScrollImage(int columns);
  // Draws the columns [first, last] of the image from keptBy_; PaintStretch those that lie at
  // `offset` from their place in the image's ring.
  void PaintColumns(int first, int last);
  void PaintStretch(int first, int last, int offset);
  void PaintOver(QPainter& painter);
  // A time label as the image shows it, kept by its text.
  const QImage& LabelImage(const QString& text);
  int LabelTop() const;  // of the time labels, in the canvas
  // With the points of the visible span, the ticks and the grids: what an export draws.
  void SetGraphsDrawn(bool drawn);
  void OrderLegend();
  void UpdateStatistics();
  void UpdateCursorItems();
  void ShowCursorText();
  // Redraws with the last arguments, as a zoom or a pan needs.
  void Replot();
  void ZoomTime(double factor, double aroundX);
  void ZoomValue(double factor, double aroundY);
  void PanBy(double dx, double dy);  // in ms and in value units
  void ZoomTo(const QRect& pixels);
  void LeaveLive();
  void ToggleChannel(const QString& key);
  bool KeyPressed(QKeyEvent* event);
  double TimeAtPixel(double px) const;
  double ValueAtPixel(double py) const;

  class TCanvas;
  QCustomPlot* canvas_;    // a TCanvas, which paints the image over its own picture
  QCPAxisRect* axisRect_;  // the canvas's one, which it looks up with a list each time
  QLabel* cursorLabel_;
  QScrollArea* cursorArea_ = nullptr;  // holds cursorLabel_
  QTableWidget* stats_;
  QRubberBand* band_;
  std::vector<TChannelLine> channels_;
  QStringList hidden_;
  QString unit_;  // of the values, as the value axis and the legend say it

  // The arguments of the last Redraw.
  const TMonitorCore* core_ = nullptr;
  double end_ = 0;
  double spanMs_ = 0;
  TYRange yRange_;

  double from_ = 0;  // the time span shown
  double to_ = 1;
  double msPerColumn_ = 0;
  QSize drawnSize_;
  // The image: its column (ringStart_ + i) mod columns_ for [origin_ + i × msPerColumn_,
  // origin_ + (i + 1) × msPerColumn_), so that scrolling moves no pixel.
  QImage image_;
  int ringStart_ = 0;
  QRect imageRect_;  // in the canvas
  double origin_ = 0;
  int columns_ = 0;
  bool staticDirty_ = true;  // QCustomPlot must draw again: its parts changed
  double newestDrawn_ = 0;   // the latest time of any point at the last Redraw
  int labelPadding_ = -1;    // the time axis title's own, before the strip's room
  std::vector<std::vector<TColumnStats>> columnStats_;  // per channel, per column
  std::vector<std::vector<TPlotPoint>> keptBy_;         // per channel, reused
  std::vector<TDrawnTrace> drawnTraces_;
  std::map<QString, QImage> labelImages_;
  // The time labels inside the image's columns: the image's column of each, its text.
  std::vector<std::pair<int, QString>> timeLabels_;
  QVector<double> ticks_;  // of the time axis, at the last frame, and their labels
  QVector<QString> tickLabels_;
  // The column of each of ticks_ on the grid of columns from 0, also those outside the image.
  std::vector<int> tickColumns_;
  std::chrono::steady_clock::time_point textsShown_{};
  bool following_ = true;
  bool valueZoomed_ = false;
  double yLow_ = 0;  // when valueZoomed_
  double yHigh_ = 1;

  std::optional<double> cursorX_;
  std::optional<double> markers_[2];
  int nextMarker_ = 0;
  QCPItemStraightLine* cursorLine_ = nullptr;
  QCPItemStraightLine* markerLines_[2] = {};

  // The mouse: where a press began, and whether it drags, pans or spans a box.
  enum TDrag { dgNone, dgPress, dgPan, dgBox };
  TDrag drag_ = dgNone;
  QPoint pressAt_;
  QPoint lastAt_;
};

}  // namespace adc::monitor
