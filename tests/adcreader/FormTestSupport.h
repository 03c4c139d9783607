// What the window tests share: a shown and active TForm1, the designed layout written out
// independently of the window's code, and a closer for modal message boxes.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <functional>
#include <memory>
#include <utility>

#include "adcreader/Unit1.h"

// Builds the window as the program does (hidden), shows it and waits until the window manager
// has activated it. Returns nullptr (after a failed QVERIFY-style message) when it does not.
// Without a window manager (ADC_NO_WINDOW_MANAGER set) nothing activates a window: then it
// waits only until the window is shown on the screen.
inline std::unique_ptr<TForm1> ShowActiveForm() {
  auto form = std::make_unique<TForm1>();
  form->show();
  if (qEnvironmentVariableIsSet("ADC_NO_WINDOW_MANAGER")) {
    if (!QTest::qWaitForWindowExposed(form.get())) return nullptr;
    return form;
  }
  if (!QTest::qWaitForWindowActive(form.get())) {
    qWarning("the window was not activated; is a window manager running?");
    return nullptr;
  }
  return form;
}

// The ten controls that take the focus, in the window's focus order.
inline QList<QWidget*> FocusOrder(const TForm1& form) {
  return {form.Edit1,        form.Button1,      form.Edit2,        form.Edit3,
          form.Edit4,        form.RadioButton1, form.RadioButton2, form.RadioButton3,
          form.RadioButton4, form.RadioButton5};
}

inline QWidget* Control(const TForm1& form, const QString& name) {
  return form.findChild<QWidget*>(name);
}

inline QString FocusName() {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr ? focus->objectName() : QStringLiteral("(none)");
}

inline QStringList CheckedRadioButtons(const TForm1& form) {
  QStringList checked;
  for (const QRadioButton* button : {form.RadioButton1, form.RadioButton2, form.RadioButton3,
                                     form.RadioButton4, form.RadioButton5}) {
    if (button->isChecked()) checked << button->objectName();
  }
  return checked;
}

// What a modal message box showed.
struct TSeenBox {
  QString Title;
  QString Text;
  QStringList Buttons;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  qint64 SeenAfterMs = 0;  // from the closer's start
};

// Started before the action that opens a box: every 20 ms looks for the application's modal
// widget, records it and presses its OK button, as a user would. Stops by itself at the
// deadline, so a box that never comes cannot hang the test. whileOpen runs once per box before
// it is closed, e.g. to try input on the window behind it.
class TModalBoxCloser {
 public:
  explicit TModalBoxCloser(int deadlineMs, std::function<void()> whileOpen = {})
      : whileOpen_(std::move(whileOpen)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    QTimer::singleShot(deadlineMs, &timer_, &QTimer::stop);
    timer_.start();
    sinceStart_.start();
  }

  const QList<TSeenBox>& Seen() const { return seen_; }

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    TSeenBox seen;
    seen.Title = box->windowTitle();
    seen.Text = box->text();
    for (const QAbstractButton* button : box->buttons()) seen.Buttons << button->text();
    seen.Icon = box->icon();
    seen.SeenAfterMs = sinceStart_.elapsed();
    seen_ << seen;
    if (whileOpen_) whileOpen_();
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->reject();
    }
  }

  std::function<void()> whileOpen_;
  QTimer timer_;
  QElapsedTimer sinceStart_;
  QList<TSeenBox> seen_;
};
