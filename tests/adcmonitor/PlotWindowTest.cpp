// The plot of adcmonitor's window on a real X server: what it draws (read off its pixels), its
// zoom and pan by mouse and keyboard, the cursor readout, hidden channels, the statistics and
// the value ranges.
#include <qcustomplot.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "MonitorTestSupport.h"
#include "PaintCounter.h"
#include "adcmonitor/MonitorWindow.h"
#include "adcmonitor/Startup.h"
#include "decoder/Reading.h"

using namespace adc::monitor;
using adc::monitor::testing::TPaintCounter;
using adc::monitor::testing::TPty;

namespace {

constexpr int kWaitMs = 10000;
const QColor kFirstChannel(0x1f, 0x77, 0xb4);  // the plot's colours: channel 1's, channel 2's
const QColor kSecondChannel(0xd6, 0x27, 0x28);

template <class T>
T* Named(QWidget* window, const QString& name) {
  for (T* widget : window->findChildren<T*>()) {
    if (widget->accessibleName() == name) return widget;
  }
  return nullptr;
}

// The pixels of the plot as the user sees them that have exactly `colour`, outside the legend
// (whose entries keep their colours also for a hidden channel).
int PixelsOf(TPlotView* plot, const QColor& colour) {
  const QImage image = plot->Canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const qreal scale = image.devicePixelRatio();
  const QRect legend = plot->Canvas()->legend->outerRect();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      count += line[x] == colour.rgb() && !legend.contains(QPoint(int(x / scale), int(y / scale)));
    }
  }
  return count;
}

void Wheel(QWidget* widget, QPoint at, int delta, Qt::KeyboardModifiers modifiers = {}) {
  QWheelEvent event(at, widget->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, modifiers,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

void Drag(QWidget* widget, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
  QTest::mousePress(widget, Qt::LeftButton, modifiers, from);
  QTest::mouseMove(widget, (from + to) / 2);
  QTest::mouseMove(widget, to);
  QTest::mouseRelease(widget, Qt::LeftButton, modifiers, to);
}

QPoint Centre(TPlotView* plot) {
  return plot->Canvas()->axisRect()->rect().center();
}

double Width(std::pair<double, double> span) {
  return span.second - span.first;
}

}  // namespace

class PlotWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void tracesAreDrawnWithinASecond_data();
  void tracesAreDrawnWithinASecond();
  void aScrollingPlotShowsWhatAFullRedrawShows();
  void zoomAndPanByMouseAndKeyboard();
  void zoomedIntoThePastReadingsGoOnAndLiveFollowsAgain();
  void cursorReadsTheDecodersAnswers_data();
  void cursorReadsTheDecodersAnswers();
  void aChannelIsHiddenFromTheLegendOrTheReadoutAndStaysHidden();
  void statisticsOverTheVisibleSpan();
  void valueRangesFollowTheMode();
  void pauseReadsResumeAndASpanChangeApplies();
  void eightChannelsInTheOrderOfTheirNumbers();
  void aChannelsColourIsItsOwn_data();
  void aChannelsColourIsItsOwn();

 private:
  std::unique_ptr<TMonitorWindow> Open(adc::TConversionMode mode, bool show = true) {
    QSettings store;
    TMonitorSettings settings = LoadMonitorSettings(store);
    settings.Mode = mode;
    auto window = std::make_unique<TMonitorWindow>(settings, ".");
    window->resize(1100, 700);
    if (show) Show(window.get());
    return window;
  }
  static void Show(TMonitorWindow* window) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) qWarning("window not exposed");
  }
  // A capture of `lines` ("#ADC,..." each), one a millisecond, replayed in `window`.
  void Replay(TMonitorWindow* window, const QStringList& lines) {
    const QString path = dir_->filePath(QStringLiteral("capture.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    file.close();
    QCOMPARE(adc::monitor::testing::ReplayNow(*window, path), QString());
  }
  // Two channels over four seconds: a sine and a triangle.
  void ReplayTwoChannels(TMonitorWindow* window) {
    QStringList lines;
    for (int i = 0; i < 4000; ++i) {
      const int one = int(512 + 300 * std::sin(i / 300.0));
      const int two = 200 + std::abs(i % 1000 - 500);
      lines.append(QStringLiteral("#ADC,%1,%2").arg(1 + i % 2).arg(i % 2 ? two : one));
    }
    Replay(window, lines);
  }

  std::unique_ptr<QTemporaryDir> dir_;
};

// The colour of each legend entry's line, by the entry's text.
std::map<QString, QColor> LegendColours(TPlotView* plot) {
  std::map<QString, QColor> colours;
  QCPLegend* legend = plot->Canvas()->legend;
  for (int i = 0; i < legend->itemCount(); ++i) {
    if (auto* item = qobject_cast<QCPPlottableLegendItem*>(legend->item(i))) {
      colours[item->plottable()->name()] = item->plottable()->pen().color();
    }
  }
  return colours;
}

void PlotWindowTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QSettings().clear();
}

void PlotWindowTest::cleanup() {
  dir_.reset();
}

void PlotWindowTest::tracesAreDrawnWithinASecond_data() {
  QTest::addColumn<bool>("connectBeforeShown");
  QTest::newRow("port given at start, before the window is shown") << true;
  QTest::newRow("Connect pressed in the shown window") << false;
}

// The plot is laid out only once the window is shown: a plot drawn before must not wait a
// whole span for its next redraw.
void PlotWindowTest::tracesAreDrawnWithinASecond() {
  QFETCH(bool, connectBeforeShown);
  TPty pty;
  // A converter that streams all the time, from before the window opens.
  int sent = 0;
  QTimer converter;
  connect(&converter, &QTimer::timeout, [&] {
    pty.Write(QStringLiteral("#ADC,1,%1\r\n")
                  .arg(int(512 + 400 * std::sin(sent++ / 20.0)))
                  .toStdString());
  });
  converter.start(10);
  auto window = Open(adc::cmRaw, false);
  if (connectBeforeShown) {
    QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
    Show(window.get());
  } else {
    Show(window.get());
    Named<QComboBox>(window.get(), QStringLiteral("Port"))->setCurrentText(pty.SlavePath());
    QTest::mouseClick(Named<QPushButton>(window.get(), QStringLiteral("Connect")), Qt::LeftButton);
  }
  QCOMPARE(window->LinkState(), lsConnected);
  QTRY_VERIFY_WITH_TIMEOUT(PixelsOf(window->Plot(), kFirstChannel) > 20, 1000);
}

// While the live view scrolls, a frame moves the picture and draws only the columns that time
// moved on: after many such frames the plot must look as when it is drawn afresh (traces,
// grid, ticks and time labels), to the pixel but for the rounding of a line drawn in pieces.
void PlotWindowTest::aScrollingPlotShowsWhatAFullRedrawShows() {
  TPty pty;
  int sent = 0;
  QTimer converter;
  connect(&converter, &QTimer::timeout, [&] {
    std::string lines;
    for (int channel = 1; channel <= 3; ++channel) {
      const int value = int(512 + 400 * std::sin(sent / (10.0 * channel) + channel));
      lines += "#ADC," + std::to_string(channel) + "," + std::to_string(value) + "\r\n";
    }
    ++sent;
    pty.Write(lines);
  });
  auto window = Open(adc::cmRaw);
  // Narrow, so that the picture moves by more than its width within a few seconds: its columns
  // are a ring, which then wraps around.
  window->resize(window->minimumSizeHint().width(), 700);
  Named<QComboBox>(window.get(), QStringLiteral("Span"))->setCurrentIndex(psTenSeconds);
  // A fixed value range: an automatic one that changes redraws everything.
  Named<QCheckBox>(window.get(), QStringLiteral("Auto y-range"))->setChecked(false);
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  converter.start(7);
  QCustomPlot* canvas = window->Plot()->Canvas();
  int replots = 0;
  connect(canvas, &QCustomPlot::afterReplot, [&] { ++replots; });
  TPaintCounter paints(canvas);
  const int columns = window->Plot()->Canvas()->axisRect()->width();
  QTest::qWait(10000 * columns / 1000 * 12 / 10 + 500);
  converter.stop();
  // Every line taken, then one more frame of them.
  std::uint64_t lines = 0;
  do {
    lines = window->Core().LineCount();
    QTest::qWait(100);
  } while (window->Core().LineCount() != lines);
  QTest::qWait(TMonitorWindow::kRedrawMs * 2);
  QVERIFY2(
      paints.Paints > 20 && replots < paints.Paints / 2,
      qPrintable(
          QStringLiteral("%1 frames, %2 of them drawn afresh").arg(paints.Paints).arg(replots)));
  const QImage scrolled = canvas->grab().toImage();

  // Drawn afresh at the same moment: a change of the hidden channels (to one that is not
  // there) draws everything again.
  window->Plot()->SetHiddenChannels({QStringLiteral("no such channel")});
  const QImage afresh = canvas->grab().toImage();
  QCOMPARE(afresh.size(), scrolled.size());
  int differing = 0;
  for (int y = 0; y < afresh.height(); ++y) {
    for (int x = 0; x < afresh.width(); ++x)
      differing += afresh.pixel(x, y) != scrolled.pixel(x, y);
  }
  // A line drawn in pieces, up to a column's edge and on from it, may round a pixel of its
  // slope otherwise than the whole line: a few in the picture. A picture moved wrongly, or
  // columns left undrawn, differ in thousands.
  const int rounding = afresh.width() * afresh.height() / 10000;
  if (differing > rounding) {
    scrolled.save(dir_->filePath(QStringLiteral("scrolled.png")));
    afresh.save(dir_->filePath(QStringLiteral("afresh.png")));
    dir_->setAutoRemove(false);
  }
  QVERIFY2(differing <= rounding,
           qPrintable(QStringLiteral("%1 pixels differ (at most %2 may); both pictures in %3")
                          .arg(differing)
                          .arg(rounding)
                          .arg(dir_->path())));
}

void PlotWindowTest::zoomAndPanByMouseAndKeyboard() {
  auto window = Open(adc::cmRaw);
  Named<QComboBox>(window.get(), QStringLiteral("Span"))->setCurrentIndex(psTenSeconds);
  ReplayTwoChannels(window.get());
  TPlotView* plot = window->Plot();
  QWidget* canvas = plot->Canvas();
  auto* live = Named<QPushButton>(window.get(), QStringLiteral("Live"));
  QVERIFY(live && !live->isEnabled());
  const auto liveTime = plot->TimeSpan();
  const auto liveValues = plot->ValueSpan();
  const QPoint centre = Centre(plot);
  const QPoint right = centre + QPoint(centre.x() / 2, 0);
  const int px = 100;
  const double msPerPx = Width(liveTime) / plot->Canvas()->axisRect()->width();
  const double valuesPerPx = Width(liveValues) / plot->Canvas()->axisRect()->height();

  struct TCase {
    const char* What;
    std::function<void()> Act;
    double TimeFactor;   // of the live span's width
    double TimeShift;    // of the span's middle, in ms
    double ValueFactor;  // of the value span's width
    bool Following;
  };
  const double rightTime = plot->Canvas()->xAxis->pixelToCoord(right.x()) * 1000;
  const double middle = (liveTime.first + liveTime.second) / 2;
  const TCase cases[] = {
      {"wheel zooms time around the pointer", [&] { Wheel(canvas, right, 120); }, 0.8,
       (rightTime - middle) * 0.2, 1, false},
      {"Ctrl+wheel zooms values", [&] { Wheel(canvas, centre, 120, Qt::ControlModifier); }, 1, 0,
       0.8, true},
      {"+ zooms time in", [&] { QTest::keyClick(canvas, Qt::Key_Plus); }, 0.5, 0, 1, false},
      {"- zooms time out", [&] { QTest::keyClick(canvas, Qt::Key_Minus); }, 2, 0, 1, false},
      {"Ctrl++ zooms values", [&] { QTest::keyClick(canvas, Qt::Key_Plus, Qt::ControlModifier); },
       1, 0, 0.5, true},
      {"Left pans time", [&] { QTest::keyClick(canvas, Qt::Key_Left); }, 1, -0.1 * Width(liveTime),
       1, false},
      {"drag pans", [&] { Drag(canvas, centre, centre - QPoint(px, 0)); }, 1, px * msPerPx, 1,
       false},
      {"Shift+drag zooms to the box",
       [&] { Drag(canvas, centre, centre + QPoint(px, px), Qt::ShiftModifier); },
       px / (Width(liveTime) / msPerPx), px * msPerPx / 2, px * valuesPerPx / Width(liveValues),
       false},
  };
  for (const TCase& c : cases) {
    c.Act();
    const auto time = plot->TimeSpan();
    const auto values = plot->ValueSpan();
    const QString why = QString::fromLatin1(c.What);
    QVERIFY2(std::abs(Width(time) / Width(liveTime) - c.TimeFactor) < 0.02, qPrintable(why));
    QVERIFY2(
        std::abs((time.first + time.second) / 2 - middle - c.TimeShift) < 0.02 * Width(liveTime),
        qPrintable(why));
    QVERIFY2(std::abs(Width(values) / Width(liveValues) - c.ValueFactor) < 0.02, qPrintable(why));
    QVERIFY2(plot->Following() == c.Following, qPrintable(why));
    QVERIFY2(live->isEnabled() == !c.Following, qPrintable(why));
    // Home, a double click or Live: back to the live view, in time and values.
    if (&c == &cases[0]) {
      QTest::mouseDClick(canvas, Qt::LeftButton, {}, centre);
    } else if (&c == &cases[2]) {
      QTest::mouseClick(live, Qt::LeftButton);
    } else {
      QTest::keyClick(canvas, Qt::Key_Home);
    }
    QVERIFY2(plot->Following(), qPrintable(why));
    QVERIFY2(plot->TimeSpan() == liveTime, qPrintable(why));
    QVERIFY2(plot->ValueSpan() == liveValues, qPrintable(why));
  }
}

void PlotWindowTest::zoomedIntoThePastReadingsGoOnAndLiveFollowsAgain() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  QVERIFY(pty.Write("#ADC,1,0001\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 1u, kWaitMs);
  TPlotView* plot = window->Plot();
  QTest::keyClick(plot->Canvas(), Qt::Key_Plus);
  QTest::keyClick(plot->Canvas(), Qt::Key_Left);
  const auto past = plot->TimeSpan();
  for (int i = 2; i <= 20; ++i) {
    QVERIFY(pty.Write(QStringLiteral("#ADC,1,%1\n").arg(i).toStdString()));
    QTest::qWait(20);
  }
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 20u, kWaitMs);
  window->RedrawNow();
  QCOMPARE(plot->TimeSpan(), past);
  QCOMPARE(window->Core().TraceOf(0).Xs().size(), std::size_t(20));
  QTest::mouseClick(Named<QPushButton>(window.get(), QStringLiteral("Live")), Qt::LeftButton);
  QVERIFY(plot->Following());
  QVERIFY(std::abs(plot->TimeSpan().second - PlotX(TClock::now())) < 1000);
}

void PlotWindowTest::cursorReadsTheDecodersAnswers_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");
  // The answers as the decoder writes them: leading zeros kept, digits not re-rounded.
  QTest::newRow("raw keeps the value field") << int(adc::cmRaw) << "0271"
                                             << "$1F";
  QTest::newRow("volts, 1023 steps: fifteen digits") << int(adc::cmVolts1023) << "0271"
                                                     << "1000";
  QTest::newRow("temperature with its unit") << int(adc::cmTemperature) << "0271"
                                             << "0100";
}

void PlotWindowTest::cursorReadsTheDecodersAnswers() {
  QFETCH(int, mode);
  QFETCH(QString, first);
  QFETCH(QString, second);
  const auto conversion = static_cast<adc::TConversionMode>(mode);
  auto window = Open(conversion);
  // Channel 1 reads `first` over the first half, `second` over the second; channel 2 the
  // other way round.
  QStringList lines;
  for (int i = 0; i < 2000; ++i) {
    const bool early = i < 1000;
    lines.append(QStringLiteral("#ADC,1,") + (early ? first : second));
    lines.append(QStringLiteral("#ADC,2,") + (early ? second : first));
  }
  Replay(window.get(), lines);
  TPlotView* plot = window->Plot();
  auto answer = [&](const QString& field) {
    return QString::fromStdString(
        adc::DecodeReading(("#ADC,1," + field).toStdString(), conversion).AnswerText);
  };
  QCPAxis* x = plot->Canvas()->xAxis;
  const auto [from, to] = plot->TimeSpan();
  const double firstTime = window->Core().TraceOf(0).Xs().front();
  const double lastTime = window->Core().TraceOf(0).Xs().back();
  const QPoint early(int(x->coordToPixel((firstTime + 300) / 1000)), Centre(plot).y());
  const QPoint late(int(x->coordToPixel((lastTime - 300) / 1000)), Centre(plot).y());
  QVERIFY(from < firstTime && lastTime <= to);

  QTest::mouseMove(plot->Canvas(), early);
  QVERIFY2(plot->CursorText().contains(QStringLiteral("channel 1 ") + answer(first) +
                                       QStringLiteral(", channel 2 ") + answer(second)),
           qPrintable(plot->CursorText()));
  QTest::mouseMove(plot->Canvas(), late);
  QVERIFY2(plot->CursorText().contains(QStringLiteral("channel 1 ") + answer(second) +
                                       QStringLiteral(", channel 2 ") + answer(first)),
           qPrintable(plot->CursorText()));

  // Two clicks set the markers; the readout tells the time between them and each channel's
  // change, in the plotted numbers.
  QTest::mouseClick(plot->Canvas(), Qt::LeftButton, {}, early);
  QTest::mouseClick(plot->Canvas(), Qt::LeftButton, {}, late);
  const double dt = (x->pixelToCoord(late.x()) - x->pixelToCoord(early.x()));
  const QString text = plot->CursorText();
  const QString deltaLine = text.section(QLatin1Char('\n'), -1);
  QVERIFY2(deltaLine.startsWith(QStringLiteral("B \u2212 A: \u0394t ")), qPrintable(text));
  const double shownDt = deltaLine.section(QLatin1Char(' '), 4, 4).toDouble();
  QVERIFY2(std::abs(shownDt - dt) < 1e-3, qPrintable(text));
  const auto ys = window->Core().TraceOf(0).Ys();
  const double change = ys.back() - ys.front();
  QVERIFY2(
      deltaLine.contains(QStringLiteral("channel 1 \u0394 ") + QString::number(change, 'g', 10)),
      qPrintable(text));
  QTest::keyClick(plot->Canvas(), Qt::Key_Escape);
  QVERIFY(!plot->CursorText().contains(QStringLiteral("Marker")));
}

void PlotWindowTest::aChannelIsHiddenFromTheLegendOrTheReadoutAndStaysHidden() {
  {
    auto window = Open(adc::cmRaw);
    ReplayTwoChannels(window.get());
    TPlotView* plot = window->Plot();
    QVERIFY(PixelsOf(plot, kSecondChannel) > 100);
    QCOMPARE(plot->Statistics()->rowCount(), 2);
    // A click on channel 2's legend entry.
    QCPLegend* legend = plot->Canvas()->legend;
    QTest::mouseClick(plot->Canvas(), Qt::LeftButton, {}, legend->item(1)->rect().center());
    QCOMPARE(plot->HiddenChannels(), QStringList{QStringLiteral("2")});
    QCOMPARE(PixelsOf(plot, kSecondChannel), 0);
    QVERIFY(PixelsOf(plot, kFirstChannel) > 100);
    QCOMPARE(plot->Statistics()->rowCount(), 1);
    QTest::mouseMove(plot->Canvas(), Centre(plot));
    QVERIFY(!plot->CursorText().contains(QStringLiteral("channel 2")));
    QVERIFY(plot->LegendTexts().contains(QStringLiteral("channel 2 (count, hidden)")));
    // The readout's box of channel 2 is clear; ticking channel 1's off hides it too.
    const QAbstractItemModel* model =
        Named<QTableView>(window.get(), QStringLiteral("Channels"))->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex cell = model->index(row, rcChannel);
      const bool two = cell.data().toString() == QStringLiteral("2");
      QCOMPARE(cell.data(Qt::CheckStateRole).value<Qt::CheckState>(),
               two ? Qt::Unchecked : Qt::Checked);
      if (!two)
        QVERIFY(const_cast<QAbstractItemModel*>(model)->setData(cell, Qt::Unchecked,
                                                                Qt::CheckStateRole));
    }
    QCOMPARE(plot->HiddenChannels(), QStringList({QStringLiteral("2"), QStringLiteral("1")}));
    QCOMPARE(PixelsOf(plot, kFirstChannel), 0);
    QTest::mouseClick(plot->Canvas(), Qt::LeftButton, {}, legend->item(1)->rect().center());
    QCOMPARE(plot->HiddenChannels(), QStringList{QStringLiteral("1")});
    window->close();
  }
  // The next start hides the same channel.
  auto window = Open(adc::cmRaw);
  ReplayTwoChannels(window.get());
  QCOMPARE(window->Plot()->HiddenChannels(), QStringList{QStringLiteral("1")});
  QCOMPARE(PixelsOf(window->Plot(), kFirstChannel), 0);
  QVERIFY(PixelsOf(window->Plot(), kSecondChannel) > 100);
}

void PlotWindowTest::statisticsOverTheVisibleSpan() {
  auto window = Open(adc::cmRaw);
  QStringList lines;
  for (int i = 1; i <= 1000; ++i) lines.append(QStringLiteral("#ADC,1,%1").arg(i));
  Replay(window.get(), lines);
  TPlotView* plot = window->Plot();
  QTableWidget* stats = plot->Statistics();
  auto cell = [&](int column) { return stats->item(0, column)->text(); };
  // 1 to 1000: mean 500.5, population deviation sqrt((1000² − 1) / 12).
  QCOMPARE(cell(0), QStringLiteral("channel 1"));
  QCOMPARE(cell(1).toDouble(), 500.5);
  QVERIFY(std::abs(cell(2).toDouble() - std::sqrt((1e6 - 1) / 12)) < 1e-6);
  QCOMPARE(cell(3), QStringLiteral("1"));
  QCOMPARE(cell(4), QStringLiteral("1000"));
  QCOMPARE(cell(5), QStringLiteral("1000"));
  // Zoomed in around the cursor in the middle of the readings: only what is in view, counted
  // here from the trace itself.
  const auto xs = window->Core().TraceOf(0).Xs();
  QCPAxis* x = plot->Canvas()->xAxis;
  QTest::mouseMove(plot->Canvas(),
                   QPoint(int(x->coordToPixel((xs.front() + xs.back()) / 2000)), Centre(plot).y()));
  for (int i = 0; i < 7; ++i) QTest::keyClick(plot->Canvas(), Qt::Key_Plus);
  const auto [from, to] = plot->TimeSpan();
  int count = 0;
  double lowest = 1e9;
  for (std::size_t i = 0; i < window->Core().TraceOf(0).Xs().size(); ++i) {
    const double t = window->Core().TraceOf(0).Xs()[i];
    if (t >= from && t <= to) {
      ++count;
      lowest = std::min(lowest, window->Core().TraceOf(0).Ys()[i]);
    }
  }
  QVERIFY(count > 0 && count < 1000);
  QCOMPARE(cell(5), QString::number(count));
  QCOMPARE(cell(3).toDouble(), lowest);
}

void PlotWindowTest::valueRangesFollowTheMode() {
  auto window = Open(adc::cmRaw);
  auto* automatic = Named<QCheckBox>(window.get(), QStringLiteral("Auto y-range"));
  auto* low = Named<QDoubleSpinBox>(window.get(), QStringLiteral("Y from"));
  auto* high = Named<QDoubleSpinBox>(window.get(), QStringLiteral("Y to"));
  automatic->setChecked(false);
  struct TCase {
    adc::TConversionMode Mode;
    double Low, High;
  };
  // From the converter's counts: 0 to 4.995 V, 0 to 5.09 V, 25 °C down to −60 °C near 800.
  for (const TCase c : {TCase{adc::cmVolts1024, 0, 5}, TCase{adc::cmVolts1023, 0, 5.1},
                        TCase{adc::cmResistance, 0, 20000}, TCase{adc::cmTemperature, -60, 30},
                        TCase{adc::cmRaw, 0, 1024}}) {
    window->SetMode(c.Mode);
    QCOMPARE(low->value(), c.Low);
    QCOMPARE(high->value(), c.High);
    QCOMPARE(window->Plot()->ValueSpan(), std::make_pair(c.Low, c.High));
    // Ticks at round steps: 1, 2, 2.5 or 5 times a power of ten.
    const QVector<double> ticks = window->Plot()->Canvas()->yAxis->tickVector();
    QVERIFY(ticks.size() >= 3);
    const double step = ticks[1] - ticks[0];
    const double mantissa = step / std::pow(10, std::floor(std::log10(step)));
    QVERIFY2(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                 std::abs(mantissa - 2.5) < 1e-9 || std::abs(mantissa - 5) < 1e-9,
             qPrintable(QString::number(step)));
  }
  // Automatic: the values' range and a small margin, 0 to 4.995 V shown as about −0.25..5.25.
  automatic->setChecked(true);
  window->SetMode(adc::cmVolts1024);
  Replay(window.get(), {QStringLiteral("#ADC,1,0000"), QStringLiteral("#ADC,1,1023")});
  const double top = 1023 * 5.0 / 1024;
  QCOMPARE(window->Plot()->ValueSpan(), std::make_pair(-0.05 * top, 1.05 * top));
}

void PlotWindowTest::pauseReadsResumeAndASpanChangeApplies() {
  auto window = Open(adc::cmRaw);
  ReplayTwoChannels(window.get());
  auto* pause = Named<QPushButton>(window.get(), QStringLiteral("Pause"));
  auto* span = Named<QComboBox>(window.get(), QStringLiteral("Span"));
  span->setCurrentIndex(psTenSeconds);
  QTest::mouseClick(pause, Qt::LeftButton);
  QVERIFY(pause->isChecked());
  QCOMPARE(pause->text().remove(QLatin1Char('&')), QStringLiteral("Resume"));
  QCOMPARE(pause->accessibleName(), QStringLiteral("Resume"));
  const double end = window->Plot()->TimeSpan().second;
  span->setCurrentIndex(psOneMinute);
  QCOMPARE(Width(window->Plot()->TimeSpan()), 60000.0);
  QCOMPARE(window->Plot()->TimeSpan().second, end);
  QTest::mouseClick(pause, Qt::LeftButton);
  QCOMPARE(pause->text().remove(QLatin1Char('&')), QStringLiteral("Pause"));
}

// Channels first seen out of order are listed by number in the legend, the statistics and the
// cursor readout. With ADC_PLOT_SCREENSHOT set, the window zoomed in with its cursor, markers
// and statistics is saved there.
void PlotWindowTest::eightChannelsInTheOrderOfTheirNumbers() {
  auto window = Open(adc::cmVolts1024);
  window->resize(1200, 900);
  Named<QComboBox>(window.get(), QStringLiteral("Span"))->setCurrentIndex(psTenSeconds);
  const int order[] = {5, 2, 8, 1, 7, 3, 6, 4};
  QStringList lines;
  for (int i = 0; i < 8000; ++i) {
    const int channel = order[i % 8];
    lines.append(QStringLiteral("#ADC,%1,%2")
                     .arg(channel)
                     .arg(int(512 + 400 * std::sin(i / 800.0 + channel * 0.7))));
  }
  Replay(window.get(), lines);
  TPlotView* plot = window->Plot();
  QStringList expected;
  QStringList legend;
  for (int channel = 1; channel <= 8; ++channel) {
    expected.append(QStringLiteral("channel %1").arg(channel));
    legend.append(expected.back() + QStringLiteral(" (V)"));
  }
  QCOMPARE(plot->LegendTexts(), legend);
  QStringList rows;
  for (int row = 0; row < plot->Statistics()->rowCount(); ++row) {
    rows.append(plot->Statistics()->item(row, 0)->text());
  }
  QCOMPARE(rows, expected);

  QWidget* canvas = plot->Canvas();
  const double first = window->Core().TraceOf(0).Xs().front();
  const double last = window->Core().TraceOf(0).Xs().back();
  QCPAxis* x = plot->Canvas()->xAxis;
  const QPoint middle(int(x->coordToPixel((first + last) / 2000)), Centre(plot).y());
  Wheel(canvas, middle, 120);
  QTest::mouseClick(canvas, Qt::LeftButton, {}, middle - QPoint(120, 0));
  QTest::mouseClick(canvas, Qt::LeftButton, {}, middle + QPoint(120, 0));
  QTest::mouseMove(canvas, middle);
  const QString cursor = plot->CursorText().section(QLatin1Char('\n'), 0, 0);
  QVERIFY2(cursor.startsWith(QStringLiteral("Cursor ")), qPrintable(cursor));
  qsizetype at = 0;
  for (const QString& name : expected) {
    const qsizetype next = cursor.indexOf(name + QLatin1Char(' '), at);
    QVERIFY2(next > at, qPrintable(cursor));
    at = next;
  }
  const QString shot = qEnvironmentVariable("ADC_PLOT_SCREENSHOT");
  if (!shot.isEmpty()) {
    QTest::qWait(100);  // the queued replot of the cursor line, the layout of the readout
    QVERIFY(window->grab().save(shot));
  }
  // The readout of eight channels at the cursor and both markers is longer than the space
  // below the plot of a window of the size it first opens with: it scrolls there, below the
  // drawing area, not over it.
  window->resize(1000, 680);
  QTest::qWait(200);
  QLabel* readout = nullptr;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->accessibleName() == QStringLiteral("Cursor readout")) readout = label;
  }
  QVERIFY(readout);
  const QRect shown = readout->visibleRegion().boundingRect();  // the part of it on the screen
  const QRect readoutArea(readout->mapTo(plot, shown.topLeft()), shown.size());
  QVERIFY2(readoutArea.top() >= canvas->geometry().bottom(),
           qPrintable(QStringLiteral("the readout at %1, the plot down to %2")
                          .arg(readoutArea.top())
                          .arg(canvas->geometry().bottom())));
  QVERIFY(readoutArea.bottom() < plot->Statistics()->geometry().top());
}

void PlotWindowTest::aChannelsColourIsItsOwn_data() {
  QTest::addColumn<QList<int>>("order");  // the channels in the order they first speak
  QTest::addColumn<bool>("live");
  QTest::newRow("1 first, live") << QList<int>{1, 2, 3} << true;
  QTest::newRow("2 first, live") << QList<int>{2, 3, 1} << true;
  QTest::newRow("3 first, replayed") << QList<int>{3, 1, 2} << false;
  QTest::newRow("1 first, replayed") << QList<int>{1, 2, 3} << false;
}

// Channel 1 is drawn in the same colour whichever channel spoke first, live and replayed: the
// colour is the channel's, on the screen (the pixels) and in the legend.
void PlotWindowTest::aChannelsColourIsItsOwn() {
  QFETCH(QList<int>, order);
  QFETCH(bool, live);
  auto window = Open(adc::cmRaw);
  QStringList lines;
  for (int i = 0; i < 300; ++i) {
    const int channel = order[i % 3];
    lines.append(QStringLiteral("#ADC,%1,%2").arg(channel).arg(100 * channel + i % 50));
  }
  TPty pty;
  if (live) {
    QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
    QVERIFY(pty.Write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toStdString()));
    QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 300u, kWaitMs);
  } else {
    Replay(window.get(), lines);
  }
  window->RedrawNow();
  TPlotView* plot = window->Plot();
  const std::map<QString, QColor> colours = LegendColours(plot);
  QCOMPARE(colours.at(QStringLiteral("channel 1 (count)")), kFirstChannel);
  QCOMPARE(colours.at(QStringLiteral("channel 2 (count)")), kSecondChannel);
  QCOMPARE(colours.at(QStringLiteral("channel 3 (count)")).name(), QStringLiteral("#2ca02c"));
  // Channel 2 hidden: its colour is gone from the plot, channel 1's is there.
  plot->SetHiddenChannels({QStringLiteral("2")});
  window->RedrawNow();
  QTRY_VERIFY_WITH_TIMEOUT(PixelsOf(plot, kFirstChannel) > 20, kWaitMs);
  QCOMPARE(PixelsOf(plot, kSecondChannel), 0);
}

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  SetApplicationIdentity();
  QCoreApplication::setApplicationName(QStringLiteral("adcmonitor-plot-test"));
  PlotWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "PlotWindowTest.moc"
