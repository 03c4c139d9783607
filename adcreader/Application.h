// The application object and the program's start-up.
//
// TApplication is the one QApplication of the program. It takes the application title from
// the program file's name (ApplicationTitle), carries the application icon "MAINICON",
// re-reads the decimal separator when the toolkit announces a locale change, and ends the
// event loop when the session ends (SIGTERM). RunApplication is the whole start-up, run and
// end of the program; main() only hands it the program name and the window factory.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

#include "decoder/Exceptions.h"

class QSocketNotifier;
class TForm1;

// The display could not be opened, or the window system could not be started.
class EDisplayError : public adc::Exception {
 public:
  using adc::Exception::Exception;
};

class TApplication : public QApplication {
  Q_OBJECT

 public:
  // argc/argv must outlive the object (QApplication keeps references to them).
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // The one TApplication, or nullptr when none exists.
  static TApplication* Instance();

  // The application title (ApplicationTitle).
  const QString& Title() const;

  // Makes `form`, a top-level window, the main window: its entry in the desktop's window list
  // carries the application title and icon, the error boxes sit over it, and its native window
  // is created, still hidden. nullptr: the program has no main window any more.
  void SetMainForm(QWidget* form);

  // Last resort: an exception that reaches the toolkit's dispatch from an event handler that
  // is not wrapped with Guarded is reported here instead of unwinding through Qt.
  bool notify(QObject* receiver, QEvent* event) override;

 protected:
  bool event(QEvent* event) override;

 private:
  void WatchTerminationSignal();
  void TakeTerminationSignal();

  QSocketNotifier* terminationNotifier_ = nullptr;
};

// Builds the main window in `storage` (sizeof(TForm1) bytes, aligned for a TForm1) and returns
// it. The real one is ConstructForm1; a test may pass one that throws.
using TFormFactory = std::function<TForm1*(void* storage)>;

// The real window factory: constructs TForm1 in place, hidden. Requires storage != nullptr.
TForm1* ConstructForm1(void* storage);

// The program from start to end; returns the exit code: 0 once the main window has been
// closed (or the session ended), 1 after a fatal error during start-up. The only thing taken
// from the command line is programName (argv[0]), which is all that Qt is handed. Requires a
// programName and a createForm.
int RunApplication(const char* programName, const TFormFactory& createForm);
