#include "adcreader/CriticalBox.h"

#include <QEvent>
#include <QMessageBox>

#include "adcreader/X11Calls.h"

namespace {

// Sets up the native window of the box it watches as the box is shown, when the window that
// Qt shows exists (creating it earlier makes Qt replace it, leaving the first one behind).
class TBoxWindowSetup : public QObject {
 public:
  explicit TBoxWindowSetup(bool emptyTitle) : emptyTitle_(emptyTitle) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* box = static_cast<QWidget*>(watched);
    // Qt writes the program's name in place of an empty title.
    if (emptyTitle_) WriteEmptyX11Title(box);
    // The box lies wholly over the main window: with the screen's own colormap it is read as
    // a window of its own by tools that read the screen by colormap (see UseScreenColormap).
    UseScreenColormap(box);
    return false;
  }

 private:
  bool emptyTitle_;
};

}  // namespace

void ShowCriticalBox(const QString& title, const QString& text, QWidget* owner) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  TBoxWindowSetup setup(title.isEmpty());
  box.installEventFilter(&setup);
  box.exec();
}
