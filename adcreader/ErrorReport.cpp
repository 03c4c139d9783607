#include "adcreader/ErrorReport.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "adcreader/Characters.h"
#include "adcreader/CriticalBox.h"
#include "adcreader/ProgramIdentity.h"
#include "decoder/ErrorText.h"
#include "decoder/Exceptions.h"

namespace {

QPointer<QWidget>& ErrorBoxOwner() {
  static QPointer<QWidget> owner;
  return owner;
}

// Ends whatever mouse operation the error interrupted: a widget that grabbed the mouse lets
// it go, so the next click after the box goes where the user aims it.
void CancelMouseCapture() {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

}  // namespace

void SetErrorBoxOwner(QWidget* owner) {
  ErrorBoxOwner() = owner;
}

QString ShortenedForBox(const QString& text) {
  static_assert(2 * kBoxTextKeptAtEachEnd + 1 <= kBoxTextMaxCharacters,
                "a shortened text must be shorter than the longest whole one");
  if (EndOfFirstCharacters(text, kBoxTextMaxCharacters) == text.size()) return text;
  return text.left(EndOfFirstCharacters(text, kBoxTextKeptAtEachEnd)) + QChar(0x2026) +
         text.mid(StartOfLastCharacters(text, kBoxTextKeptAtEachEnd));
}

void ShowErrorBox(const std::string& message) {
  // The box is modal for the whole program and sits over the main window; afterwards the
  // window that was active gets the activation back, and with it its focus widget.
  QPointer<QWidget> active = QApplication::activeWindow();
  ShowCriticalBox(ApplicationTitle(),
                  ShortenedForBox(QString::fromStdString(adc::ErrorBoxText(message))),
                  ErrorBoxOwner().data());
  if (QWidget* window = active.data()) {
    if (window->isVisible()) window->activateWindow();
  }
}

std::string ErrorMessageOf(const std::exception_ptr& error, std::string_view unknown) {
  try {
    std::rethrow_exception(error);
  } catch (const adc::Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(unknown);
  }
}

void ReportEventError(const std::exception_ptr& error) noexcept {
  try {
    CancelMouseCapture();
    ShowErrorBox(ErrorMessageOf(error, "Unknown error"));
  } catch (...) {
    // Nothing is left to report with; the event loop goes on.
  }
}
