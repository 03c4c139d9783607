// Helpers of the adcmonitor window tests: a pseudo-terminal pair standing in for a serial
// line, a socat-made link that goes away and comes back, and the lines of every outcome.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <string>
#include <string_view>

#include "adcmonitor/MonitorWindow.h"

namespace adc::monitor::testing {

// A pseudo-terminal pair: the window opens SlavePath(), the test writes on the master.
class TPty {
 public:
  TPty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) qFatal("openpty failed");
    // The test keeps no slave open: the window's close must be the last, as with a device.
    ::close(slave);
    // A blocking write of more than the pty holds would wait for a window that reads in this
    // same thread: Write waits in the event loop instead.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = QString::fromLocal8Bit(name);
  }
  ~TPty() { Close(); }
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  const QString& SlavePath() const { return path_; }
  int Master() const { return master_; }

  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(master_, bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          QTest::qWait(1);  // the window reads in the event loop
          continue;
        }
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
  }
  void Close() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  QString path_;
};

// socat -u STDIN pty,link=PATH: the link exists while socat runs; what the test writes to
// socat's standard input comes out of the pty.
class TSocatLink {
 public:
  explicit TSocatLink(QString link) : link_(std::move(link)) {}
  ~TSocatLink() { Stop(); }

  bool Start() {
    process_.start(QStringLiteral("socat"), {QStringLiteral("-u"), QStringLiteral("STDIN"),
                                             QStringLiteral("pty,link=%1,raw,echo=0").arg(link_)});
    if (!process_.waitForStarted(5000)) return false;
    for (int i = 0; i < 500 && !QFileInfo::exists(link_); ++i) QTest::qWait(10);
    return QFileInfo::exists(link_);
  }
  void Write(const QByteArray& bytes) {
    process_.write(bytes);
    process_.waitForBytesWritten(5000);
  }
  // Ends socat, which removes the link; waits until it is gone.
  bool Stop() {
    if (process_.state() == QProcess::NotRunning) return true;
    process_.closeWriteChannel();
    process_.terminate();
    process_.waitForFinished(5000);
    for (int i = 0; i < 500 && QFileInfo::exists(link_); ++i) QTest::qWait(10);
    return !QFileInfo::exists(link_);
  }

 private:
  QString link_;
  QProcess process_;
};

// Lines of every outcome, each ended by CR LF as converters send them.
inline constexpr std::string_view kEveryOutcome =
    "#ADC,1,0271\r\n"
    "#ADC,2,1023\r\n"
    "#ADC,,0005\r\n"
    "#ADC,1,$1F\r\n"
    "#ADC,2,abc\r\n"
    "ADC,1,0271\r\n"
    "#ADX,1,0271\r\n"
    "\r\n"
    "#ADC,1,-12\n";

// Replays `path` in `window` and waits until the replay, which runs on a worker, has ended:
// the error of Replay, or of the wait.
inline QString ReplayNow(TMonitorWindow& window, const QString& path, int waitMs = 10000) {
  QString error = window.Replay(path);
  if (error.isEmpty() && !QTest::qWaitFor([&window] { return !window.Replaying(); }, waitMs)) {
    return QStringLiteral("the replay did not end");
  }
  return error;
}

}  // namespace adc::monitor::testing
