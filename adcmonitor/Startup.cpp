#include "adcmonitor/Startup.h"

#include <QApplication>
#include <QSettings>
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

std::unique_ptr<TMonitorWindow> OpenMonitorWindow(const TMonitorOptions& options) {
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
  window->show();
  if (options.Record) window->StartRecording(QString::fromStdString(*options.Record));
  if (options.Capture) window->Replay(QString::fromStdString(*options.Capture));
  if (options.Port) window->ConnectPort(settings.Port, settings.Speed + "/" + settings.Framing);
  return window;
}

int RunMonitor(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const TStartDecision decision = DecideStart(arguments, std::cout, std::cerr);
  if (!decision.OpenWindow) return decision.ExitStatus;
  QApplication application(argc, argv);
  SetApplicationIdentity();
  const auto window = OpenMonitorWindow(decision.Options);
  // Closed as by its close button; quit as well, for a dialog that may be open over it.
  const TMonitorStopSignals stopSignals([&window] {
    window->close();
    QCoreApplication::quit();
  });
  return QApplication::exec();
}

}  // namespace adc::monitor
