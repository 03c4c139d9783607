#include "adcmonitor/MonitorWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "adcmonitor/Modes.h"
#include "adcmonitor/PlotMath.h"
#include "adcmonitor/RecordingReplay.h"
#include "capture/SerialLine.h"

namespace adc::monitor {

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label that moves the focus to `buddy` with Alt and its underlined letter.
QLabel* BuddyLabel(const QString& caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setBuddy(buddy);
  return label;
}

QPushButton* NamedButton(const QString& caption, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setAccessibleName(name);
  return button;
}

// An event as the log shows it: time, what happened, and the line it happened to.
QString EventText(const TMonitorEvent& event) {
  QString text = TimeOfDayText(event.Time) + QStringLiteral("  ") + FromUtf8(event.Text);
  if (!event.Line.empty()) text += QStringLiteral("  \u2190 ") + FromUtf8(event.Line);
  return text;
}

// What the user reads for a piece of a line dropped, in adcdecode's words.
std::string DroppedText(std::uint64_t total) {
  return "the unfinished line dropped (" + std::to_string(total) + " dropped in all)";
}

}  // namespace

TMonitorWindow::TMonitorWindow(const TMonitorSettings& settings, std::string decimalChar,
                               QWidget* parent)
    : QMainWindow(parent),
      core_(settings.Mode, std::move(decimalChar)),
      link_([this](std::string_view bytes, TTime time) { TakeBytes(bytes, time); }),
      readoutModel_(core_),
      hiddenChannels_(settings.HiddenChannels) {
  setWindowTitle(QStringLiteral("adcmonitor"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(CreateConnectionBar());
  layout->addWidget(CreatePlotBar());
  layout->addWidget(CreateViews(), 1);
  setCentralWidget(central);

  // Texts of any length (a port's path, a file's) that must not widen the window.
  countsLabel_ = new TElidedLabel(this);
  countsLabel_->setObjectName(QStringLiteral("Counts"));
  recordingLabel_ = new TElidedLabel(this);
  replayProgress_ = new QProgressBar(this);
  replayProgress_->setAccessibleName(QStringLiteral("Replay progress"));
  replayProgress_->setRange(0, 100);
  replayProgress_->setFormat(QStringLiteral("replaying %p%"));
  replayProgress_->hide();
  statusBar()->addWidget(countsLabel_, 2);
  statusBar()->addWidget(replayProgress_);
  statusBar()->addPermanentWidget(recordingLabel_, 1);

  CreateMenus();
  CreateTimers();
  ConnectPlotControls();

  portBox_->setCurrentText(settings.Port);
  speedBox_->setCurrentText(settings.Speed);
  framingBox_->setCurrentText(settings.Framing);
  spanBox_->setCurrentIndex(settings.Span);
  if (settings.Geometry.isEmpty() || !restoreGeometry(settings.Geometry)) resize(1000, 680);

  connect(&link_, &TPortLink::StateChanged, this, &TMonitorWindow::LinkStateChanged);
  connect(&link_, &TPortLink::Lost, this, [this](const QString& why) {
    const TTime now = TClock::now();
    core_.PortLost(now, why.toStdString());
    if (assembler_.Reset()) core_.Note(now, DroppedText(assembler_.DroppedCount()));
  });
  connect(&link_, &TPortLink::Back, this, [this] {
    assembler_.StartAfterOpen();
    core_.PortBack(TClock::now(), link_.Path().toStdString());
  });
  connect(&link_, &TPortLink::Appeared, this, [this] {
    assembler_.StartAfterOpen();
    core_.Note(TClock::now(), "connected to " + link_.Path().toStdString());
  });
  connect(&link_, &TPortLink::RetryFailed, this, [this](const QString& why) {
    ShowProblem(QStringLiteral("Cannot open ") + link_.Path() + QStringLiteral(": ") + why);
  });
  connect(&link_, &TPortLink::Refused, this, [this](const QString& why) {
    ShowProblem(QStringLiteral("Cannot use ") + link_.Path() + QStringLiteral(": ") + why);
  });
  LinkStateChanged();
  Redraw();
}

TMonitorWindow::~TMonitorWindow() {
  replay_.Cancel();
  link_.Disconnect();
  recorder_.Stop();
}

// The plot above, the readout and the event log below it, side by side.
QWidget* TMonitorWindow::CreateViews() {
  constexpr int kViewsSizeUnit = 1000;  // QSplitter scales the sizes to the space there is
  plot_ = new TPlotView(this);
  plot_->SetHiddenChannels(hiddenChannels_);
  plot_->setMinimumWidth(400);

  table_ = new QTableView(this);
  table_->setAccessibleName(QStringLiteral("Channels"));
  table_->setModel(&readoutModel_);
  table_->verticalHeader()->hide();
  // Rows as tall as a line of text and the check box need, so that eight channels fit beside
  // the plot.
  table_->verticalHeader()->setDefaultSectionSize(
      std::max(table_->fontMetrics().height(),
               table_->style()->pixelMetric(QStyle::PM_IndicatorHeight)) +
      6);
  // Columns fitted to their texts by RedrawPlot, not at each change: a fit lays out every cell.
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setTabKeyNavigation(false);

  events_ = new QPlainTextEdit(this);
  events_->setAccessibleName(QStringLiteral("Events"));
  events_->setReadOnly(true);
  events_->setMaximumBlockCount(static_cast<int>(TMonitorCore::kMaxEvents));
  events_->setTabChangesFocus(true);
  events_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QScrollBar* eventsBar = events_->verticalScrollBar();
  connect(eventsBar, &QScrollBar::valueChanged, this,
          [this, eventsBar](int value) { eventsFollow_ = value >= eventsBar->maximum(); });
  connect(eventsBar, &QScrollBar::rangeChanged, this, [this, eventsBar](int /*low*/, int high) {
    if (eventsFollow_) eventsBar->setValue(high);
  });

  auto* lower = new QSplitter(Qt::Horizontal);
  lower->addWidget(table_);
  lower->addWidget(events_);
  lower->setStretchFactor(0, 3);
  lower->setStretchFactor(1, 2);
  auto* split = new QSplitter(Qt::Vertical);
  viewsSplit_ = split;
  split->addWidget(plot_);
  split->addWidget(lower);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  // The stretch factors share out only what is left beyond the views' size hints, in which the
  // table and the log ask for more than the plot: the plot's three quarters set as sizes.
  split->setSizes({3 * kViewsSizeUnit, kViewsSizeUnit});
  split->setChildrenCollapsible(false);
  SetUnit(FromUtf8(ModeEntry(core_.Mode()).Unit));
  return split;
}

QWidget* TMonitorWindow::CreateConnectionBar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);

  portBox_ = new QComboBox(bar);
  portBox_->setEditable(true);
  portBox_->setInsertPolicy(QComboBox::NoInsert);
  portBox_->setAccessibleName(QStringLiteral("Port"));
  portBox_->setMinimumContentsLength(28);
  portBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  PortsChanged();

  speedBox_ = new QComboBox(bar);
  speedBox_->setEditable(true);
  speedBox_->setInsertPolicy(QComboBox::NoInsert);
  speedBox_->setAccessibleName(QStringLiteral("Speed"));
  for (const std::string& speed : StandardSpeeds()) speedBox_->addItem(FromUtf8(speed));

  framingBox_ = new QComboBox(bar);
  framingBox_->setAccessibleName(QStringLiteral("Framing"));
  for (const std::string& framing : StandardFramings()) framingBox_->addItem(FromUtf8(framing));

  connectButton_ = NamedButton(QStringLiteral("Connect"), QStringLiteral("Connect"), bar);
  connect(connectButton_, &QPushButton::clicked, this, &TMonitorWindow::ConnectClicked);

  modeBox_ = new QComboBox(bar);
  modeBox_->setAccessibleName(QStringLiteral("Mode"));
  for (const TModeEntry& entry : ModeTable()) {
    modeBox_->addItem(FromUtf8(entry.Caption), static_cast<int>(entry.Mode));
    const int item = modeBox_->count() - 1;
    modeBox_->setItemData(item, FromUtf8(entry.Description), Qt::ToolTipRole);
    modeBox_->setItemData(item, FromUtf8(entry.Description), Qt::AccessibleDescriptionRole);
  }
  modeBox_->setCurrentIndex(modeBox_->findData(static_cast<int>(core_.Mode())));
  modeBox_->setAccessibleDescription(FromUtf8(ModeEntry(core_.Mode()).Description));
  connect(modeBox_, &QComboBox::currentIndexChanged, this, &TMonitorWindow::ModeChosen);

  // A screen reader hears the state itself as the label's name (LinkStateChanged keeps it).
  stateLabel_ = new TElidedLabel(bar);
  stateLabel_->setObjectName(QStringLiteral("State"));
  stateLabel_->setAccessibleDescription(QStringLiteral("connection state"));
  stateLabel_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);

  row->addWidget(BuddyLabel(QStringLiteral("&Port"), portBox_, bar));
  row->addWidget(portBox_, 3);
  row->addWidget(BuddyLabel(QStringLiteral("&Speed"), speedBox_, bar));
  row->addWidget(speedBox_);
  row->addWidget(BuddyLabel(QStringLiteral("&Framing"), framingBox_, bar));
  row->addWidget(framingBox_);
  row->addWidget(connectButton_);
  row->addSpacing(12);
  row->addWidget(BuddyLabel(QStringLiteral("&Mode"), modeBox_, bar));
  row->addWidget(modeBox_);
  row->addSpacing(12);
  row->addWidget(stateLabel_, 2);
  return bar;
}

QWidget* TMonitorWindow::CreatePlotBar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);

  recordButton_ = NamedButton(QStringLiteral("&Record"), QStringLiteral("Record"), bar);
  recordButton_->setCheckable(true);
  connect(recordButton_, &QPushButton::clicked, this, &TMonitorWindow::RecordClicked);

  spanBox_ = new QComboBox(bar);
  spanBox_->setAccessibleName(QStringLiteral("Span"));
  for (int i = 0; i < kPlotSpanCount; ++i) {
    spanBox_->addItem(PlotSpanCaption(static_cast<TPlotSpan>(i)));
  }

  autoYBox_ = new QCheckBox(QStringLiteral("&Auto y-range"), bar);
  autoYBox_->setAccessibleName(QStringLiteral("Auto y-range"));
  autoYBox_->setChecked(true);
  yLowBox_ = new QDoubleSpinBox(bar);
  yLowBox_->setAccessibleName(QStringLiteral("Y from"));
  yHighBox_ = new QDoubleSpinBox(bar);
  yHighBox_->setAccessibleName(QStringLiteral("Y to"));
  const TModeYRange range = ModeYRange(core_.Mode());
  for (QDoubleSpinBox* box : {yLowBox_, yHighBox_}) {
    box->setRange(-1e12, 1e12);
    box->setDecimals(range.Decimals);
    box->setEnabled(false);
    // Wide enough for the bounds a user types, not for the largest the box takes.
    box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("-000000.00")) + 30);
  }
  yLowBox_->setValue(range.Low);
  yHighBox_->setValue(range.High);

  pauseButton_ = NamedButton(QStringLiteral("Pa&use"), QStringLiteral("Pause"), bar);
  pauseButton_->setCheckable(true);
  pauseButton_->setToolTip(QStringLiteral("Freeze the plot; reading and recording go on"));
  liveButton_ = NamedButton(QStringLiteral("L&ive"), QStringLiteral("Live"), bar);
  liveButton_->setToolTip(QStringLiteral("Follow the newest readings again (Home on the plot)"));
  liveButton_->setEnabled(false);
  clearButton_ = NamedButton(QStringLiteral("C&lear"), QStringLiteral("Clear"), bar);
  connect(clearButton_, &QPushButton::clicked, this, [this] {
    core_.Clear();
    events_->clear();
    eventsShown_ = core_.EventSerial();
    latestX_ = 0;
    RedrawNow();
  });

  row->addWidget(recordButton_);
  row->addSpacing(12);
  row->addWidget(BuddyLabel(QStringLiteral("Spa&n"), spanBox_, bar));
  row->addWidget(spanBox_);
  row->addWidget(autoYBox_);
  row->addWidget(BuddyLabel(QStringLiteral("from"), yLowBox_, bar));
  row->addWidget(yLowBox_);
  row->addWidget(BuddyLabel(QStringLiteral("to"), yHighBox_, bar));
  row->addWidget(yHighBox_);
  row->addWidget(pauseButton_);
  row->addWidget(liveButton_);
  row->addWidget(clearButton_);
  row->addStretch(1);
  return bar;
}

// Once every widget exists, since each of these redraws.
void TMonitorWindow::ConnectPlotControls() {
  connect(spanBox_, &QComboBox::currentIndexChanged, this, &TMonitorWindow::YRangeChanged);
  for (QDoubleSpinBox* box : {yLowBox_, yHighBox_}) {
    connect(box, &QDoubleSpinBox::valueChanged, this, &TMonitorWindow::YRangeChanged);
  }
  connect(autoYBox_, &QCheckBox::toggled, this, &TMonitorWindow::YRangeChanged);
  connect(pauseButton_, &QPushButton::toggled, this, [this](bool paused) {
    // Pressed, the button says what pressing it again does.
    const QString caption = paused ? QStringLiteral("Res&ume") : QStringLiteral("Pa&use");
    pauseButton_->setText(caption);
    pauseButton_->setAccessibleName(QString(caption).remove(QLatin1Char('&')));
    if (paused) pausedEnd_ = PlotEnd();
    RedrawNow();
  });
  // A new mode's values have a range of their own.
  connect(modeBox_, &QComboBox::currentIndexChanged, this, [this] {
    const TModeYRange range = ModeYRange(core_.Mode());
    for (QDoubleSpinBox* box : {yLowBox_, yHighBox_}) {
      const QSignalBlocker block(box);
      box->setDecimals(range.Decimals);
    }
    const QSignalBlocker block(yLowBox_);
    yLowBox_->setValue(range.Low);
    yHighBox_->setValue(range.High);
  });
  connect(liveButton_, &QPushButton::clicked, plot_, &TPlotView::ReturnToLive);
  connect(plot_, &TPlotView::FollowingChanged, liveButton_,
          [this](bool following) { liveButton_->setEnabled(!following); });
  connect(plot_, &TPlotView::HiddenChannelsChanged, &readoutModel_, &TReadoutModel::SetHidden);
  connect(&readoutModel_, &TReadoutModel::HiddenChanged, plot_, &TPlotView::SetHiddenChannels);
  readoutModel_.SetHidden(plot_->HiddenChannels());
}

void TMonitorWindow::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Open capture\u2026"), QKeySequence::Open, this,
                  &TMonitorWindow::OpenCaptureClicked);
  file->addAction(QStringLiteral("&Record to\u2026"), this, &TMonitorWindow::RecordToClicked);
  stopRecordingAction_ =
      file->addAction(QStringLiteral("S&top recording"), this, &TMonitorWindow::StopRecording);
  stopRecordingAction_->setEnabled(false);
  file->addSeparator();
  file->addAction(QStringLiteral("Export plot as &PNG\u2026"), this, [this] {
    ExportClicked(QStringLiteral("PNG image (*.png)"), QStringLiteral("png"));
  });
  file->addAction(QStringLiteral("Export plot as &SVG\u2026"), this, [this] {
    ExportClicked(QStringLiteral("SVG image (*.svg)"), QStringLiteral("svg"));
  });
  file->addSeparator();
  file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, &QWidget::close);
}

void TMonitorWindow::CreateTimers() {
  redrawTimer_.setInterval(kRedrawMs);
  connect(&redrawTimer_, &QTimer::timeout, this, &TMonitorWindow::Redraw);
  redrawTimer_.start();
  flushTimer_.setInterval(TRecorder::kFlushMs);
  connect(&flushTimer_, &QTimer::timeout, this, &TMonitorWindow::FlushRecording);
  flushTimer_.start();
  // A device node that appears or goes changes /dev; the stable names live in a folder that
  // itself comes and goes with the first and last USB adapter.
  deviceWatcher_.addPath(QStringLiteral("/dev"));
  connect(&deviceWatcher_, &QFileSystemWatcher::directoryChanged, this,
          &TMonitorWindow::PortsChanged);
}

TMonitorSettings TMonitorWindow::CurrentSettings() const {
  TMonitorSettings settings;
  settings.Port = portBox_->currentText();
  settings.Speed = speedBox_->currentText();
  settings.Framing = framingBox_->currentText();
  settings.Mode = core_.Mode();
  settings.Span = static_cast<TPlotSpan>(spanBox_->currentIndex());
  settings.HiddenChannels = plot_->HiddenChannels();
  settings.Geometry = saveGeometry();
  return settings;
}

QString TMonitorWindow::StateText() const {
  switch (link_.State()) {
    case lsDisconnected:
      return QStringLiteral("Disconnected");
    case lsConnected:
      return QStringLiteral("Connected to ") + link_.Path();
    case lsWaiting:
      return QStringLiteral("Waiting for ") + link_.Path() +
             (link_.WaitingToAppear() ? QStringLiteral(" to appear")
                                      : QStringLiteral(" to come back"));
  }
  return {};
}

QString TMonitorWindow::ConnectPort(const QString& path, const QString& lineSettings) {
  portBox_->setCurrentText(path);
  const qsizetype slash = lineSettings.indexOf(QLatin1Char('/'));
  speedBox_->setCurrentText(lineSettings.left(slash));
  if (slash >= 0) framingBox_->setCurrentText(lineSettings.mid(slash + 1));
  QString error = link_.Connect(path, lineSettings);
  if (!error.isEmpty()) {
    ShowProblem(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + error);
    return error;
  }
  assembler_.StartAfterOpen();
  // The port's lines are in the mode's unit, whatever a replay showed before.
  SetUnit(FromUtf8(ModeEntry(core_.Mode()).Unit));
  if (link_.WaitingToAppear()) {
    // An adapter not plugged in yet: tried every TPortLink::kRetryMs, as one that went away.
    core_.Note(TClock::now(), "waiting for " + path.toStdString() + " to appear");
  } else {
    core_.Note(TClock::now(), "connected to " + path.toStdString());
  }
  return {};
}

void TMonitorWindow::DisconnectPort() {
  if (link_.State() == lsDisconnected) return;
  link_.Disconnect();
  const TTime now = TClock::now();
  core_.PortClosed(now);
  if (assembler_.Reset()) core_.Note(now, DroppedText(assembler_.DroppedCount()));
  RedrawNow();
}

void TMonitorWindow::ConnectClicked() {
  if (link_.State() != lsDisconnected) {
    DisconnectPort();
    return;
  }
  const QString settings =
      speedBox_->currentText().trimmed() + QLatin1Char('/') + framingBox_->currentText();
  const std::string problem = CheckLineSettingsText(settings.toStdString());
  if (!problem.empty()) {
    ShowProblem(FromUtf8(problem));
    return;
  }
  ConnectPort(portBox_->currentText().trimmed(), settings);
}

void TMonitorWindow::LinkStateChanged() {
  const bool disconnected = link_.State() == lsDisconnected;
  const QString caption = disconnected ? QStringLiteral("Connect") : QStringLiteral("Disconnect");
  connectButton_->setText(caption);
  connectButton_->setAccessibleName(caption);
  portBox_->setEnabled(disconnected);
  speedBox_->setEnabled(disconnected);
  framingBox_->setEnabled(disconnected);
  stateLabel_->SetFullText(StateText());
}

QString TMonitorWindow::StartRecording(const QString& path) {
  // A recording that goes on in another file: the new file is made first, so that one that
  // cannot be made leaves the running recording as it is. Nothing is read in between (this is
  // the window's thread): the last row of the one file and the first of the other are
  // neighbouring lines.
  const bool switching = recordingShown_;
  if (switching) {
    if (QFile probe(path); !probe.open(QIODevice::WriteOnly)) {
      QString text = probe.errorString();
      ShowProblem(QStringLiteral("Cannot record to ") + path + QStringLiteral(": ") + text);
      return text;
    }
    StopRecording();
  }
  const std::string error = recorder_.Start(path.toStdString());
  if (!error.empty()) {
    QString text = FromUtf8(error);
    ShowProblem(QStringLiteral("Cannot record to ") + path + QStringLiteral(": ") + text);
    ShowRecordingState(false);
    return text;
  }
  core_.SetRecordSink(&recorder_);
  recordingShown_ = true;
  ShowRecordingState(true);
  recordingLabel_->SetFullText(QStringLiteral("Recording to ") + path);
  core_.Note(TClock::now(), "recording to " + path.toStdString());
  return {};
}

void TMonitorWindow::StopRecording() {
  if (!recordingShown_) return;
  recordingShown_ = false;
  core_.SetRecordSink(nullptr);
  recorder_.Stop();
  ShowRecordingState(false);
  const QString failure = FromUtf8(recorder_.Failure());
  recordingLabel_->SetFullText(failure.isEmpty() ? QString()
                                                 : QStringLiteral("Recording stopped: ") + failure);
  // A recording that failed is told by the one who found it, with the reason.
  if (failure.isEmpty()) {
    core_.Note(TClock::now(), "recording to " + recorder_.Path() + " stopped (" +
                                  std::to_string(recorder_.RowCount()) + " rows)");
  }
}

void TMonitorWindow::ShowRecordingState(bool recording) {
  recordButton_->setChecked(recording);
  recordButton_->setText(recording ? QStringLiteral("Stop &recording") : QStringLiteral("&Record"));
  stopRecordingAction_->setEnabled(recording);
  // One mode for the whole file, as adcdecode writes it; and none while a replay decodes.
  modeBox_->setEnabled(!recording && !Replaying());
}

QString TMonitorWindow::AskRecordingPath() {
  QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Record to"), QString(),
                                              QStringLiteral("CSV file (*.csv)"));
  // A name typed without an ending gets ".csv", as Export gives the format's; the dialog asked
  // about the name typed, so a file of the full name is asked about here.
  if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  path += QStringLiteral(".csv");
  if (QFileInfo::exists(path) &&
      QMessageBox::question(this, QStringLiteral("Record to"),
                            QStringLiteral("%1 exists already.\n\nReplace it?").arg(path),
                            QMessageBox::Yes | QMessageBox::Cancel,
                            QMessageBox::Cancel) != QMessageBox::Yes) {
    return {};
  }
  return path;
}

void TMonitorWindow::RecordClicked() {
  if (recorder_.Recording()) {
    StopRecording();
    return;
  }
  ShowRecordingState(false);
  const QString path = AskRecordingPath();
  if (!path.isEmpty()) StartRecording(path);
}

void TMonitorWindow::RecordToClicked() {
  if (recordingShown_) {
    const QString question = QStringLiteral(
                                 "Recording to %1.\n\nEnd this file and go on "
                                 "recording in another one?")
                                 .arg(FromUtf8(recorder_.Path()));
    if (QMessageBox::question(this, QStringLiteral("Record to another file"), question,
                              QMessageBox::Yes | QMessageBox::Cancel,
                              QMessageBox::Cancel) != QMessageBox::Yes) {
      return;
    }
  }
  const QString path = AskRecordingPath();
  if (!path.isEmpty()) StartRecording(path);
}

void TMonitorWindow::FlushRecording() {
  if (!recordingShown_) return;
  // The writer thread may have failed since the last flush.
  if (recorder_.Flush()) {
    // A full queue had the port wait: it reads again once the writer has caught up.
    link_.SetReadingPaused(recorder_.Backlogged());
    return;
  }
  link_.SetReadingPaused(false);
  StopRecording();
  const QString failure = FromUtf8(recorder_.Failure());
  // Once in the log; the status bar says it too.
  core_.Note(TClock::now(), "recording stopped: " + failure.toStdString());
  statusBar()->showMessage(QStringLiteral("The recording stopped: ") + failure, kProblemShownMs);
}

QString TMonitorWindow::Replay(const QString& path) {
  if (QFile file(path); !file.open(QIODevice::ReadOnly)) {
    ShowProblem(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + file.errorString());
    return file.errorString();
  }
  core_.Clear();
  events_->clear();
  eventsShown_ = core_.EventSerial();
  // Replayed lines are decoded apart from the port's: the recording, which is of the port's
  // lines, never sees them.
  replaying_ = true;
  // Emptied on the screen at once, not left showing rows of a core that holds none (blank
  // cells, for as long as a long replay decodes).
  RedrawNow();
  replayStarted_ = std::chrono::steady_clock::now();
  modeBox_->setEnabled(false);
  // A replay started anew drops the one before; an end that it had posted already is stale.
  const std::uint64_t generation = ++replayGeneration_;
  replay_.Start(path, core_.Mode(), core_.DecimalChar(), [this, generation] {
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation == replayGeneration_) FinishReplay();
        },
        Qt::QueuedConnection);
  });
  core_.Note(TClock::now(), "replaying " + path.toStdString());
  return {};
}

void TMonitorWindow::FinishReplay() {
  TReplayed replayed = replay_.Take();
  replaying_ = false;
  replayProgress_->hide();
  ShowRecordingState(recordingShown_);
  if (replayed.Core) {
    if (!replayed.Error.isEmpty()) ShowProblem(QStringLiteral("Cannot read: ") + replayed.Error);
    core_.TakeReplayed(std::move(*replayed.Core));
    latestX_ = replayed.LatestX;
    SetUnit(replayed.Unit.empty() ? FromUtf8(ModeEntry(core_.Mode()).Unit)
                                  : FromUtf8(replayed.Unit));
    core_.Note(TClock::now(), replayed.Recording ? "replayed a recording" : "replayed a capture");
  }
  // The port's lines that came meanwhile, in their order.
  for (auto& [bytes, time] : std::exchange(heldBytes_, {})) TakeBytes(bytes, time);
  RedrawNow();
  emit ReplayFinished();
}

void TMonitorWindow::ShowReplayProgress() {
  if (!replay_.Running()) return;
  if (std::chrono::steady_clock::now() - replayStarted_ <
      std::chrono::milliseconds(kReplayProgressAfterMs)) {
    return;
  }
  replayProgress_->setValue(static_cast<int>(replay_.Progress() * 100));
  replayProgress_->show();
}

void TMonitorWindow::SetUnit(const QString& unit) {
  unit_ = unit;
  plot_->SetUnit(unit);
  readoutModel_.SetUnit(unit);
}

void TMonitorWindow::OpenCaptureClicked() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open capture"));
  if (path.isEmpty()) return;
  // A replay takes the place of what the port's lines showed: asked first while they come.
  if (link_.State() != lsDisconnected && core_.LineCount() > 0) {
    const QString question =
        QStringLiteral(
            "Replaying %1 replaces the readout, plot and log of the %2 lines read from "
            "%3 so far. The port is still read, and a recording goes on.\n\nReplay?")
            .arg(path)
            .arg(core_.LineCount())
            .arg(link_.Path());
    if (QMessageBox::question(this, QStringLiteral("Open capture"), question,
                              QMessageBox::Yes | QMessageBox::Cancel,
                              QMessageBox::Cancel) != QMessageBox::Yes) {
      return;
    }
  }
  Replay(path);
}

bool TMonitorWindow::ExportPlot(const QString& path) {
  const bool svg = path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive);
  const bool saved = svg ? plot_->SaveSvg(path) : plot_->SavePng(path);
  if (!saved) ShowProblem(QStringLiteral("Cannot write ") + path);
  return saved;
}

void TMonitorWindow::ExportClicked(const QString& filter, const QString& suffix) {
  QString path =
      QFileDialog::getSaveFileName(this, QStringLiteral("Export plot"), QString(), filter);
  if (path.isEmpty()) return;
  // A name without an ending gets the format's, which also makes ExportPlot write that format.
  if (QFileInfo(path).suffix().isEmpty()) path += QLatin1Char('.') + suffix;
  ExportPlot(path);
}

void TMonitorWindow::SetMode(TConversionMode mode) {
  modeBox_->setCurrentIndex(modeBox_->findData(static_cast<int>(mode)));
}

void TMonitorWindow::ModeChosen(int index) {
  const auto mode = static_cast<TConversionMode>(modeBox_->itemData(index).toInt());
  if (mode == core_.Mode()) return;
  core_.SetMode(mode);
  const TModeEntry& entry = ModeEntry(mode);
  modeBox_->setAccessibleDescription(FromUtf8(entry.Description));
  SetUnit(FromUtf8(entry.Unit));
  core_.Note(TClock::now(), "mode " + std::string(entry.Name) + ": readout and plot start afresh");
  RedrawNow();
}

// A change of span or range applies at once, also while the plot is paused.
void TMonitorWindow::YRangeChanged() {
  yLowBox_->setEnabled(!autoYBox_->isChecked());
  yHighBox_->setEnabled(!autoYBox_->isChecked());
  if (pauseButton_->isChecked()) {
    DrawPlot(pausedEnd_);
  } else {
    RedrawNow();
  }
}

void TMonitorWindow::PortsChanged() {
  const QString byId = QStringLiteral("/dev/serial/by-id");
  if (QFileInfo::exists(byId) && !deviceWatcher_.directories().contains(byId)) {
    deviceWatcher_.addPath(byId);
  }
  QStringList ports;
  for (const capture::TSerialPort& port : capture::ListSerialPorts()) {
    ports.append(FromUtf8(port.Name));
  }
  QStringList shown;
  for (int i = 0; i < portBox_->count(); ++i) shown.append(portBox_->itemText(i));
  if (ports == shown) return;
  const QString typed = portBox_->currentText();
  portBox_->clear();
  portBox_->addItems(ports);
  portBox_->setCurrentText(typed);
}

void TMonitorWindow::TakeBytes(std::string_view bytes, TTime time) {
  // Called from the device's notifier: nothing may unwind through Qt's frames. Decoding throws
  // nothing; what is left is running out of memory, which ends these bytes, not the program.
  try {
    if (Replaying()) {
      heldBytes_.emplace_back(bytes, time);
      return;
    }
    const std::uint64_t dropped = assembler_.DroppedCount();
    const std::uint64_t tooLong = assembler_.TooLongCount();
    assembler_.Feed(
        bytes, [this, time](std::string_view line) { core_.TakeLine(line, time); },
        [this, time] {
          core_.Note(time,
                     capture::LineTooLongText(assembler_.MaxLine(), assembler_.DroppedCount()));
        });
    if (assembler_.DroppedCount() - dropped != assembler_.TooLongCount() - tooLong) {
      core_.Note(time, "a line cut at the start of the connection: " +
                           DroppedText(assembler_.DroppedCount()));
    }
  } catch (const std::exception& error) {
    assembler_.Reset();
    ShowProblem(QStringLiteral("Lines lost: ") + QString::fromLocal8Bit(error.what()));
  }
  latestX_ = PlotX(time);
  // A writer that cannot keep up has the port wait (FlushRecording lets it read again).
  if (recordingShown_ && recorder_.Backlogged()) link_.SetReadingPaused(true);
}

void TMonitorWindow::ShowProblem(const QString& text) {
  statusBar()->showMessage(text, kProblemShownMs);
  core_.Note(TClock::now(), text.toStdString());
}

void TMonitorWindow::AppendNewEvents() {
  const std::uint64_t serial = core_.EventSerial();
  if (serial == eventsShown_) return;
  const auto& events = core_.Events();
  const std::uint64_t fresh = std::min<std::uint64_t>(serial - eventsShown_, events.size());
  QStringList texts;
  for (auto it = events.end() - static_cast<std::ptrdiff_t>(fresh); it != events.end(); ++it) {
    texts.append(EventText(*it));
  }
  // The log follows the newest events, as a terminal does, unless the user scrolled up.
  const bool following = eventsFollow_;
  events_->appendPlainText(texts.join(QLatin1Char('\n')));
  if (following) {
    // Scrolled to the start of the last line, not sideways to its end.
    events_->horizontalScrollBar()->setValue(0);
    QScrollBar* bar = events_->verticalScrollBar();
    bar->setValue(bar->maximum());
    eventsFollow_ = true;
  }
  eventsShown_ = serial;
}

void TMonitorWindow::Redraw() {
  RedrawPlot(false);
}

void TMonitorWindow::RedrawPlot(bool force) {
  // Nothing to see in a minimized window: it is brought up to date when it shows again.
  if (!force && isMinimized()) return;
  // The texts are read by a person: a few times a second is enough, and each new text costs a
  // layout.
  const auto now = std::chrono::steady_clock::now();
  if (force || now - textsShown_ >= std::chrono::milliseconds(kTextRefreshMs)) {
    textsShown_ = now;
    readoutModel_.Refresh();
    if (force || now - columnsFitted_ >= std::chrono::milliseconds(kColumnsFitMs)) {
      columnsFitted_ = now;
      table_->resizeColumnsToContents();
    }
    FitReadout();
    AppendNewEvents();
    ShowReplayProgress();
    QString counts = QStringLiteral("%1 lines, %2 not readings, %3 failed values")
                         .arg(core_.LineCount())
                         .arg(core_.NotReadingCount())
                         .arg(core_.FailedValueCount());
    if (assembler_.DroppedCount() > 0) {
      const std::uint64_t dropped = assembler_.DroppedCount();
      counts += (dropped == 1 ? QStringLiteral(", %1 cut line dropped")
                              : QStringLiteral(", %1 cut lines dropped"))
                    .arg(dropped);
    }
    countsLabel_->SetFullText(counts);
  }
  if (pauseButton_->isChecked()) return;
  const double end = PlotEnd();
  // Until the span has moved by a pixel column, a redraw would show what the last one showed
  // (new points land in the last column): a 10-minute span is drawn about once a second.
  if (!force && plot_->ShowsAlready(end)) return;
  DrawPlot(end, force);
}

// A live plot ends now; a replay ends at its last line.
double TMonitorWindow::PlotEnd() const {
  return link_.State() == lsDisconnected && latestX_ > 0 ? latestX_ : PlotX(TClock::now());
}

void TMonitorWindow::DrawPlot(double end, bool textsNow) {
  TYRange yRange;
  yRange.Automatic = autoYBox_->isChecked();
  yRange.Low = yLowBox_->value();
  yRange.High = yHighBox_->value();
  plot_->Redraw(core_, end, PlotSpanMilliseconds(static_cast<TPlotSpan>(spanBox_->currentIndex())),
                yRange, textsNow);
}

// The readout tall enough for its channels, up to kReadoutRowsShown, taken from the plot; set
// when the number of channels changes, so that a size the user chose stays until then.
void TMonitorWindow::FitReadout() {
  const int rows = std::min(readoutModel_.rowCount(), kReadoutRowsShown);
  if (rows == readoutRowsFitted_) return;
  readoutRowsFitted_ = rows;
  if (rows == 0) return;
  const int rowHeight = table_->verticalHeader()->defaultSectionSize();
  const int frame = 2 * table_->frameWidth();
  const int scrollBar = table_->horizontalScrollBar()->isVisible()
                            ? table_->horizontalScrollBar()->sizeHint().height()
                            : 0;
  const int wanted = table_->horizontalHeader()->height() + rows * rowHeight + frame + scrollBar;
  QList<int> sizes = viewsSplit_->sizes();
  const int total = sizes[0] + sizes[1];
  if (sizes[1] >= wanted) return;
  sizes[1] = std::min(wanted, total - plot_->minimumSizeHint().height());
  sizes[0] = total - sizes[1];
  viewsSplit_->setSizes(sizes);
}

void TMonitorWindow::RedrawNow() {
  RedrawPlot(true);
}

void TMonitorWindow::closeEvent(QCloseEvent* event) {
  QSettings store;
  SaveMonitorSettings(store, CurrentSettings());
  replay_.Cancel();
  link_.Disconnect();
  StopRecording();
  event->accept();
}

}  // namespace adc::monitor
