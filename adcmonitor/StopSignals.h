// TMonitorStopSignals: SIGINT, SIGTERM and SIGHUP (Ctrl+C in the terminal that started the
// window, a kill, the end of the session) call `stop` from the event loop instead of ending the
// process where it stands, so that the window closes as by its close button: the serial line
// gets its settings back, the recording's last rows are written and the settings are saved.
// The signals are capture::TStopSignals' (a second one ends the process at once, after putting
// the serial lines back; an ignored one stays ignored); this only watches its descriptor.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "capture/StopSignals.h"

namespace adc::monitor {

class TMonitorStopSignals : public QObject {
  Q_OBJECT

 public:
  explicit TMonitorStopSignals(std::function<void()> stop, QObject* parent = nullptr);
  ~TMonitorStopSignals() override;
  TMonitorStopSignals(const TMonitorStopSignals&) = delete;
  TMonitorStopSignals& operator=(const TMonitorStopSignals&) = delete;

 private:
  void Arrived();

  std::function<void()> stop_;
  capture::TStopSignals signals_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace adc::monitor
