#include "adcmonitor/PlotView.h"

#include <qcustomplot.h>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <QSvgGenerator>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "adcmonitor/PlotMath.h"
#include "adcmonitor/ReadoutModel.h"

namespace adc::monitor {

namespace {

constexpr double kWheelZoom = 0.8;       // the span after one wheel step towards the user
constexpr double kKeyZoom = 0.5;         // after + (and 1 / kKeyZoom after −)
constexpr double kKeyPan = 0.1;          // of the span, per arrow key
constexpr double kKeyCursor = 0.01;      // of the span, per Shift+arrow
constexpr int kDragPixels = 4;           // a press that moves less is a click
constexpr double kAutoMargin = 0.05;     // of the values' range, above and below them
constexpr double kAutoFillBelow = 0.75;  // a scrolling automatic range shrinks below this fill
constexpr int kTextRefreshMs = 200;      // the statistics and the readout while the span scrolls
constexpr int kTickLength = 5;           // of both axes' ticks, outside the axis rectangle
constexpr int kSubTickLength = 2;
const QColor kGridColour(200, 200, 200);
constexpr int kGridDotPeriod = 3;  // a grid line's pixels: one drawn, two left, as a dotted pen
constexpr int kLabelReach = 60;    // how far a time label reaches beside its tick, at most

// Distinct colours for the channels, each channel's its own (its key, the channel field as the
// line gives it), whichever spoke first and whether live or replayed: channel N takes the
// (N-1)th colour, round the table from channel 9 on; a key that is no positive number (0, none,
// a text) takes one picked by its characters, the same in every run.
QColor ChannelColour(const QString& key) {
  static const QColor colours[] = {
      QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
      QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
      QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf),
  };
  constexpr std::size_t kCount = std::size(colours);
  bool number = false;
  const qulonglong channel = key.toULongLong(&number);
  if (number && channel > 0) return colours[(channel - 1) % kCount];
  std::size_t sum = 0;  // not qHash, which is seeded anew in every run
  for (const QChar c : key) sum = sum * 31 + c.unicode();
  return colours[sum % kCount];
}

QString ChannelName(const QString& key) {
  return key.isEmpty() ? QStringLiteral("no channel") : QStringLiteral("channel ") + key;
}

// Channels in the order of their numbers, then any others by their text.
bool ChannelBefore(const QString& a, const QString& b) {
  bool aNumber = false;
  bool bNumber = false;
  const qlonglong an = a.toLongLong(&aNumber);
  const qlonglong bn = b.toLongLong(&bNumber);
  if (aNumber != bNumber) return aNumber;
  if (aNumber && an != bn) return an < bn;
  return a < b;
}

QString TimeText(double ms) {
  return TimeOfDayText(TTime(std::chrono::milliseconds(std::llround(ms))));
}

QString NumberText(double value, const std::string& decimalChar) {
  QString text = QString::number(value, 'g', 10);
  if (decimalChar != ".") text.replace(QLatin1Char('.'), QString::fromStdString(decimalChar));
  return text;
}

enum TStatsColumn : int {
  scChannel,
  scMean,
  scDeviation,
  scLowest,
  scHighest,
  scCount,
  kStatsColumns
};

}  // namespace

// Has `paint` draw `area` in bands of at most kBandRows rows. Qt hands a fill or a copy of many
// more rows to the threads of a pool, whose hand-offs cost more than a frame's few pixels.
template <class TPaint>
void InBands(const QRect& area, TPaint paint) {
  constexpr int kBandRows = 64;
  for (int top = area.top(); top <= area.bottom(); top += kBandRows) {
    paint(QRect(area.left(), top, area.width(), std::min(kBandRows, area.bottom() + 1 - top)));
  }
}

// QCustomPlot's drawing area, with the plot's image painted over what QCustomPlot drew.
class TPlotView::TCanvas : public QCustomPlot {
 public:
  explicit TCanvas(TPlotView* view) : QCustomPlot(view), view_(view) {}
  // QCustomPlot's own picture of `area` (its paint buffers), over what `painter` drew there.
  void PaintBuffers(QPainter& painter, const QRect& area) {
    auto* plain = static_cast<QCPPainter*>(&painter);
    InBands(area, [&](const QRect& band) {
      painter.save();
      painter.setClipRect(band, Qt::IntersectClip);
      for (const auto& buffer : mPaintBuffers) buffer->draw(plain);
      painter.restore();
    });
  }

 protected:
  // As QCustomPlot's own, but its picture only where the image does not cover it.
  void paintEvent(QPaintEvent* event) override {
    QCPPainter painter(this);
    if (!painter.isActive()) return;
    for (const QRect& uncovered : event->region() - view_->imageRect_) {
      InBands(uncovered, [&](const QRect& band) {
        painter.save();
        painter.setClipRect(band);
        if (mBackgroundBrush.style() != Qt::NoBrush) painter.fillRect(band, mBackgroundBrush);
        drawBackground(&painter);
        for (const auto& buffer : mPaintBuffers) buffer->draw(&painter);
        painter.restore();
      });
    }
    view_->PaintOver(painter);
  }

 private:
  TPlotView* view_;
};

TPlotView::TPlotView(QWidget* parent)
    : QWidget(parent),
      canvas_(new TCanvas(this)),
      cursorLabel_(new QLabel(this)),
      stats_(new QTableWidget(0, kStatsColumns, this)),
      band_(new QRubberBand(QRubberBand::Rectangle, canvas_)) {
  axisRect_ = canvas_->axisRect();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(canvas_, 1);
  canvas_->setMinimumHeight(kMinimumCanvasHeight);
  // The cursor readout in an area of a few lines that scrolls: with eight channels and both
  // markers its text takes more, which would push it over the drawing area.
  cursorArea_ = new QScrollArea(this);
  cursorArea_->setWidget(cursorLabel_);
  cursorArea_->setWidgetResizable(true);
  cursorArea_->setFrameShape(QFrame::NoFrame);
  cursorArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  cursorArea_->setFixedHeight(kCursorLinesShown * cursorLabel_->fontMetrics().lineSpacing() + 1);
  layout->addWidget(cursorArea_);
  layout->addWidget(stats_);

  canvas_->setAccessibleName(QStringLiteral("Plot"));
  canvas_->setAccessibleDescription(QStringLiteral(
      "Wheel or + and - zoom the time axis, with Ctrl the value axis; drag or arrow keys pan; "
      "Shift-drag zooms to a box; Shift with Left or Right moves the cursor; M sets a marker, "
      "Escape removes them; double click or Home returns to the live view"));
  canvas_->setFocusPolicy(Qt::StrongFocus);
  // It paints every pixel: nothing to clear below it.
  canvas_->setAttribute(Qt::WA_OpaquePaintEvent);
  canvas_->setMouseTracking(true);
  canvas_->installEventFilter(this);
  setFocusProxy(canvas_);
  canvas_->setNotAntialiasedElements(QCP::aeAll);
  canvas_->setPlottingHint(QCP::phCacheLabels, true);
  // One paint buffer for every layer: the overlay's own buffer would be cleared and copied on
  // each frame for nothing.
  canvas_->layer(QStringLiteral("overlay"))->setMode(QCPLayer::lmLogical);

  auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
  ticker->setDateTimeFormat(QStringLiteral("HH:mm:ss"));
  ticker->setDateTimeSpec(Qt::LocalTime);
  ticker->setTickCount(6);
  canvas_->xAxis->setTicker(ticker);
  canvas_->xAxis->setLabel(QStringLiteral("time"));
  canvas_->yAxis->ticker()->setTickCount(6);
  // Ticks outside the axis rectangle, which the image covers.
  canvas_->yAxis->setTickLength(0, kTickLength);
  canvas_->yAxis->setSubTickLength(0, kSubTickLength);
  SetGraphsDrawn(false);
  canvas_->legend->setVisible(true);
  canvas_->legend->setBrush(QColor(255, 255, 255, 220));
  // Top left: the newest readings come in at the right.
  axisRect_->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
  canvas_->setSelectionRectMode(QCP::srmNone);
  canvas_->setInteractions({});
  canvas_->yAxis->setRange(0, 1);

  cursorLine_ = new QCPItemStraightLine(canvas_);
  cursorLine_->setPen(QPen(Qt::gray, 0, Qt::DashLine));
  for (int i = 0; i < 2; ++i) {
    markerLines_[i] = new QCPItemStraightLine(canvas_);
    markerLines_[i]->setPen(QPen(i == 0 ? Qt::black : Qt::darkMagenta, 0, Qt::DashDotLine));
  }
  for (QCPItemStraightLine* line : {cursorLine_, markerLines_[0], markerLines_[1]}) {
    line->setVisible(false);
    line->setSelectable(false);
  }

  cursorLabel_->setAccessibleName(QStringLiteral("Cursor readout"));
  cursorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  cursorLabel_->setWordWrap(true);
  cursorLabel_->setText(QStringLiteral("Point at the plot to read its values."));

  stats_->setAccessibleName(QStringLiteral("Statistics"));
  stats_->setAccessibleDescription(QStringLiteral("of each shown channel over the visible span"));
  stats_->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Mean"),
                                     QStringLiteral("Std. dev."), QStringLiteral("Min"),
                                     QStringLiteral("Max"), QStringLiteral("Count")});
  stats_->verticalHeader()->hide();
  // Rows of one line of text, so that eight leave the plot its space.
  stats_->verticalHeader()->setDefaultSectionSize(stats_->fontMetrics().height() + 4);
  stats_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  stats_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  stats_->setSelectionMode(QAbstractItemView::NoSelection);
  stats_->setTabKeyNavigation(false);
  // Neither the readout nor the table may widen the window: they take the plot's width.
  cursorArea_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  stats_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  stats_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  UpdateStatistics();
}

void TPlotView::SetUnit(const QString& unit) {
  canvas_->yAxis->setLabel(unit);
  unit_ = unit;
  OrderLegend();  // its entries say the unit too
  canvas_->replot();
}

QCPGraph* TPlotView::GraphOf(std::size_t channel, const QString& key) {
  while (channels_.size() <= channel) {
    auto* graph = canvas_->addGraph();
    graph->setAdaptiveSampling(false);  // the points are one column's lowest and highest already
    channels_.push_back({QStringLiteral("\n"), graph, 0, 0});  // a key no channel has
  }
  TChannelLine& line = channels_[channel];
  if (line.Key != key) {
    line.Key = key;
    // A cosmetic pen of one pixel: drawn without the stroker that a wider pen needs.
    QPen pen(ChannelColour(key), 0);
    pen.setCosmetic(true);
    line.Graph->setPen(pen);
    line.Graph->setName(ChannelName(key));
    OrderLegend();
  }
  return line.Graph;
}

void TPlotView::OrderLegend() {
  std::vector<const TChannelLine*> order;
  for (const TChannelLine& line : channels_) order.push_back(&line);
  std::stable_sort(order.begin(), order.end(), [](const TChannelLine* a, const TChannelLine* b) {
    return ChannelBefore(a->Key, b->Key);
  });
  canvas_->legend->clearItems();
  staticDirty_ = true;
  for (const TChannelLine* line : order) {
    if (line->Key == QStringLiteral("\n")) continue;
    line->Graph->addToLegend();
    auto* item = canvas_->legend->itemWithPlottable(line->Graph);
    const bool hidden = hidden_.contains(line->Key);
    item->setTextColor(hidden ? Qt::gray : Qt::black);
    // "channel 1 (V)", "channel 2 (V, hidden)".
    QStringList notes;
    if (!unit_.isEmpty()) notes.append(unit_);
    if (hidden) notes.append(QStringLiteral("hidden"));
    line->Graph->setName(
        ChannelName(line->Key) +
        (notes.isEmpty()
             ? QString()
             : QStringLiteral(" (") + notes.join(QStringLiteral(", ")) + QLatin1Char(')')));
  }
}

void TPlotView::Redraw(const TMonitorCore& core, double end, double spanMs, const TYRange& yRange,
                       bool textsNow) {
  core_ = &core;
  end_ = end;
  spanMs_ = spanMs;
  yRange_ = yRange;
  const auto& readouts = core.Readouts();
  // The live view's span: the given one, or one that holds everything from the first point.
  double span = spanMs;
  if (spanMs <= 0) {
    double first = end;
    for (std::size_t c = 0; c < readouts.size(); ++c) {
      const auto xs = core.TraceOf(c).Xs();
      if (!xs.empty()) first = std::min(first, xs.front());
    }
    span = SpanHolding(end - first);  // PlotMath.h
  }
  if (following_) {
    from_ = end - span;
    to_ = end;
  }
  for (std::size_t c = 0; c < readouts.size(); ++c) {
    GraphOf(c, QString::fromStdString(readouts[c].Channel));
  }
  // Channels that are gone (the plot was cleared): their lines go too.
  if (readouts.size() < channels_.size()) {
    for (std::size_t c = readouts.size(); c < channels_.size(); ++c)
      canvas_->removeGraph(channels_[c].Graph);
    channels_.resize(readouts.size());
    OrderLegend();
  }
  // The image scrolls only over traces that were appended to since it was drawn.
  bool appended = drawnTraces_.size() == readouts.size();
  for (std::size_t c = 0; appended && c < readouts.size(); ++c) {
    const auto xs = core.TraceOf(c).Xs();
    const TDrawnTrace& drawn = drawnTraces_[c];
    appended = xs.size() >= drawn.Size && (drawn.Size == 0 || xs.front() == drawn.First);
  }
  // The columns are the axis rectangle's, which the plot lays out as it draws: after a change
  // of size the first pass decimates for the old width, a second for the new.
  for (int pass = 0; pass < 2; ++pass) {
    const int columns = std::max(1, axisRect_->width());
    const double msPerColumn = (following_ ? span : to_ - from_) / columns;
    double origin = from_;
    long shift = -1;
    if (following_) {
      // Columns on a grid of whole columns since the epoch: the next frame's are the same
      // columns, moved by as many as time moved on.
      origin = (std::floor(to_ / msPerColumn) - columns + 1) * msPerColumn;
      if (appended && !staticDirty_ && !image_.isNull() && columns == columns_ &&
          msPerColumn == msPerColumn_ && canvas_->size() == drawnSize_) {
        shift = std::lround((origin - origin_) / msPerColumn);
      }
    }
    bool full = shift < 0 || shift >= columns;
    // The last column drawn was still filling, and the line into the next one leaves it.
    int first = full ? 0 : std::max(0, columns - 2 - static_cast<int>(shift));
    columnStats_.resize(readouts.size());
    for (auto& stats : columnStats_) {
      if (full || stats.size() != static_cast<std::size_t>(columns)) {
        stats.assign(static_cast<std::size_t>(columns), {});
      } else {
        std::move(stats.begin() + shift, stats.end(), stats.begin());
      }
    }
    origin_ = origin;
    msPerColumn_ = msPerColumn;
    columns_ = columns;
    DecimateColumns(first, columns - 1);

    QCPRange values = canvas_->yAxis->range();
    if (valueZoomed_) {
      values = {yLow_, yHigh_};
    } else if (!yRange.Automatic) {
      values = {yRange.Low, yRange.High};
    } else if (const auto [low, high] = AutoValueRange();
               low <= high && !(!full && Holds(values, low, high))) {
      const double margin =
          low == high ? std::max(std::abs(low) * kAutoMargin, 0.5) : (high - low) * kAutoMargin;
      values = {low - margin, high + margin};
    }
    if (values != canvas_->yAxis->range()) {
      // Every column moves: all of them again, and the value axis's labels.
      canvas_->yAxis->setRange(values);
      staticDirty_ = true;
      if (!full) {
        full = true;
        first = 0;
        DecimateColumns(0, columns - 1);
      }
    }
    canvas_->xAxis->setRange(origin / 1000, (origin + columns * msPerColumn) / 1000);
    UpdateCursorItems();
    if (full || staticDirty_) {
      staticDirty_ = false;
      canvas_->replot(QCustomPlot::rpQueuedRefresh);
      if (axisRect_->width() != columns) {
        staticDirty_ = true;
        continue;
      }
    }
    if (!full) ScrollImage(static_cast<int>(shift));
    PaintColumns(first, columns - 1);
    if (!full) ShowScrolled();
    break;
  }
  drawnSize_ = canvas_->size();
  drawnTraces_.resize(readouts.size());
  newestDrawn_ = 0;
  const double from = origin_;
  const double to = origin_ + columns_ * msPerColumn_;
  for (std::size_t c = 0; c < readouts.size(); ++c) {
    const TTrace& trace = core.TraceOf(c);
    const auto xs = trace.Xs();
    drawnTraces_[c] = {xs.size(), xs.empty() ? 0 : xs.front()};
    if (!xs.empty()) newestDrawn_ = std::max(newestDrawn_, xs.back());
    TChannelLine& line = channels_[c];
    line.Points = 0;
    line.Pieces = 0;
    if (hidden_.contains(line.Key)) continue;
    for (const TColumnStats& stats : columnStats_[c]) line.Points += stats.Count;
    const TIndexRange visible = VisibleRange(xs, from, to);
    const auto starts = trace.PieceStarts();
    for (std::size_t p = 0; p < starts.size(); ++p) {
      const std::size_t pieceEnd = p + 1 < starts.size() ? starts[p + 1] : xs.size();
      line.Pieces += std::max(starts[p], visible.First) < std::min(pieceEnd, visible.Last);
    }
  }
  // The texts are read by a person: a few times a second is enough while the span scrolls,
  // and each new text costs its table or label a layout.
  const auto now = std::chrono::steady_clock::now();
  if (textsNow || now - textsShown_ >= std::chrono::milliseconds(kTextRefreshMs)) {
    textsShown_ = now;
    UpdateStatistics();
    ShowCursorText();
  }
}

void TPlotView::DecimateColumns(int first, int last) {
  const auto& readouts = core_->Readouts();
  // From the column before the first, whose kept points the line into the first one comes
  // from, as when all are drawn (the image's column -1 for the first).
  const double from = origin_ + (first - 1) * msPerColumn_;
  const double to = origin_ + (last + 1) * msPerColumn_;
  // The columns counted over the whole image and that one, so that a point falls in the same
  // column whichever columns are drawn.
  const TPlotWindow window{origin_ - msPerColumn_, origin_ + columns_ * msPerColumn_, columns_ + 1,
                           following_ ? msPerColumn_ : 0};
  keptBy_.resize(readouts.size());
  for (std::size_t c = 0; c < readouts.size(); ++c) {
    std::vector<TPlotPoint>& kept = keptBy_[c];
    kept.clear();
    std::vector<TColumnStats>& stats = columnStats_[c];
    std::fill(stats.begin() + first, stats.begin() + last + 1, TColumnStats{});
    if (hidden_.contains(channels_[c].Key)) continue;
    const TTrace& trace = core_->TraceOf(c);
    const auto xs = trace.Xs();
    const auto ys = trace.Ys();
    const auto starts = trace.PieceStarts();
    const TIndexRange visible = VisibleRange(xs, from, to);
    for (std::size_t p = 0; p < starts.size(); ++p) {
      const std::size_t pieceEnd = p + 1 < starts.size() ? starts[p + 1] : xs.size();
      const TIndexRange range{std::max(starts[p], visible.First), std::min(pieceEnd, visible.Last)};
      if (range.First >= range.Last) continue;
      // A value that is no number breaks the line between two pieces.
      constexpr double kBreak = std::numeric_limits<double>::quiet_NaN();
      if (!kept.empty()) kept.push_back({kBreak, kBreak});
      const std::size_t before = kept.size();
      AppendMinMaxPerColumn(xs, ys, range, window, kept);
      for (std::size_t i = before; i < kept.size(); ++i) {
        const TPlotPoint& point = kept[i];
        if (point.X < window.From || point.X > window.To) continue;  // a widening point
        const long at = ColumnOf(point.X, window) - 1;
        if (at < first || at > last) continue;  // one before the columns, which the line joins
        TColumnStats& column = stats[static_cast<std::size_t>(at)];
        column.Low = column.Count == 0 ? point.Y : std::min(column.Low, point.Y);
        column.High = column.Count == 0 ? point.Y : std::max(column.High, point.Y);
        ++column.Count;
      }
    }
  }
}

// While the view scrolls, an automatic value range that still holds the values stays: each new
// range draws everything again, and a wave moving through the span would change it with every
// new highest or lowest value. It shrinks once the values fill less than kAutoFillBelow of it.
bool TPlotView::Holds(const QCPRange& range, double low, double high) {
  return low >= range.lower && high <= range.upper && high - low >= kAutoFillBelow * range.size();
}

std::pair<double, double> TPlotView::AutoValueRange() const {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const auto& stats : columnStats_) {
    for (const TColumnStats& column : stats) {
      if (column.Count == 0) continue;
      low = std::min(low, column.Low);
      high = std::max(high, column.High);
    }
  }
  return {low, high};
}

namespace {

// The strip of time labels below the axis rectangle: ticks, a gap and a line of text.
int TimeStripHeight(const QCPAxis* axis) {
  return kTickLength + axis->tickLabelPadding() + QFontMetrics(axis->tickLabelFont()).height();
}

}  // namespace

void TPlotView::ShowScrolled() {
  // With the time labels, which reach beside the image: a narrow band.
  QRegion area(imageRect_);
  area += QRect(imageRect_.left() - kLabelReach, LabelTop(), imageRect_.width() + 2 * kLabelReach,
                imageRect_.bottom() + 1 - LabelTop());
  canvas_->update(area);
}

void TPlotView::ScrollImage(int columns) {
  ringStart_ = (ringStart_ + columns) % columns_;
}

void TPlotView::PaintColumns(int first, int last) {
  const QRect rect = axisRect_->rect();
  QCPAxis* const time = canvas_->xAxis;
  imageRect_ = QRect(rect.left(), rect.top(), columns_, rect.height() + TimeStripHeight(time));
  if (imageRect_.isEmpty()) {  // not laid out yet
    image_ = QImage();
    return;
  }
  if (image_.size() != imageRect_.size()) {
    image_ = QImage(imageRect_.size(), QImage::Format_RGB32);
    ringStart_ = 0;
    first = 0;
  }
  // The time ticks of the whole span, with their labels' texts only when the ticks changed: a
  // time's text costs a date's formatting.
  const QCPRange span(origin_ / 1000, (origin_ + columns_ * msPerColumn_) / 1000);
  QVector<double> ticks;
  time->ticker()->generate(span, canvas_->locale(), QLatin1Char('g'), time->numberPrecision(),
                           ticks, nullptr, nullptr);
  if (ticks != ticks_) {
    time->ticker()->generate(span, canvas_->locale(), QLatin1Char('g'), time->numberPrecision(),
                             ticks_, nullptr, &tickLabels_);
  }
  tickColumns_.clear();
  timeLabels_.clear();
  for (qsizetype i = 0; i < ticks_.size(); ++i) {
    // Counted on the grid of columns from 0, as the points are: the same column in every frame.
    const int column = static_cast<int>(std::lround(ticks_[i] * 1000 / msPerColumn_) -
                                        std::lround(origin_ / msPerColumn_));
    tickColumns_.push_back(column);
    // The labels go with their ticks, also into the margins beside the image: PaintOver draws
    // them on each frame.
    if (column >= 0 && column < columns_) timeLabels_.emplace_back(column, tickLabels_[i]);
  }
  // The columns [first, last] in the ring of the image's columns: in at most two stretches.
  const int wrap = columns_ - ringStart_;  // the column on the image's first one
  if (first < wrap) PaintStretch(first, std::min(last, wrap - 1), ringStart_);
  if (last >= wrap) PaintStretch(std::max(first, wrap), last, ringStart_ - columns_);
}

void TPlotView::PaintStretch(int first, int last, int offset) {
  const QRect rect = axisRect_->rect();
  QCPAxis* const time = canvas_->xAxis;
  QCPAxis* const value = canvas_->yAxis;
  const int plotRows = rect.height();
  // The background and the dotted grid lines, pixel by pixel: a dot of a line falls on every
  // kGridDotPeriod-th column or row, counted from the epoch's, whichever frame draws it.
  const auto columnNumber = static_cast<long long>(std::llround(origin_ / msPerColumn_));
  for (int row = 0; row < image_.height(); ++row) {
    auto* pixels = reinterpret_cast<QRgb*>(image_.scanLine(row)) + offset;
    std::fill(pixels + first, pixels + last + 1, QColor(Qt::white).rgb());
  }
  for (const double tick : value->tickVector()) {
    const int row = static_cast<int>(std::lround(value->coordToPixel(tick))) - rect.top();
    if (row < 0 || row >= plotRows) continue;
    auto* pixels = reinterpret_cast<QRgb*>(image_.scanLine(row)) + offset;
    for (int column = first; column <= last; ++column) {
      if ((columnNumber + column) % kGridDotPeriod == 0) pixels[column] = kGridColour.rgb();
    }
  }
  for (const int column : tickColumns_) {
    if (column < first || column > last) continue;
    for (int row = 0; row < plotRows; row += kGridDotPeriod) {
      reinterpret_cast<QRgb*>(image_.scanLine(row))[column + offset] = kGridColour.rgb();
    }
  }

  QPainter painter(&image_);
  painter.translate(offset, 0);
  painter.setClipRect(QRect(first, 0, last - first + 1, image_.height()));
  painter.setPen(time->basePen());
  painter.drawLine(first, plotRows - 1, last, plotRows - 1);
  painter.setPen(time->tickPen());
  for (const int column : tickColumns_) {
    if (column >= first && column <= last) {
      painter.drawLine(column, plotRows - 1, column, plotRows - 1 + kTickLength);
    }
  }

  // The traces, in the order of their channels, inside the axis rectangle.
  painter.setClipRect(QRect(first, 0, last - first + 1, plotRows));
  QVector<QPointF> polyline;
  const double top = rect.top();
  for (std::size_t c = 0; c < keptBy_.size() && c < channels_.size(); ++c) {
    painter.setPen(channels_[c].Graph->pen());
    polyline.clear();
    auto stroke = [&] {
      if (polyline.size() > 1) painter.drawPolyline(polyline.data(), int(polyline.size()));
      if (polyline.size() == 1) painter.drawPoint(polyline.front());
      polyline.clear();
    };
    for (const TPlotPoint& point : keptBy_[c]) {
      if (std::isnan(point.X)) {
        stroke();
        continue;
      }
      polyline.append({(point.X - origin_) / msPerColumn_, value->coordToPixel(point.Y) - top});
    }
    stroke();
  }
}

int TPlotView::LabelTop() const {
  return axisRect_->rect().bottom() + kTickLength + canvas_->xAxis->tickLabelPadding();
}

const QImage& TPlotView::LabelImage(const QString& text) {
  if (const auto found = labelImages_.find(text); found != labelImages_.end()) {
    return found->second;
  }
  // The few labels of the span and those coming next are enough to keep.
  if (labelImages_.size() > 64) labelImages_.clear();
  const QFont font = canvas_->xAxis->tickLabelFont();
  const QFontMetrics metrics(font);
  QImage image(metrics.horizontalAdvance(text) + 2, metrics.height(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(canvas_->xAxis->tickLabelColor());
  painter.drawText(image.rect(), Qt::AlignHCenter | Qt::AlignTop, text);
  painter.end();
  return labelImages_.emplace(text, std::move(image)).first->second;
}

void TPlotView::PaintOver(QPainter& painter) {
  if (image_.isNull()) return;
  // The ring of columns from its start: two pieces.
  const int wrap = columns_ - ringStart_;
  InBands(image_.rect(), [&](const QRect& band) {
    painter.drawImage(imageRect_.topLeft() + band.topLeft(), image_,
                      QRect(ringStart_, band.top(), wrap, band.height()));
    if (ringStart_ > 0) {
      painter.drawImage(imageRect_.topLeft() + QPoint(wrap, band.top()), image_,
                        QRect(0, band.top(), ringStart_, band.height()));
    }
  });
  auto* canvas = static_cast<TCanvas*>(canvas_);
  const QRect rect = axisRect_->rect();
  // The value axis's line, on the image's first column, and the legend, over the traces.
  canvas->PaintBuffers(painter, QRect(rect.left(), rect.top(), 1, rect.height()));
  for (const auto& [column, text] : timeLabels_) {
    const QImage& label = LabelImage(text);
    painter.drawImage(rect.left() + column - label.width() / 2, LabelTop(), label);
  }
  // With the legend's frame, which lies on its rectangle's right and bottom edges.
  if (canvas_->legend->visible()) {
    canvas->PaintBuffers(painter, canvas_->legend->outerRect().adjusted(0, 0, 1, 1));
  }
  for (const QCPItemStraightLine* line : {cursorLine_, markerLines_[0], markerLines_[1]}) {
    if (!line->visible()) continue;
    const double x = canvas_->xAxis->coordToPixel(line->point1->coords().x());
    painter.setPen(line->pen());
    painter.drawLine(QLineF(x, rect.top(), x, rect.bottom()));
  }
}

void TPlotView::SetGraphsDrawn(bool drawn) {
  QCPAxis* const time = canvas_->xAxis;
  if (labelPadding_ < 0) labelPadding_ = time->labelPadding();
  time->setTickLabels(drawn);
  time->setTickLength(0, drawn ? kTickLength : 0);
  time->setSubTickLength(0, drawn ? kSubTickLength : 0);
  time->grid()->setVisible(drawn);
  canvas_->yAxis->grid()->setVisible(drawn);
  // Room for the image's strip of time labels where QCustomPlot's own would be.
  time->setLabelPadding(labelPadding_ + (drawn ? 0 : TimeStripHeight(time)));
  if (drawn && core_ != nullptr) DecimateColumns(0, columns_ - 1);
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    QVector<QCPGraphData> points;
    if (drawn && c < keptBy_.size()) {
      const auto& kept = keptBy_[c];
      for (std::size_t i = 0; i < kept.size(); ++i) {
        // A break where the next piece starts, so that the keys stay sorted.
        const bool gap = std::isnan(kept[i].X);
        points.append({(gap ? kept[i + 1].X : kept[i].X) / 1000, kept[i].Y});
      }
    }
    channels_[c].Graph->data()->set(points, true);
  }
}

void TPlotView::ShowCursorText() {
  const QString text = CursorText();
  if (text != cursorLabel_->text()) cursorLabel_->setText(text);
}

bool TPlotView::ShowsAlready(double end) const {
  if (core_ == nullptr || canvas_->size() != drawnSize_ || end < end_) return false;
  if (!following_) return newestDrawn_ > to_;
  return std::floor(end / msPerColumn_) == std::floor(end_ / msPerColumn_);
}

std::pair<double, double> TPlotView::ValueSpan() const {
  const QCPRange range = canvas_->yAxis->range();
  return {range.lower, range.upper};
}

void TPlotView::Replot() {
  if (core_ != nullptr) Redraw(*core_, end_, spanMs_, yRange_);
}

void TPlotView::LeaveLive() {
  if (!following_) return;
  following_ = false;
  emit FollowingChanged(false);
}

void TPlotView::ReturnToLive() {
  valueZoomed_ = false;
  if (!following_) {
    following_ = true;
    emit FollowingChanged(true);
  }
  Replot();
}

void TPlotView::ZoomTime(double factor, double aroundX) {
  LeaveLive();
  const double from = aroundX - (aroundX - from_) * factor;
  const double to = aroundX + (to_ - aroundX) * factor;
  if (to - from < 1) return;  // a millisecond is as far as the times go
  from_ = from;
  to_ = to;
  Replot();
}

void TPlotView::ZoomValue(double factor, double aroundY) {
  const auto [low, high] = ValueSpan();
  valueZoomed_ = true;
  yLow_ = aroundY - (aroundY - low) * factor;
  yHigh_ = aroundY + (high - aroundY) * factor;
  Replot();
}

void TPlotView::PanBy(double dx, double dy) {
  if (dx != 0) {
    LeaveLive();
    from_ += dx;
    to_ += dx;
  }
  if (dy != 0) {
    const auto [low, high] = ValueSpan();
    valueZoomed_ = true;
    yLow_ = low + dy;
    yHigh_ = high + dy;
  }
  Replot();
}

void TPlotView::ZoomTo(const QRect& pixels) {
  LeaveLive();
  from_ = TimeAtPixel(pixels.left());
  to_ = TimeAtPixel(pixels.right());
  valueZoomed_ = true;
  yLow_ = ValueAtPixel(pixels.bottom());
  yHigh_ = ValueAtPixel(pixels.top());
  Replot();
}

double TPlotView::TimeAtPixel(double px) const {
  return canvas_->xAxis->pixelToCoord(px) * 1000;
}

double TPlotView::ValueAtPixel(double py) const {
  return canvas_->yAxis->pixelToCoord(py);
}

void TPlotView::SetHiddenChannels(const QStringList& channels) {
  if (channels == hidden_) return;
  hidden_ = channels;
  OrderLegend();
  if (core_ != nullptr) {
    Replot();
  } else {
    canvas_->replot();  // the legend alone
  }
  emit HiddenChannelsChanged(hidden_);
}

void TPlotView::ToggleChannel(const QString& key) {
  QStringList hidden = hidden_;
  if (!hidden.removeOne(key)) hidden.append(key);
  SetHiddenChannels(hidden);
}

void TPlotView::SetCursor(double x) {
  cursorX_ = x;
  UpdateCursorItems();
  canvas_->update();  // the lines are drawn over the image
  ShowCursorText();
}

void TPlotView::SetMarker(int which, std::optional<double> x) {
  markers_[which] = x;
  UpdateCursorItems();
  canvas_->update();
  ShowCursorText();
}

void TPlotView::UpdateCursorItems() {
  auto place = [](QCPItemStraightLine* line, const std::optional<double>& x) {
    line->setVisible(x.has_value());
    if (!x) return;
    line->point1->setCoords(*x / 1000, 0);
    line->point2->setCoords(*x / 1000, 1);
  };
  place(cursorLine_, cursorX_);
  place(markerLines_[0], markers_[0]);
  place(markerLines_[1], markers_[1]);
}

QString TPlotView::CursorText() const {
  if (core_ == nullptr || (!cursorX_ && !markers_[0] && !markers_[1])) {
    return QStringLiteral("Point at the plot to read its values.");
  }
  // Each shown channel's nearest point to x, in the legend's order.
  struct TNearest {
    QString Key;
    std::size_t Channel;
    std::optional<std::size_t> Index;
  };
  auto nearest = [this](double x) {
    std::vector<TNearest> found;
    for (std::size_t c = 0; c < core_->Readouts().size() && c < channels_.size(); ++c) {
      if (hidden_.contains(channels_[c].Key)) continue;
      found.push_back({channels_[c].Key, c, NearestIndex(core_->TraceOf(c).Xs(), x)});
    }
    std::stable_sort(found.begin(), found.end(), [](const TNearest& a, const TNearest& b) {
      return ChannelBefore(a.Key, b.Key);
    });
    return found;
  };
  auto valuesAt = [&](double x) {
    QStringList values;
    for (const TNearest& point : nearest(x)) {
      if (!point.Index) continue;
      const TTrace& trace = core_->TraceOf(point.Channel);
      const std::string_view answer = trace.AnswerAt(*point.Index);
      values.append(ChannelName(point.Key) + QStringLiteral(" ") +
                    (answer.empty() ? NumberText(trace.Ys()[*point.Index], core_->DecimalChar())
                                    : QString::fromUtf8(answer.data(), qsizetype(answer.size()))));
    }
    return TimeText(x) + QStringLiteral(": ") + values.join(QStringLiteral(", "));
  };
  QStringList lines;
  if (cursorX_) lines.append(QStringLiteral("Cursor ") + valuesAt(*cursorX_));
  for (int i = 0; i < 2; ++i) {
    if (markers_[i])
      lines.append(QStringLiteral("Marker %1 ").arg(QChar(u'A' + i)) + valuesAt(*markers_[i]));
  }
  if (markers_[0] && markers_[1]) {
    const double dt = *markers_[1] - *markers_[0];
    QStringList deltas{QStringLiteral("B \u2212 A: \u0394t ") +
                       NumberText(dt / 1000, core_->DecimalChar()) + QStringLiteral(" s")};
    const auto a = nearest(*markers_[0]);
    const auto b = nearest(*markers_[1]);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (!a[i].Index || !b[i].Index) continue;
      const auto ys = core_->TraceOf(a[i].Channel).Ys();
      deltas.append(ChannelName(a[i].Key) + QStringLiteral(" \u0394 ") +
                    NumberText(ys[*b[i].Index] - ys[*a[i].Index], core_->DecimalChar()));
    }
    lines.append(deltas.join(QStringLiteral(", ")));
  }
  return lines.join(QLatin1Char('\n'));
}

void TPlotView::UpdateStatistics() {
  std::vector<std::size_t> shown;
  for (std::size_t c = 0; core_ != nullptr && c < core_->Readouts().size() && c < channels_.size();
       ++c) {
    if (!hidden_.contains(channels_[c].Key)) shown.push_back(c);
  }
  std::stable_sort(shown.begin(), shown.end(), [this](std::size_t a, std::size_t b) {
    return ChannelBefore(channels_[a].Key, channels_[b].Key);
  });
  stats_->setRowCount(static_cast<int>(shown.size()));
  auto set = [this](int row, int column, const QString& text) {
    QTableWidgetItem* item = stats_->item(row, column);
    if (item == nullptr) {
      item = new QTableWidgetItem(text);
      if (column != scChannel) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      stats_->setItem(row, column, item);
    } else if (item->text() != text) {
      item->setText(text);
    }
  };
  for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
    const std::size_t c = shown[static_cast<std::size_t>(row)];
    const TTrace& trace = core_->TraceOf(c);
    const TSpanStats stats = StatsOver(trace.Xs(), trace.Ys(), from_, to_);
    const std::string& dot = core_->DecimalChar();
    const bool any = stats.Count > 0;
    set(row, scChannel, ChannelName(channels_[c].Key));
    set(row, scMean, any ? NumberText(stats.Mean, dot) : QString());
    set(row, scDeviation, any ? NumberText(stats.Deviation, dot) : QString());
    set(row, scLowest, any ? NumberText(stats.Lowest, dot) : QString());
    set(row, scHighest, any ? NumberText(stats.Highest, dot) : QString());
    set(row, scCount, QString::number(stats.Count));
  }
  // Sized to its rows, up to kStatsRowsShown (it scrolls beyond), so that the plot keeps the
  // space.
  const int rows = std::clamp(static_cast<int>(shown.size()), 1, kStatsRowsShown);
  const int height = stats_->horizontalHeader()->sizeHint().height() +
                     rows * stats_->verticalHeader()->defaultSectionSize() +
                     2 * stats_->frameWidth();
  if (stats_->maximumHeight() != height) stats_->setFixedHeight(height);
}

bool TPlotView::KeyPressed(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const double centre = cursorX_.value_or((from_ + to_) / 2);
  const auto [low, high] = ValueSpan();
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus: {
      const double factor = event->key() == Qt::Key_Minus ? 1 / kKeyZoom : kKeyZoom;
      if (ctrl) {
        ZoomValue(factor, (low + high) / 2);
      } else {
        ZoomTime(factor, std::clamp(centre, from_, to_));
      }
      return true;
    }
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const double sign = event->key() == Qt::Key_Left ? -1 : 1;
      if (shift) {
        SetCursor(centre + sign * kKeyCursor * (to_ - from_));
      } else {
        PanBy(sign * kKeyPan * (to_ - from_), 0);
      }
      return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
      PanBy(0, (event->key() == Qt::Key_Up ? 1 : -1) * kKeyPan * (high - low));
      return true;
    case Qt::Key_Home:
      ReturnToLive();
      return true;
    case Qt::Key_M:
      SetMarker(nextMarker_, centre);
      nextMarker_ ^= 1;
      return true;
    case Qt::Key_Escape:
      if (!markers_[0] && !markers_[1]) return false;
      markers_[0] = markers_[1] = std::nullopt;
      nextMarker_ = 0;
      SetMarker(0, std::nullopt);
      return true;
    default:
      return false;
  }
}

bool TPlotView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != canvas_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Wheel: {
      auto* wheel = static_cast<QWheelEvent*>(event);
      const double steps = wheel->angleDelta().y() / 120.0;
      if (steps == 0) return true;
      const double factor = std::pow(kWheelZoom, steps);
      const QPointF at = wheel->position();
      if (wheel->modifiers() & Qt::ControlModifier) {
        ZoomValue(factor, ValueAtPixel(at.y()));
      } else {
        ZoomTime(factor, TimeAtPixel(at.x()));
      }
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      canvas_->setFocus(Qt::MouseFocusReason);
      pressAt_ = lastAt_ = mouse->position().toPoint();
      const bool box =
          mouse->button() == Qt::RightButton ||
          (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ShiftModifier));
      drag_ = box ? dgBox : mouse->button() == Qt::LeftButton ? dgPress : dgNone;
      if (box) band_->setGeometry(QRect(pressAt_, QSize()));
      return true;
    }
    case QEvent::MouseMove: {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (drag_ == dgPress && (at - pressAt_).manhattanLength() > kDragPixels) drag_ = dgPan;
      if (drag_ == dgPan) {
        const double dx = TimeAtPixel(lastAt_.x()) - TimeAtPixel(at.x());
        const double dy = ValueAtPixel(lastAt_.y()) - ValueAtPixel(at.y());
        lastAt_ = at;
        PanBy(dx, dy);
      } else if (drag_ == dgBox) {
        band_->setGeometry(QRect(pressAt_, at).normalized());
        band_->show();
      } else if (drag_ == dgNone && axisRect_->rect().contains(at)) {
        SetCursor(TimeAtPixel(at.x()));
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      const TDrag drag = std::exchange(drag_, dgNone);
      if (drag == dgBox) {
        band_->hide();
        const QRect box = QRect(pressAt_, at).normalized();
        if (box.width() > kDragPixels && box.height() > kDragPixels) ZoomTo(box);
      } else if (drag == dgPress) {
        for (int i = 0; i < canvas_->legend->itemCount(); ++i) {
          auto* item = qobject_cast<QCPPlottableLegendItem*>(canvas_->legend->item(i));
          if (item == nullptr || !item->rect().contains(at)) continue;
          for (const TChannelLine& line : channels_) {
            if (line.Graph == item->plottable()) ToggleChannel(line.Key);
          }
          return true;
        }
        if (axisRect_->rect().contains(at)) {
          SetMarker(nextMarker_, TimeAtPixel(at.x()));
          nextMarker_ ^= 1;
        }
      }
      return true;
    }
    case QEvent::MouseButtonDblClick: {
      // The double click's first click set a marker: it goes again.
      nextMarker_ ^= 1;
      SetMarker(nextMarker_, std::nullopt);
      ReturnToLive();
      return true;
    }
    case QEvent::KeyPress:
      return KeyPressed(static_cast<QKeyEvent*>(event));
    default:
      return false;
  }
}

qsizetype TPlotView::DrawnPointCount() const {
  qsizetype count = 0;
  for (const TChannelLine& line : channels_) count += line.Points;
  return count;
}

qsizetype TPlotView::PointsOf(std::size_t channel) const {
  return channel < channels_.size() ? channels_[channel].Points : 0;
}

std::size_t TPlotView::PiecesOf(std::size_t channel) const {
  return channel < channels_.size() ? channels_[channel].Pieces : 0;
}

QStringList TPlotView::LegendTexts() const {
  QStringList texts;
  for (int i = 0; i < canvas_->legend->itemCount(); ++i) {
    if (auto* item = qobject_cast<QCPPlottableLegendItem*>(canvas_->legend->item(i))) {
      texts.append(item->plottable()->name());
    }
  }
  return texts;
}

bool TPlotView::SavePng(const QString& path) {
  return canvas_->grab().save(path, "PNG");
}

bool TPlotView::SaveSvg(const QString& path) {
  QSvgGenerator generator;
  generator.setFileName(path);
  generator.setSize(canvas_->size());
  generator.setViewBox(canvas_->rect());
  generator.setTitle(QStringLiteral("adcmonitor plot"));
  QCPPainter painter;
  if (!painter.begin(&generator)) return false;
  // Vector lines, ticks and grids, as QCustomPlot draws them.
  SetGraphsDrawn(true);
  canvas_->toPainter(&painter, canvas_->width(), canvas_->height());
  SetGraphsDrawn(false);
  staticDirty_ = true;
  return painter.end();
}

}  // namespace adc::monitor
