// adcmonitor against adcdecode on the same stream, fed through a pseudo-terminal by a child
// process. Run on an X server with a window manager (scripts/with-x11.sh), from a release build
// (-DADC_BUILD_BENCH=ON). The event loop runs as the program's QApplication::exec runs it.
//
//   adcmonitor_bench throughput [LINES]            as fast as the pty takes them (1,000,000):
//                                                  lines per second, rows recorded, and how long
//                                                  a click on Pause takes to be answered, at rest
//                                                  and while the lines pour in: from the moment
//                                                  the X server has the click (sent with XTest by
//                                                  a client of the bench's own) until the screen
//                                                  shows the button's new text
//   adcmonitor_bench rate [SECONDS]                1,000 lines/s on 8 channels for 30 s, with the
//                                                  plot showing the last 10 minutes (600,000
//                                                  points): processor time / wall time
//   adcmonitor_bench live [SECONDS [LINES/S [SPAN]]]  LINES/S (8,000: 8 channels × 1,000 samples)
//                                                  written every 10 ms for SECONDS (20) with the
//                                                  span SPAN (10s, 1min, 10min or all):
//                                                  processor time / wall time, frames painted
//   adcmonitor_bench held [LINES]                  LINES (4,800,000) held at the 10-minute span,
//                                                  then 8,000 lines/s: processor time, peak
//                                                  resident memory, and the time a zoom or a
//                                                  pan takes to redraw
//   The same workload for serialplot (not in Debian: only for a user who has built one) is
//   LINES/S / 8 lines of 8 values a second; run it beside these by hand.
//   adcmonitor_bench adcdecode-throughput ADCDECODE [LINES]
//   adcmonitor_bench adcdecode-rate ADCDECODE [SECONDS]
//                                                  the same for adcdecode --serial ... --format
//                                                  csv --timestamp iso, writing to a file
//
// Targets: at least 100,000 lines/s with none lost, a click answered within 10 ms (median)
// while they pour in; at 8,000 lines/s over a 10 s span at most 11 % of one core, 1,000 lines/s
// within 5 % at any span; with 4.8 M points held a zoom or pan redrawn within 30 ms.
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qcustomplot.h>
#include <QWheelEvent>

#include "XClicker.h"
#include "adcmonitor/MonitorWindow.h"
#include "adcmonitor/Startup.h"
#include "tests/adcmonitor/PaintCounter.h"

using namespace adc::monitor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 8;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Line i of the stream: channels 1 to 8 in turn, a slow wave on each.
std::string Line(long i) {
  const long channel = 1 + i % kChannels;
  const long value =
      512 +
      std::lround(400 * std::sin(static_cast<double>(i) / 5000.0 + static_cast<double>(channel)));
  return "#ADC," + std::to_string(channel) + "," + std::to_string(value) + "\r\n";
}

std::string Lines(long from, long count) {
  std::string text;
  for (long i = from; i < from + count; ++i) text += Line(i);
  return text;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// A child that writes `bytes` as fast as the pty takes them, then keeps the master open.
pid_t FeedAtOnce(int master, const std::string& bytes) {
  const pid_t child = fork();
  if (child != 0) return child;
  WriteAll(master, bytes.data(), bytes.size());
  for (;;) pause();
}

// A child that writes `perSecond` lines a second for `seconds`, in steps of 10 ms.
pid_t FeedAtRate(int master, long perSecond, double seconds) {
  const pid_t child = fork();
  if (child != 0) return child;
  const auto start = Clock::now();
  long sent = 0;
  for (;;) {
    const double elapsed = Seconds(Clock::now() - start);
    if (elapsed > seconds) break;
    const auto due = static_cast<long>(elapsed * static_cast<double>(perSecond));
    if (due > sent) {
      const std::string text = Lines(sent, due - sent);
      WriteAll(master, text.data(), text.size());
      sent = due;
    }
    usleep(10000);
  }
  for (;;) pause();
}

void Stop(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

struct TPty {
  int Master = -1;
  std::string Slave;
  TPty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&Master, &slave, name, nullptr, nullptr) != 0) std::perror("openpty");
    ::close(slave);
    Slave = name;
  }
};

long CountLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.readAll().count('\n');
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ChildProcessorSeconds(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // The fields after the command name in parentheses; utime and stime are the 12th and 13th.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Runs the event loop for `ms` as the program's QApplication::exec does: QTest::qWait would
// sleep between its passes, which delays every event.
void RunEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct TClick {
  Clock::time_point Sent;
  double LatencyMs = 0;
};

// Runs `work` on a thread of its own while the event loop runs as the program's does.
void WhileTheLoopRuns(const std::function<void()>& work) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    work();
    done = true;
  });
  while (!done) RunEventLoop(5);
  worker.join();
}

// The Pause button on the screen, and its two looks after a click (hovered, with the focus):
// "Resume", then "Pause" again.
struct TPauseButton {
  QRect Area;  // global
  std::string Looks[2];
};

// Finds the button, points at it and takes its looks, clicking twice, at rest.
std::optional<TPauseButton> PreparePauseButton(TMonitorWindow& window) {
  // Named by what a press does: "Resume" while paused.
  QPushButton* pause = nullptr;
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    if (button->accessibleName() == QStringLiteral("Pause")) pause = button;
  }
  if (pause == nullptr) return std::nullopt;
  TPauseButton button{QRect(pause->mapToGlobal(QPoint(0, 0)), pause->size()), {}};
  bool usable = false;
  WhileTheLoopRuns([&] {
    bench::TXClicker x;
    if (!(usable = x.Usable())) return;
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    const QRect& area = button.Area;
    x.MoveTo(area.center().x(), area.center().y());
    settle();
    for (std::string& look : button.Looks) {
      x.Click();
      settle();
      look = x.Pixels(area.x(), area.y(), area.width(), area.height());
    }
  });
  if (!usable) {
    std::fprintf(stderr, "no X display with the XTest extension\n");
    return std::nullopt;
  }
  return button;
}

// Clicks on Pause `count` times, `gapMs` apart, from another thread with its own X connection,
// and returns for each the time from the moment the X server had the click until the screen
// showed the button's new look.
std::vector<TClick> ClickLatencies(const TPauseButton& button, int count, int gapMs) {
  std::vector<TClick> latencies;
  WhileTheLoopRuns([&] {
    bench::TXClicker x;
    const QRect& area = button.Area;
    for (int i = 0; i < count; ++i) {
      const std::string& target = button.Looks[i % 2];
      x.Click();
      const auto sent = Clock::now();
      while (x.Pixels(area.x(), area.y(), area.width(), area.height()) != target &&
             Seconds(Clock::now() - sent) < 2) {
      }
      latencies.push_back({sent, Seconds(Clock::now() - sent) * 1e3});
      std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    if (count % 2 != 0) x.Click();  // left as it was: not paused
  });
  RunEventLoop(200);
  return latencies;
}

void PrintLatencies(const char* when, const std::vector<TClick>& clicks,
                    Clock::time_point until = Clock::time_point::max()) {
  std::vector<double> latencies;
  for (const TClick& click : clicks) {
    if (click.Sent < until) latencies.push_back(click.LatencyMs);
  }
  if (latencies.empty()) {
    std::printf("  click on Pause %s: no answer\n", when);
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf(
      "  click on Pause %s: median %.1f ms, max %.1f ms (%zu clicks, from the X server's "
      "event to the new text on the screen)\n",
      when, latencies[latencies.size() / 2], latencies.back(), latencies.size());
}

// The window in mode temp at `span`, shown and active.
std::unique_ptr<TMonitorWindow> ShownWindow(TPlotSpan span) {
  TMonitorSettings settings;
  settings.Mode = adc::cmTemperature;
  settings.Span = span;
  auto window = std::make_unique<TMonitorWindow>(settings, ".");
  window->resize(1100, 700);
  window->show();
  if (!QTest::qWaitForWindowActive(window.get())) std::fprintf(stderr, "window not active\n");
  return window;
}

int MonitorThroughput(long lines) {
  QTemporaryDir dir;
  TPty pty;
  const auto shown = ShownWindow(psOneMinute);
  TMonitorWindow& window = *shown;
  const QString recording = dir.filePath("rows.csv");
  window.StartRecording(recording);
  if (!window.ConnectPort(QString::fromStdString(pty.Slave), "9600").isEmpty()) return 1;
  const std::optional<TPauseButton> button = PreparePauseButton(window);
  if (!button) return 1;
  PrintLatencies("at rest", ClickLatencies(*button, 6, 150));

  const std::string bytes = Lines(0, lines);
  const auto start = Clock::now();
  const pid_t feeder = FeedAtOnce(pty.Master, bytes);
  // The moment the last line is taken, seen by a timer of the event loop, which also runs while
  // the clicks below wait for their answers.
  double elapsed = 0;
  QTimer finish;
  QObject::connect(&finish, &QTimer::timeout, [&] {
    if (elapsed == 0 && window.Core().LineCount() >= static_cast<std::uint64_t>(lines)) {
      elapsed = Seconds(Clock::now() - start);
    }
  });
  finish.start(1);
  // Clicks while the lines pour in; only those sent before the last line was taken count.
  const std::vector<TClick> busy = ClickLatencies(*button, 40, 10);
  while (elapsed == 0 && Seconds(Clock::now() - start) < 120) RunEventLoop(1);
  window.StopRecording();
  Stop(feeder);
  const long rows = CountLines(recording) - 1;
  std::printf("adcmonitor throughput: %ld lines in %.3f s = %.0f lines/s; %ld rows recorded (%s)\n",
              long(window.Core().LineCount()), elapsed, double(lines) / elapsed, rows,
              rows == lines ? "none lost" : "LINES LOST");
  PrintLatencies(
      "while reading", busy,
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(elapsed)));
  return rows == lines ? 0 : 1;
}

long PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

std::size_t PointsHeld(const TMonitorWindow& window) {
  std::size_t points = 0;
  for (std::size_t c = 0; c < window.Core().Readouts().size(); ++c) {
    points += window.Core().TraceOf(c).Xs().size();
  }
  return points;
}

std::optional<TPlotSpan> SpanOf(const std::string& name) {
  const std::pair<const char*, TPlotSpan> spans[] = {
      {"10s", psTenSeconds}, {"1min", psOneMinute}, {"10min", psTenMinutes}, {"all", psAll}};
  for (const auto& [text, span] : spans) {
    if (name == text) return span;
  }
  return std::nullopt;
}

// Processor time / wall time over `seconds` of the event loop, and the frames drawn then.
void MeasureCost(TMonitorWindow& window, double seconds, const char* what) {
  testing::TPaintCounter frames(window.Plot()->Canvas());
  const double cpu0 = ProcessorSeconds();
  const auto start = Clock::now();
  const std::uint64_t lines0 = window.Core().LineCount();
  RunEventLoop(int(seconds * 1000));
  const double wall = Seconds(Clock::now() - start);
  const double cpu = ProcessorSeconds() - cpu0;
  std::printf("%s: %.1f %% of one core over %.1f s, %.0f lines/s, %.1f frames/s, %zu points held\n",
              what, 100 * cpu / wall, wall, double(window.Core().LineCount() - lines0) / wall,
              frames.Paints / wall, PointsHeld(window));
}

int MonitorRate(double seconds) {
  QTemporaryDir dir;
  // Ten minutes of history on the plot: 600,000 lines one millisecond apart, ending now.
  const QString history = dir.filePath("history.log");
  {
    QFile file(history);
    file.open(QIODevice::WriteOnly);
    const std::string text = Lines(0, 600000);
    file.write(text.data(), qsizetype(text.size()));
  }
  TPty pty;
  const auto shown = ShownWindow(psTenMinutes);
  TMonitorWindow& window = *shown;
  window.Replay(history);
  window.StartRecording(dir.filePath("rows.csv"));
  if (!window.ConnectPort(QString::fromStdString(pty.Slave), "9600").isEmpty()) return 1;
  const pid_t feeder = FeedAtRate(pty.Master, 1000, seconds + 2);
  RunEventLoop(1000);
  MeasureCost(window, seconds, "adcmonitor at 1,000 lines/s, span 10 min, 600,000 points replayed");
  Stop(feeder);
  std::printf("  %lld points drawn\n", static_cast<long long>(window.Plot()->DrawnPointCount()));
  return 0;
}

int MonitorLive(double seconds, long perSecond, TPlotSpan span) {
  TPty pty;
  const auto shown = ShownWindow(span);
  TMonitorWindow& window = *shown;
  if (!window.ConnectPort(QString::fromStdString(pty.Slave), "9600").isEmpty()) return 1;
  const pid_t feeder = FeedAtRate(pty.Master, perSecond, seconds + 3);
  RunEventLoop(2000);
  const std::string what = "adcmonitor at " + std::to_string(perSecond) + " lines/s, span " +
                           PlotSpanCaption(span).toStdString();
  MeasureCost(window, seconds, what.c_str());
  Stop(feeder);
  std::printf("  peak resident memory %ld MB\n", PeakResidentMegabytes());
  return 0;
}

// The median and the longest of `count` redraws by `act`, each until `canvas` has painted it.
void TimeRedraws(const char* what, QWidget* canvas, int count,
                 const std::function<void(int)>& act) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    act(i);
    canvas->repaint();
    times.push_back(Seconds(Clock::now() - start) * 1e3);
    RunEventLoop(5);
  }
  std::sort(times.begin(), times.end());
  std::printf("  %s: median %.1f ms, max %.1f ms (%d redraws)\n", what, times[times.size() / 2],
              times.back(), count);
}

int MonitorHeld(long lines) {
  TPty pty;
  const auto shown = ShownWindow(psTenMinutes);
  TMonitorWindow& window = *shown;
  if (!window.ConnectPort(QString::fromStdString(pty.Slave), "9600").isEmpty()) return 1;
  const auto start = Clock::now();
  const pid_t flood = FeedAtOnce(pty.Master, Lines(0, lines));
  while (window.Core().LineCount() < static_cast<std::uint64_t>(lines) &&
         Seconds(Clock::now() - start) < 300) {
    RunEventLoop(10);
  }
  Stop(flood);
  std::printf("adcmonitor with %zu points held (%ld lines taken in %.1f s)\n", PointsHeld(window),
              long(window.Core().LineCount()), Seconds(Clock::now() - start));
  const pid_t feeder = FeedAtRate(pty.Master, 8000, 15);
  RunEventLoop(1000);
  MeasureCost(window, 10, "  at 8,000 lines/s, span 10 min");
  // A zoom, a pan and the return to live, as the wheel and the keys make them.
  QWidget* canvas = window.Plot()->Canvas();
  // At the newest readings, where the points are.
  const QPoint centre(canvas->width() - 80, canvas->height() / 2);
  TimeRedraws("wheel zoom", canvas, 20, [&](int i) {
    QWheelEvent wheel(centre, canvas->mapToGlobal(centre), {}, {0, i < 10 ? 120 : -120},
                      Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &wheel);
  });
  TimeRedraws("pan (arrow key)", canvas, 20,
              [&](int i) { QTest::keyClick(canvas, i < 10 ? Qt::Key_Left : Qt::Key_Right); });
  TimeRedraws("back to live (Home)", canvas, 5,
              [&](int i) { QTest::keyClick(canvas, i % 2 == 0 ? Qt::Key_Minus : Qt::Key_Home); });
  Stop(feeder);
  std::printf("  peak resident memory %ld MB\n", PeakResidentMegabytes());
  return 0;
}

pid_t StartAdcdecode(const std::string& program, const std::string& slave,
                     const std::string& output) {
  const pid_t child = fork();
  if (child != 0) return child;
  std::freopen(output.c_str(), "w", stdout);
  execl(program.c_str(), program.c_str(), "--serial", "9600", "--format", "csv", "--timestamp",
        "iso", "--mode", "temp", slave.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

int AdcdecodeThroughput(const std::string& program, long lines) {
  QTemporaryDir dir;
  TPty pty;
  const std::string output = dir.filePath("rows.csv").toStdString();
  const pid_t reader = StartAdcdecode(program, pty.Slave, output);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string bytes = Lines(0, lines);
  const auto start = Clock::now();
  const pid_t feeder = FeedAtOnce(pty.Master, bytes);
  long rows = 0;
  while ((rows = CountLines(QString::fromStdString(output)) - 1) < lines &&
         Seconds(Clock::now() - start) < 120) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double elapsed = Seconds(Clock::now() - start);
  Stop(feeder);
  Stop(reader);
  std::printf("adcdecode throughput: %ld rows in %.3f s = %.0f lines/s (%s)\n", rows, elapsed,
              double(rows) / elapsed, rows == lines ? "none lost" : "LINES LOST");
  return rows == lines ? 0 : 1;
}

int AdcdecodeRate(const std::string& program, double seconds) {
  QTemporaryDir dir;
  TPty pty;
  const pid_t reader = StartAdcdecode(program, pty.Slave, dir.filePath("rows.csv").toStdString());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const pid_t feeder = FeedAtRate(pty.Master, 1000, seconds + 2);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu0 = ChildProcessorSeconds(reader);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = Seconds(Clock::now() - start);
  const double cpu = ChildProcessorSeconds(reader) - cpu0;
  Stop(feeder);
  Stop(reader);
  std::printf("adcdecode at 1,000 lines/s: %.2f %% of one core over %.1f s\n", 100 * cpu / wall,
              wall);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "adcdecode-throughput" && argc > 2) {
    return AdcdecodeThroughput(argv[2], argc > 3 ? std::stol(argv[3]) : 1000000);
  }
  if (what == "adcdecode-rate" && argc > 2) {
    return AdcdecodeRate(argv[2], argc > 3 ? std::stod(argv[3]) : 30);
  }
  QApplication application(argc, argv);
  SetApplicationIdentity();
  QCoreApplication::setApplicationName("adcmonitor-bench");  // settings of its own
  if (what == "throughput") return MonitorThroughput(argc > 2 ? std::stol(argv[2]) : 1000000);
  if (what == "rate") return MonitorRate(argc > 2 ? std::stod(argv[2]) : 30);
  if (what == "live") {
    const std::optional<TPlotSpan> span = SpanOf(argc > 4 ? argv[4] : "10s");
    if (!span) {
      std::fprintf(stderr, "span: 10s, 1min, 10min or all\n");
      return 2;
    }
    return MonitorLive(argc > 2 ? std::stod(argv[2]) : 20, argc > 3 ? std::stol(argv[3]) : 8000,
                       *span);
  }
  if (what == "held") return MonitorHeld(argc > 2 ? std::stol(argv[2]) : 4800000);
  std::fprintf(stderr,
               "usage: %s throughput [LINES] | rate [SECONDS] | live [SECONDS [LINES/S [SPAN]]] | "
               "held [LINES] | adcdecode-throughput ADCDECODE [LINES] | adcdecode-rate ADCDECODE "
               "[SECONDS]\n",
               argv[0]);
  return 2;
}
