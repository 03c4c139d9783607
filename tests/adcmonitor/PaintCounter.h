// TPaintCounter: counts the paints of a widget, the frames that reached the screen. Shared by
// the window tests and the benchmark.
#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace adc::monitor::testing {

class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
  ~TPaintCounter() override { widget_->removeEventFilter(this); }
  TPaintCounter(const TPaintCounter&) = delete;
  TPaintCounter& operator=(const TPaintCounter&) = delete;
  int Paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::Paint) ++Paints;
    return false;
  }

 private:
  QWidget* widget_;
};

}  // namespace adc::monitor::testing
