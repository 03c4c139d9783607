#include "adcreader/Application.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSocketNotifier>
#include <QWidget>

#include <array>
#include <cassert>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include "adcreader/DecimalChar.h"
#include "adcreader/ErrorReport.h"
#include "adcreader/FatalError.h"
#include "adcreader/ProgramIdentity.h"
#include "adcreader/Unit1.h"
#include "adcreader/X11Calls.h"

// kMainIconXpm, the application icon MAINICON.
#include "adcreader/resources/MAINICON.xpm"

namespace {

TApplication* theApplication = nullptr;

// Both ends of the pipe through which the SIGTERM handler wakes the event loop.
std::array<int, 2> terminationPipe{-1, -1};

// Qt picks its windowing system from QT_QPA_PLATFORM, and takes xcb when that is not set.
bool ToolkitWillUseX11() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  return platform.isEmpty() || platform.startsWith("xcb");
}

void CheckDisplay() {
  if (!ToolkitWillUseX11() || X11DisplayCanBeOpened()) return;
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) throw EDisplayError("Cannot open the display: DISPLAY is not set");
  throw EDisplayError("Cannot open display \"" + display.toStdString() + "\"");
}

// Installed while the toolkit starts: a fatal message from it (no usable windowing system)
// ends the program with the fatal-error text on standard error and exit code 1, instead of
// the abort that would follow.
QtMessageHandler toolkitMessageHandler = nullptr;

void FatalToolkitMessage(QtMsgType type, const QMessageLogContext& context,
                         const QString& message) {
  if (type != QtFatalMsg) {
    toolkitMessageHandler(type, context, message);
    return;
  }
  // The toolkit is half built: only standard error is left to report on.
  const std::string text =
      FatalErrorReport(std::make_exception_ptr(EDisplayError(message.trimmed().toStdString())));
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = write(terminationPipe[1], &byte, 1);
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The X11 class of every window and the desktop entry's name follow the title.
  if (const QString& title = ApplicationTitle(); !title.isEmpty()) {
    setApplicationName(title);
    setDesktopFileName(title);
  }
  // One 32 x 32 picture: the window list gets exactly that one size. It is compiled in as XPM,
  // which QImage reads by itself: a picture file would be read through Qt's image-format
  // plugins, and finding out which one reads it loads every one of them (about 9 ms at start).
  setWindowIcon(QIcon(QPixmap::fromImage(QImage(kMainIconXpm))));
  WatchTerminationSignal();
  theApplication = this;
}

TApplication::~TApplication() {
  if (terminationNotifier_ != nullptr) {
    std::signal(SIGTERM, SIG_DFL);
    delete terminationNotifier_;
    for (int& fd : terminationPipe) {
      close(fd);
      fd = -1;
    }
  }
  theApplication = nullptr;
}

TApplication* TApplication::Instance() {
  return theApplication;
}

const QString& TApplication::Title() const {
  return ApplicationTitle();
}

void TApplication::SetMainForm(QWidget* form) {
  assert(form == nullptr || form->isWindow());
  SetErrorBoxOwner(form);
  if (form == nullptr) return;
  // X11 has no invisible owner window to carry the program's entry in the window list: the
  // main window's entry carries the application title (_NET_WM_ICON_NAME) and icon.
  form->setWindowIconText(ApplicationTitle());
  form->winId();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportEventError(std::current_exception());
    return false;
  }
}

bool TApplication::event(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) {
    try {
      LoadDecimalChar();
    } catch (...) {
      ReportEventError(std::current_exception());
    }
  }
  return QApplication::event(event);
}

// The end of the session, or a shutdown, reaches a program on Linux as SIGTERM: it ends the
// event loop as closing the main window does, so the program ends normally with exit code 0.
// (A session manager speaking XSMP ends the program through the toolkit's own quit request.)
void TApplication::WatchTerminationSignal() {
  if (pipe2(terminationPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return;
  terminationNotifier_ = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read);
  connect(terminationNotifier_, &QSocketNotifier::activated, this,
          Guarded([this] { TakeTerminationSignal(); }));
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

void TApplication::TakeTerminationSignal() {
  char byte = 0;
  while (read(terminationPipe[0], &byte, 1) > 0) {
  }
  quit();
}

TForm1* ConstructForm1(void* storage) {
  assert(storage != nullptr);
  return new (storage) TForm1();
}

namespace {

// Form1 refers to the new window from the moment its construction begins, and to nothing again
// if the construction fails.
TForm1* CreateMainForm(const TFormFactory& createForm) {
  static_assert(alignof(TForm1) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* storage = ::operator new(sizeof(TForm1));
  Form1 = static_cast<TForm1*>(storage);
  try {
    return createForm(storage);
  } catch (...) {
    Form1 = nullptr;
    ::operator delete(storage);
    throw;
  }
}

void DestroyMainForm() {
  if (Form1 == nullptr) return;
  TForm1* form = Form1;
  form->~TForm1();
  ::operator delete(form);
  Form1 = nullptr;
}

}  // namespace

int RunApplication(const char* programName, const TFormFactory& createForm) {
  assert(programName != nullptr && createForm);
  LoadDecimalChar();

  // Qt is handed the program name only, so no argument changes what the program does.
  std::array<char*, 2> qtArgv{const_cast<char*>(programName), nullptr};
  int qtArgc = 1;
  std::optional<TApplication> app;
  try {
    CheckDisplay();
    toolkitMessageHandler = qInstallMessageHandler(FatalToolkitMessage);
    app.emplace(qtArgc, qtArgv.data());
    qInstallMessageHandler(toolkitMessageHandler);
  } catch (...) {
    qInstallMessageHandler(toolkitMessageHandler);
    return ReportFatalError(std::current_exception());
  }

  try {
    app->SetMainForm(CreateMainForm(createForm));
    Form1->show();
  } catch (...) {
    const int code = ReportFatalError(std::current_exception());
    DestroyMainForm();
    return code;
  }

  const int code = app->exec();
  DestroyMainForm();
  return code;
}
