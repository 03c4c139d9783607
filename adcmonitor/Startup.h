// adcmonitor's start: the command line is read before any window or display is opened, so that
// --help, --version and a bad option need no X server.
#pragma once

#include <QString>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>

#include "adcmonitor/MonitorOptions.h"
#include "adcmonitor/MonitorWindow.h"

namespace adc::monitor {

// What to do after reading the command line.
struct TStartDecision {
  bool OpenWindow = false;
  int ExitStatus = 0;  // when not OpenWindow
  TMonitorOptions Options;
};

// Writes the help, the version or the usage error; decides whether a window opens.
TStartDecision DecideStart(std::span<const std::string_view> arguments, std::ostream& out,
                           std::ostream& err);

// Sets the application's names, so that QSettings finds adcmonitor's file and the desktop
// groups the window under its entry.
void SetApplicationIdentity();

// The window with the stored settings, overridden by the options, shown, and the options'
// actions done: replay, recording, connection. Problems are shown in the window.
std::unique_ptr<TMonitorWindow> OpenMonitorWindow(const TMonitorOptions& options);

// The whole program: DecideStart, then the application and the window.
int RunMonitor(int argc, char** argv);

}  // namespace adc::monitor
