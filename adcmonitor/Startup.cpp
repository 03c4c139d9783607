#include "adcmonitor/Startup.h"

#include <QApplication>
#include <QSettings>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "adcmonitor/StopSignals.h"
#include "decoder/LocaleDecimal.h"

#ifndef ADCMONITOR_VERSION
#error "ADCMONITOR_VERSION is set by the build"
#endif

namespace adc::monitor {

TStartDecision DecideStart(std::span<const std::string_view> arguments, std::ostream& out,
                           std::ostream& err) {
  TStartDecision decision;
  const TParsedMonitorArguments parsed = ParseMonitorArguments(arguments);
  if (!parsed.Error.empty()) {
    err << "adcmonitor: " << parsed.Error << "\nTry 'adcmonitor --help' for more information.\n";
    decision.ExitStatus = 2;
    return decision;
  }
  if (parsed.Options.ShowHelp) {
    out << MonitorHelpText();
    return decision;
  }
  if (parsed.Options.ShowVersion) {
    out << "adcmonitor " << ADCMONITOR_VERSION << "\n";
    return decision;
  }
  // A recording never replaces a file in silence (the window's Record dialog asks first): an
  // earlier run's recording is kept, and the user is told how to go on. A device or a pipe
  // (/dev/stdout) is written as it is.
  if (const auto& record = parsed.Options.Record; record) {
    std::error_code error;
    if (std::filesystem::is_regular_file(*record, error)) {
      err << "adcmonitor: '" << *record
          << "' exists already: --record makes a new file and replaces none; remove it first "
             "to record it anew, or name another file\n";
      decision.ExitStatus = 2;
      return decision;
    }
  }
  decision.OpenWindow = true;
  decision.Options = parsed.Options;
  return decision;
}

void SetApplicationIdentity() {
  QCoreApplication::setOrganizationName(QStringLiteral("adcreader"));
  QCoreApplication::setApplicationName(QStringLiteral("adcmonitor"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ADCMONITOR_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("adcmonitor"));
}

std::string DisplayProblem(const QByteArray& platform, const QByteArray& display,
                           const QByteArray& waylandDisplay) {
  // Qt takes xcb when no platform is named (or Wayland's, in a Wayland session); only there is
  // a missing DISPLAY known in advance.
  const bool x11 = platform.startsWith("xcb") || (platform.isEmpty() && waylandDisplay.isEmpty());
  if (x11 && display.isEmpty()) return "Cannot open the display: DISPLAY is not set.";
  return {};
}

namespace {

// Installed while the application starts: a display that is set but cannot be opened is a
// fatal message of Qt's, which would abort. It ends the program as a missing one does.
QtMessageHandler startMessageHandler = nullptr;

void StartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    startMessageHandler(type, context, message);
    return;
  }
  // Qt has said why on standard error already; this is what it comes to, as adcreader says it.
  std::cerr << "adcmonitor: Cannot open display \"" << qgetenv("DISPLAY").toStdString() << "\" ("
            << message.trimmed().section(QLatin1Char('.'), 0, 0).toStdString() << ")" << std::endl;
  std::_Exit(1);
}

}  // namespace

std::unique_ptr<TMonitorWindow> OpenMonitorWindow(const TMonitorOptions& options,
                                                  std::ostream& err) {
  QSettings store;
  TMonitorSettings settings = LoadMonitorSettings(store);
  if (options.Mode) settings.Mode = *options.Mode;
  if (options.Port) settings.Port = QString::fromStdString(*options.Port);
  if (options.Serial) {
    const QString serial = QString::fromStdString(*options.Serial);
    const qsizetype slash = serial.indexOf(QLatin1Char('/'));
    settings.Speed = serial.left(slash);
    if (slash >= 0) settings.Framing = serial.mid(slash + 1);
  }
  auto window = std::make_unique<TMonitorWindow>(settings, DecimalSymbolOfLocale(""));
  if (options.MaxLine) window->SetMaxLine(*options.MaxLine);
  window->show();
  // The replay first: it starts the log afresh, which then tells of the recording and the port.
  // What fails is shown in the window and, as for any option, on standard error.
  auto report = [&err](const char* what, const std::string& target, const QString& error) {
    if (!error.isEmpty()) {
      err << "adcmonitor: cannot " << what << " " << target << ": " << error.toStdString() << "\n";
    }
  };
  if (options.Capture) {
    report("replay", *options.Capture, window->Replay(QString::fromStdString(*options.Capture)));
  }
  if (options.Record) {
    report("record to", *options.Record,
           window->StartRecording(QString::fromStdString(*options.Record)));
  }
  if (options.Port) {
    report("open", *options.Port,
           window->ConnectPort(settings.Port, settings.Speed + "/" + settings.Framing));
  }
  return window;
}

int RunMonitor(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const TStartDecision decision = DecideStart(arguments, std::cout, std::cerr);
  if (!decision.OpenWindow) return decision.ExitStatus;
  if (const std::string problem = DisplayProblem(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"),
                                                 qgetenv("WAYLAND_DISPLAY"));
      !problem.empty()) {
    std::cerr << "adcmonitor: " << problem << "\n";
    return 1;
  }
  startMessageHandler = qInstallMessageHandler(StartMessage);
  QApplication application(argc, argv);
  qInstallMessageHandler(startMessageHandler);
  SetApplicationIdentity();
  const auto window = OpenMonitorWindow(decision.Options, std::cerr);
  // Closed as by its close button; quit as well, for a dialog that may be open over it.
  const TMonitorStopSignals stopSignals([&window] {
    window->close();
    QCoreApplication::quit();
  });
  return QApplication::exec();
}

}  // namespace adc::monitor
