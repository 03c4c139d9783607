// TPortLink: a serial device followed from the event loop. Bytes are handed to a sink as they
// arrive (a QSocketNotifier on the device); when the device goes away (a read fails or ends, as
// when an adapter is unplugged or a pseudo-terminal's other end closes), the link waits for
// the same path to come back, tries to open it every kRetryMs milliseconds, and goes on. While
// connected it also checks every kCheckMs milliseconds that the path still names the device it
// has open, so that a path that now leads elsewhere counts as the device gone. A pipe that ends
// before it sent a byte is no line to wait for: it is refused, once, and the link disconnects.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string_view>

#include "adcmonitor/MonitorCore.h"
#include "adcmonitor/SerialPort.h"

namespace adc::monitor {

enum TLinkState : int { lsDisconnected, lsConnected, lsWaiting };

class TPortLink : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRetryMs = 250;
  static_assert(kRetryMs <= 500, "a port that is back is looked for at least every 500 ms");
  static constexpr int kCheckMs = 500;
  // At most this many bytes are taken per wake-up, so that a fast line leaves the window time to
  // answer clicks between reads.
  static constexpr std::size_t kMaxBytesPerWake = 1 << 16;

  using TSink = std::function<void(std::string_view bytes, TTime time)>;

  explicit TPortLink(TSink sink, QObject* parent = nullptr);
  ~TPortLink() override;

  // Opens the device with the line settings ("9600/8N1"); on failure returns the reason and
  // stays disconnected. A path that is not there (yet: an adapter not plugged in) is no
  // failure: the link waits for it to appear, trying every kRetryMs as for one that went away
  // (WaitingToAppear, then Appeared).
  QString Connect(const QString& path, const QString& lineSettings);
  void Disconnect();
  // While paused nothing is read: the bytes wait in the device (a writer that cannot keep up).
  void SetReadingPaused(bool paused);

  TLinkState State() const { return state_; }
  // Waiting for a path that was not there when Connect was called, not for one that went away.
  bool WaitingToAppear() const { return state_ == lsWaiting && !opened_; }
  const QString& Path() const { return path_; }

 signals:
  void StateChanged(adc::monitor::TLinkState state);
  // The device went away; the link now waits for it. `why` as adcdecode says it: "hung up",
  // "its path was removed", or the system's text of the failed read.
  void Lost(const QString& why);
  // The device is back and open again.
  void Back();
  // The path that was not there at Connect is, and is open.
  void Appeared();
  // While waiting: the path is there but cannot be opened, for a reason other than the last
  // one (a device in use, a permission); once per new reason.
  void RetryFailed(const QString& why);
  // What was opened ended at once: the link is disconnected again.
  void Refused(const QString& why);

 private:
  QString Open();
  void CloseDevice();
  void ReadAvailable();
  void Retry();
  void CheckPath();
  void GoneAway(const QString& why);
  void SetState(TLinkState state);

  TSink sink_;
  QString path_;
  QString lineSettings_;
  TSerialDevice device_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer retryTimer_;
  QTimer checkTimer_;
  TLinkState state_ = lsDisconnected;
  std::size_t bytesSinceOpen_ = 0;
  bool paused_ = false;
  bool opened_ = false;  // since Connect
  QString lastRetryError_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace adc::monitor
