#include "ui/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "decoder/Exceptions.h"
#include "ui/Application.h"

namespace {

// The text shown for an error that carries no message of its own.
constexpr const char* kUnknownErrorMessage = "Unknown error";

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const adc::Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return kUnknownErrorMessage;
  }
}

// Ends whatever mouse operation the error interrupted: a widget that grabbed the mouse lets
// it go, so the next click after the box goes where the user aims it.
void CancelMouseCapture() {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

}  // namespace

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // UTF-8: the last byte of a multi-byte character is a continuation byte (0x80..0xBF), and a
  // stray byte is >= 0x80 too, so comparing the last byte gives the same answer as comparing
  // the last character's code point: ASCII by its code, anything else above 0x2E.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > 0x2E) text += '.';
  return text;
}

void ShowErrorBox(const std::string& message) {
  // The box is modal for the whole program and sits over the main window; afterwards the
  // window that was active gets the activation back, and with it its focus widget.
  QPointer<QWidget> active = QApplication::activeWindow();
  TApplication* app = TApplication::Instance();
  QWidget* owner = app != nullptr ? app->MainForm() : nullptr;

  QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                  QString::fromStdString(ErrorBoxText(message)), QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();

  if (QWidget* window = active.data()) {
    if (window->isVisible()) window->activateWindow();
  }
}

void ReportEventError(std::exception_ptr error) noexcept {
  // The arithmetic settings need no reloading: the decoder's software type carries its own
  // precision and rounding, and nothing here changes the processor's.
  try {
    CancelMouseCapture();
    ShowErrorBox(MessageOf(error));
  } catch (...) {
    // Nothing is left to report with; the event loop goes on.
  }
}
