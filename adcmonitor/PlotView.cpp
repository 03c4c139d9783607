#include "adcmonitor/PlotView.h"

#include <QDateTime>
#include <QLegendMarker>
#include <QPainter>
#include <QSvgGenerator>
#include <algorithm>
#include <cmath>
#include <limits>

namespace adc::monitor {

namespace {

// Distinct colours for the channels, in the order they were first seen.
QColor ChannelColour(std::size_t channel) {
  static const QColor colours[] = {
      QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
      QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
      QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf),
  };
  return colours[channel % std::size(colours)];
}

// The channel's name in the legend.
QString ChannelName(const TChannelReadout& readout) {
  if (readout.Channel.empty()) return QStringLiteral("no channel");
  return QStringLiteral("channel ") +
         QString::fromUtf8(readout.Channel.data(), static_cast<qsizetype>(readout.Channel.size()));
}

}  // namespace

TPlotView::TPlotView(QWidget* parent)
    // The chart given at construction: one set later would leave the view's own default chart
    // behind, released and never deleted.
    : QChartView(new QChart, parent),
      chart_(chart()),
      xAxis_(new QDateTimeAxis(chart_)),
      yAxis_(new QValueAxis(chart_)) {
  setRenderHint(QPainter::Antialiasing, false);
  chart_->legend()->setAlignment(Qt::AlignRight);
  chart_->setMargins(QMargins(4, 4, 4, 4));
  xAxis_->setFormat(QStringLiteral("HH:mm:ss"));
  xAxis_->setTitleText(QStringLiteral("time"));
  xAxis_->setTickCount(6);
  chart_->addAxis(xAxis_, Qt::AlignBottom);
  chart_->addAxis(yAxis_, Qt::AlignLeft);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  xAxis_->setRange(QDateTime::fromMSecsSinceEpoch(now - 60000),
                   QDateTime::fromMSecsSinceEpoch(now));
  yAxis_->setRange(0, 1);
}

void TPlotView::SetUnit(const QString& unit) {
  yAxis_->setTitleText(unit);
}

QLineSeries* TPlotView::Piece(std::size_t channel, std::size_t piece, const QString& name) {
  if (channel >= channels_.size()) channels_.resize(channel + 1);
  TChannelLines& lines = channels_[channel];
  while (lines.Pieces.size() <= piece) {
    auto* series = new QLineSeries(chart_);
    // A cosmetic pen of one pixel: drawn without the stroker that a wider pen needs.
    QPen pen(ChannelColour(channel), 0);
    pen.setCosmetic(true);
    series->setPen(pen);
    chart_->addSeries(series);
    series->attachAxis(xAxis_);
    series->attachAxis(yAxis_);
    // One legend entry per channel: the first piece's.
    const bool first = lines.Pieces.empty();
    for (QLegendMarker* marker : chart_->legend()->markers(series)) marker->setVisible(first);
    lines.Pieces.push_back(series);
  }
  if (lines.Name != name) {
    lines.Name = name;
    lines.Pieces.front()->setName(name);
  }
  return lines.Pieces[piece];
}

void TPlotView::Redraw(const TMonitorCore& core, double end, double spanMs, const TYRange& yRange) {
  double from = end - spanMs;
  if (spanMs <= 0) {
    from = end;
    for (std::size_t c = 0; c < core.Readouts().size(); ++c) {
      const auto xs = core.TraceOf(c).Xs();
      if (!xs.empty()) from = std::min(from, xs.front());
    }
    if (from >= end) from = end - 1000;
  }
  const int columns = std::max(1, static_cast<int>(chart_->plotArea().width()));
  const TPlotWindow window{from, end, columns};
  msPerColumn_ = (end - from) / columns;

  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  std::size_t channel = 0;
  for (; channel < core.Readouts().size(); ++channel) {
    const TTrace& trace = core.TraceOf(channel);
    const QString name = ChannelName(core.Readouts()[channel]);
    const auto xs = trace.Xs();
    const auto ys = trace.Ys();
    const auto starts = trace.PieceStarts();
    const TIndexRange visible = VisibleRange(xs, from, end);
    std::size_t drawn = 0;  // pieces given points
    for (std::size_t p = 0; p < starts.size(); ++p) {
      const std::size_t pieceEnd = p + 1 < starts.size() ? starts[p + 1] : xs.size();
      const TIndexRange range{std::max(starts[p], visible.First), std::min(pieceEnd, visible.Last)};
      if (range.First >= range.Last) continue;
      kept_.clear();
      AppendMinMaxPerColumn(xs, ys, range, window, kept_);
      points_.clear();
      points_.reserve(static_cast<qsizetype>(kept_.size()));
      for (const TPlotPoint& point : kept_) {
        points_.append(QPointF(point.X, point.Y));
        if (point.X >= from && point.X <= end) {
          low = std::min(low, point.Y);
          high = std::max(high, point.Y);
        }
      }
      Piece(channel, drawn++, name)->replace(points_);
    }
    if (drawn == 0) Piece(channel, drawn++, name)->clear();
    for (std::size_t p = drawn; p < channels_[channel].Pieces.size(); ++p) {
      if (channels_[channel].Pieces[p]->count() > 0) channels_[channel].Pieces[p]->clear();
    }
  }
  // Channels that are gone (the plot was cleared): their lines stay, empty and unnamed.
  for (; channel < channels_.size(); ++channel) {
    for (QLineSeries* series : channels_[channel].Pieces) series->clear();
  }

  xAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(from))),
                   QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::ceil(end))));
  if (!yRange.Automatic) {
    yAxis_->setRange(yRange.Low, yRange.High);
  } else if (low <= high) {
    const double margin = low == high ? std::max(std::abs(low) * 0.05, 0.5) : (high - low) * 0.05;
    yAxis_->setRange(low - margin, high + margin);
    yAxis_->applyNiceNumbers();
  }
}

qsizetype TPlotView::DrawnPointCount() const {
  qsizetype count = 0;
  for (const TChannelLines& lines : channels_) {
    for (const QLineSeries* series : lines.Pieces) count += series->count();
  }
  return count;
}

std::vector<const QLineSeries*> TPlotView::LinesOf(std::size_t channel) const {
  std::vector<const QLineSeries*> lines;
  if (channel >= channels_.size()) return lines;
  for (const QLineSeries* series : channels_[channel].Pieces) {
    if (series->count() > 0) lines.push_back(series);
  }
  return lines;
}

bool TPlotView::SavePng(const QString& path) {
  return grab().save(path, "PNG");
}

bool TPlotView::SaveSvg(const QString& path) {
  QSvgGenerator generator;
  generator.setFileName(path);
  generator.setSize(size());
  generator.setViewBox(rect());
  generator.setTitle(QStringLiteral("adcmonitor plot"));
  QPainter painter;
  if (!painter.begin(&generator)) return false;
  render(&painter);
  return painter.end();
}

}  // namespace adc::monitor
