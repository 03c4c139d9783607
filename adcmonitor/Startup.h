// adcmonitor's start: the command line is read before any window or display is opened, so that
// --help, --version and a bad option need no X server.
#pragma once

#include <QByteArray>
#include <QString>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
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

// Why no window can open on this platform and display (the values of QT_QPA_PLATFORM, DISPLAY
// and WAYLAND_DISPLAY), or empty when one may:
//   ("", "", "")  -> "Cannot open the display: DISPLAY is not set."    ("", ":0", "") -> ""
//   ("offscreen", "", "") -> ""    ("", "", "wayland-0") -> ""
std::string DisplayProblem(const QByteArray& platform, const QByteArray& display,
                           const QByteArray& waylandDisplay);

// The window with the stored settings, overridden by the options, shown, and the options'
// actions done: replay, recording, connection. Problems are shown in the window and written to
// `err`.
std::unique_ptr<TMonitorWindow> OpenMonitorWindow(const TMonitorOptions& options,
                                                  std::ostream& err);

// The whole program: DecideStart, then the application and the window.
int RunMonitor(int argc, char** argv);

}  // namespace adc::monitor
