#include "ui/ErrorReport.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "decoder/ErrorText.h"
#include "decoder/Exceptions.h"
#include "ui/Application.h"

namespace {

// Ends whatever mouse operation the error interrupted: a widget that grabbed the mouse lets
// it go, so the next click after the box goes where the user aims it.
void CancelMouseCapture() {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

xcb_atom_t InternX11Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  xcb_atom_t atom = XCB_ATOM_NONE;
  if (reply != nullptr) atom = reply->atom;
  std::free(reply);
  return atom;
}

// Qt's X11 windows never show an empty title: it puts the program's name in its place. An
// empty application title must stay empty, so the title is written again, empty, straight
// onto the native window (once it is shown).
void ClearX11WindowTitle(QWidget* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t utf8 = InternX11Atom(connection, "UTF8_STRING");
  for (const char* property : {"_NET_WM_NAME", "_NET_WM_VISIBLE_NAME"}) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, InternX11Atom(connection, property),
                        utf8, 8, 0, nullptr);
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      0, nullptr);
  xcb_flush(connection);
}

// Keeps the empty title of the window it watches empty once the window is on the screen.
class TEmptyTitleKeeper : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) ClearX11WindowTitle(static_cast<QWidget*>(watched));
    return false;
  }
};

}  // namespace

std::string ErrorMessageOf(std::exception_ptr error, std::string_view unknown) {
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

void ShowErrorBox(const std::string& message) {
  // The box is modal for the whole program and sits over the main window; afterwards the
  // window that was active gets the activation back, and with it its focus widget.
  QPointer<QWidget> active = QApplication::activeWindow();
  TApplication* app = TApplication::Instance();
  QWidget* owner = app != nullptr ? app->MainForm() : nullptr;

  QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                  QString::fromStdString(adc::ErrorBoxText(message)), QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  TEmptyTitleKeeper keeper;
  if (box.windowTitle().isEmpty()) box.installEventFilter(&keeper);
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
    ShowErrorBox(ErrorMessageOf(error, "Unknown error"));
  } catch (...) {
    // Nothing is left to report with; the event loop goes on.
  }
}
