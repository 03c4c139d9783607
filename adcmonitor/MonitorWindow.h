// TMonitorWindow: adcmonitor's main window. A connection bar (port, speed, framing, connect,
// mode, state), the plot with its controls (span, y-range, pause, clear), the readout table and
// the event log; recording and replay from the File menu or the Record button. The window only
// builds widgets and connects them: the lines are handled by TMonitorCore, the device by
// TPortLink, the file by TRecorder (and its writer thread), a replay by TReplayJob on a worker.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>

#include "adcmonitor/ElidedLabel.h"
#include "adcmonitor/LineAssembler.h"
#include "adcmonitor/MonitorCore.h"
#include "adcmonitor/MonitorSettings.h"
#include "adcmonitor/PlotView.h"
#include "adcmonitor/PortLink.h"
#include "adcmonitor/ReadoutModel.h"
#include "adcmonitor/Recorder.h"
#include "adcmonitor/Replay.h"
#include "capture/LongLines.h"

namespace adc::monitor {

class TMonitorWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kRedrawMs = 40;        // the plot: at most 25 redraws a second
  static constexpr int kTextRefreshMs = 200;  // the readout, the log and the counts
  static constexpr int kColumnsFitMs = 1000;  // the readout's columns fitted to their texts
  // A replay that takes longer than this shows its progress.
  static constexpr int kReplayProgressAfterMs = 300;
  // The readout grows to show this many channels before it scrolls.
  static constexpr int kReadoutRowsShown = 10;
  // How long the status bar shows a problem.
  static constexpr int kProblemShownMs = 10000;

  explicit TMonitorWindow(const TMonitorSettings& settings, std::string decimalChar,
                          QWidget* parent = nullptr);
  ~TMonitorWindow() override;

  // The settings as the controls and the window's geometry stand now.
  TMonitorSettings CurrentSettings() const;

  // What the controls and the menu do, callable without them (the command line, the tests).
  // Each returns the reason it failed, or empty; the window shows the reason as well.
  QString ConnectPort(const QString& path, const QString& lineSettings);
  void DisconnectPort();
  // The most bytes of a line from the port (--max-line), capture::kDefaultMaxLine unless set:
  // a longer line is dropped, counted and said in the log (TLineAssembler).
  void SetMaxLine(std::size_t maxLine) { assembler_.SetMaxLine(maxLine); }
  QString StartRecording(const QString& path);
  void StopRecording();
  // Starts replaying the file on a worker; the readout and plot show it when it is done
  // (ReplayFinished). Lines from the port meanwhile wait and follow it.
  QString Replay(const QString& path);
  bool Replaying() const { return replaying_; }
  void SetMode(TConversionMode mode);
  bool ExportPlot(const QString& path);  // PNG or SVG by the name's ending
  // The unit the plot's axis and the readout show: the mode's, or a replayed recording's.
  const QString& ShownUnit() const { return unit_; }

  const TMonitorCore& Core() const { return core_; }
  TPlotView* Plot() const { return plot_; }
  const TRecorder& Recording() const { return recorder_; }
  TLinkState LinkState() const { return link_.State(); }
  QString StateText() const;
  // Redraws the readout, the plot and the log now instead of at the next timer.
  void RedrawNow();

 signals:
  void ReplayFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* CreateConnectionBar();
  QWidget* CreatePlotBar();
  QWidget* CreateViews();
  void CreateMenus();
  void ConnectPlotControls();
  void CreateTimers();

  void ConnectClicked();
  void RecordClicked();
  // File → Record to…: a new recording, or while one runs, asked first, the same one going on
  // in another file.
  void RecordToClicked();
  QString AskRecordingPath();
  void OpenCaptureClicked();
  void FinishReplay();
  void ShowReplayProgress();
  void ExportClicked(const QString& filter, const QString& suffix);
  void ShowRecordingState(bool recording);
  void FitReadout();
  void SetUnit(const QString& unit);
  void PortsChanged();
  void LinkStateChanged();
  void TakeBytes(std::string_view bytes, TTime time);
  void FlushRecording();
  void Redraw();
  void RedrawPlot(bool force);
  void AppendNewEvents();
  void ShowProblem(const QString& text);
  void ModeChosen(int index);
  void YRangeChanged();
  void DrawPlot(double end, bool textsNow = true);
  double PlotEnd() const;

  TMonitorCore core_;
  TLineAssembler assembler_{capture::kDefaultMaxLine};
  TRecorder recorder_;
  TPortLink link_;
  TReadoutModel readoutModel_;
  QStringList hiddenChannels_;  // of the settings, until the plot is built

  QComboBox* portBox_ = nullptr;
  QComboBox* speedBox_ = nullptr;
  QComboBox* framingBox_ = nullptr;
  QPushButton* connectButton_ = nullptr;
  QComboBox* modeBox_ = nullptr;
  TElidedLabel* stateLabel_ = nullptr;
  QPushButton* recordButton_ = nullptr;
  QAction* stopRecordingAction_ = nullptr;
  QComboBox* spanBox_ = nullptr;
  QCheckBox* autoYBox_ = nullptr;
  QDoubleSpinBox* yLowBox_ = nullptr;
  QDoubleSpinBox* yHighBox_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  QPushButton* liveButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  TPlotView* plot_ = nullptr;
  QTableView* table_ = nullptr;
  QPlainTextEdit* events_ = nullptr;
  TElidedLabel* countsLabel_ = nullptr;
  TElidedLabel* recordingLabel_ = nullptr;
  QProgressBar* replayProgress_ = nullptr;
  QSplitter* viewsSplit_ = nullptr;

  QTimer redrawTimer_;
  QTimer flushTimer_;
  QFileSystemWatcher deviceWatcher_;  // /dev and /dev/serial/by-id: ports come and go
  std::uint64_t eventsShown_ = 0;     // EventSerial when the log was last brought up to date
  bool recordingShown_ = false;       // whether the window shows a recording under way
  // The log follows the newest event until the user scrolls it up, and again once back at the
  // bottom; kept apart from the scroll bar, whose range also grows by itself (a horizontal
  // scroll bar that appears takes a line of the view).
  bool eventsFollow_ = true;
  std::chrono::steady_clock::time_point textsShown_{};
  std::chrono::steady_clock::time_point columnsFitted_{};
  double pausedEnd_ = 0;  // where the plot's span ended when Pause was pressed
  double latestX_ = 0;    // of the latest line, for a plot of a replay
  QString unit_;

  TReplayJob replay_;
  bool replaying_ = false;              // from Replay until its result is taken
  std::uint64_t replayGeneration_ = 0;  // of the replay whose end is awaited
  std::chrono::steady_clock::time_point replayStarted_{};
  // Bytes from the port while a replay runs, with their times: taken after it.
  std::vector<std::pair<std::string, TTime>> heldBytes_;
  int readoutRowsFitted_ = 0;
};

}  // namespace adc::monitor
