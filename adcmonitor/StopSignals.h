// TStopSignals: SIGINT, SIGTERM and SIGHUP (Ctrl+C in the terminal that started the window, a
// kill, the end of the session) call `stop` from the event loop instead of ending the process
// where it stands, so that the window closes as by its close button: the serial line gets its
// settings back, the recording's last rows are written and the settings are saved. The signal
// handler only writes a byte to a pipe that a QSocketNotifier watches. One at a time; the
// signals' previous handlers come back on destruction.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace adc::monitor {

class TStopSignals : public QObject {
  Q_OBJECT

 public:
  explicit TStopSignals(std::function<void()> stop, QObject* parent = nullptr);
  ~TStopSignals() override;
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  void Arrived();

  std::function<void()> stop_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace adc::monitor
