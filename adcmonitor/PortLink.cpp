/*
 * Keeps one serial device open on the event loop and hands its bytes to a sink. Connect and Retry
 * both go through Open, which arms the read notifier and the path check. A failed or ended read
 * and a path that leads elsewhere meet in GoneAway, which closes the device and leaves the retry
 * timer to call Open until it succeeds.
 */
#include "adcmonitor/PortLink.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace adc::monitor {

namespace {
constexpr std::size_t kReadSize = 1 << 16;

// What opening a path that is not there says.
QString NotThereText() {
  // Connect and Retry tell a missing path from other failures by comparing the device's error with
  // this text, so the two must stay identical.
  return QString::fromUtf8(std::strerror(ENOENT));
}
}  // namespace

TPortLink::TPortLink(TSink sink, QObject* parent)
    : QObject(parent), sink_(std::move(sink)), buffer_(new char[kReadSize]) {
  retryTimer_.setInterval(kRetryMs);
  connect(&retryTimer_, &QTimer::timeout, this, &TPortLink::Retry);
  checkTimer_.setInterval(kCheckMs);
  connect(&checkTimer_, &QTimer::timeout, this, &TPortLink::CheckPath);
}

TPortLink::~TPortLink() {
  CloseDevice();
}

QString TPortLink::Connect(const QString& path, const QString& lineSettings) {
  Disconnect();
  path_ = path;
  lineSettings_ = lineSettings;
  opened_ = false;
  QString error = Open();
  if (error.isEmpty()) {
    opened_ = true;
    SetState(lsConnected);
  } else if (error == NotThereText()) {
    lastRetryError_ = error;
    SetState(lsWaiting);
    retryTimer_.start();
    return {};
  }
  return error;
}

void TPortLink::Disconnect() {
  retryTimer_.stop();
  CloseDevice();
  SetState(lsDisconnected);
}

QString TPortLink::Open() {
  const std::string error = device_.Open(path_.toStdString(), lineSettings_.toStdString());
  if (!error.empty()) return QString::fromStdString(error);
  bytesSinceOpen_ = 0;
  notifier_ = std::make_unique<QSocketNotifier>(device_.Fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TPortLink::ReadAvailable);
  // A new notifier starts enabled; this carries over a pause that was set before the device was
  // opened.
  notifier_->setEnabled(!paused_);
  checkTimer_.start();
  return {};
}

void TPortLink::SetReadingPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (notifier_) notifier_->setEnabled(!paused);
}

void TPortLink::CloseDevice() {
  checkTimer_.stop();
  notifier_.reset();
  device_.Close();
}

void TPortLink::ReadAvailable() {
  std::size_t taken = 0;
  // The limit is tested between reads; bytes still in the device wake the notifier again.
  while (taken < kMaxBytesPerWake) {
    const TReadResult read = device_.Read(buffer_.get(), kReadSize);
    if (read.Bytes > 0) {
      taken += read.Bytes;
      bytesSinceOpen_ += read.Bytes;
      sink_(std::string_view(buffer_.get(), read.Bytes), TClock::now());
      continue;
    }
    if (read.WouldBlock) return;
    // The count starts anew at each Open, so a device that comes back and ends before its first
    // byte is refused too, not waited for.
    if (read.Ended && bytesSinceOpen_ == 0) {
      Disconnect();
      emit Refused(QStringLiteral("it ended at once, without a line"));
      return;
    }
    GoneAway(QString::fromStdString(read.Error));
    return;
  }
}

void TPortLink::CheckPath() {
  if (!device_.StillAt(path_.toStdString())) {
    GoneAway(QStringLiteral("its path was removed"));
  }
}

// The device ended or failed: it is gone until its path opens again.
void TPortLink::GoneAway(const QString& why) {
  CloseDevice();
  SetState(lsWaiting);
  // Lets a new wait report its first failure even if the previous wait ended on the same one.
  lastRetryError_.clear();
  emit Lost(why);
  retryTimer_.start();
}

void TPortLink::Retry() {
  if (const QString error = Open(); !error.isEmpty()) {
    // A path that is not there yet is what waiting means; anything else is worth a word.
    if (error != NotThereText() && error != lastRetryError_) {
      emit RetryFailed(error);
    }
    // A missing path is remembered as well, so an error that returns after the path vanished in
    // between is reported again.
    lastRetryError_ = error;
    return;
  }
  retryTimer_.stop();
  const bool first = !opened_;
  opened_ = true;
  SetState(lsConnected);
  if (first) {
    emit Appeared();
  } else {
    emit Back();
  }
}

void TPortLink::SetState(TLinkState state) {
  // An unchanged state emits nothing, so the Disconnect that begins Connect is silent on an idle
  // link.
  if (state == state_) return;
  state_ = state;
  emit StateChanged(state);
}

}  // namespace adc::monitor
