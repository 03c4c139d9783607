#include "adcmonitor/StopSignals.h"

#include <utility>

namespace adc::monitor {

TMonitorStopSignals::TMonitorStopSignals(std::function<void()> stop, QObject* parent)
    : QObject(parent), stop_(std::move(stop)) {
  if (signals_.StopFd() < 0) return;  // no pipe: the signals end the program as they would
  notifier_ = std::make_unique<QSocketNotifier>(signals_.StopFd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TMonitorStopSignals::Arrived);
}

TMonitorStopSignals::~TMonitorStopSignals() = default;

void TMonitorStopSignals::Arrived() {
  // The descriptor stays readable once a stop signal came: one call is the stop.
  notifier_->setEnabled(false);
  stop_();
}

}  // namespace adc::monitor
