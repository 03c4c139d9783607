// The adcmonitor window on a real X server, fed through pseudo-terminals (openpty) and socat
// links: connecting by the controls and by the command line, the readout against the decoder,
// the recording against adcdecode, reconnecting, a failing recording, replay, pause, the
// settings of the next start, and a screenshot with two channels plotted.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <qcustomplot.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <cmath>
#include <map>
#include <memory>

#include "MonitorTestSupport.h"
#include "adcmonitor/Modes.h"
#include "adcmonitor/MonitorWindow.h"
#include "adcmonitor/Startup.h"
#include "capture/SerialLine.h"
#include "decoder/Reading.h"

using namespace adc::monitor;
using adc::monitor::testing::kEveryOutcome;
using adc::monitor::testing::ReplayNow;
using adc::monitor::testing::TPty;
using adc::monitor::testing::TSocatLink;

namespace {

// The upper bound of a wait. The QTRY macros return as soon as their condition holds, so a large
// value costs time in a failing run alone.
constexpr int kWaitMs = 10000;

// Finds a control by its accessible name, the one a screen reader speaks, so the tests also
// require that the name is set. Gives the first match, or nullptr when there is none. A name can
// change with the state, as Connect does to Disconnect, so ask for the one that holds at the
// moment.
template <class T>
T* Named(QWidget* window, const QString& name) {
  for (T* widget : window->findChildren<T*>()) {
    if (widget->accessibleName() == name) return widget;
  }
  return nullptr;
}

// Passes the length along, so NUL bytes in the text do not end the copy.
QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// A value field of 10 MB without an integer in it (as from a line that never ends until a
// stray line feed), NUL bytes in the value field and as the channel, and a line after them all.
constexpr qsizetype kHugeFieldBytes = 10 << 20;
QByteArray OddLines() {
  QByteArray lines = "#ADC,1," + QByteArray(kHugeFieldBytes, 'x') + "\r\n";
  // The length 25 is given because the bytes contain NULs: 13 up to the first line feed and 12
  // after it. The literal is split after the first \0 because a digit following it directly would
  // be read as part of the octal escape.
  lines += QByteArray(
      "#ADC,2,12\0"
      "3\r\n#ADC,\0,0042\n",
      25);
  lines += "#ADC,3,0042\n";
  return lines;
}

// Splits with the window's own assembler but without StartAfterOpen, so a first line is never
// taken for a cut one. Its count equals the window's for text sent through a port only if that
// text begins with '#'; otherwise the window drops the first line and counts one fewer.
std::vector<std::string> LinesOf(std::string_view text) {
  std::vector<std::string> lines;
  adc::monitor::TLineAssembler assembler;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  assembler.Feed(text, take);
  assembler.Finish(take);
  return lines;
}

// The answer DecodeReading gives the last reading of each channel.
std::map<QString, QString> ExpectedAnswers(std::string_view text, adc::TConversionMode mode,
                                           const std::string& decimal) {
  // A later line of the same channel overwrites the earlier answer, as in the table: for
  // kEveryOutcome channel 1 ends with the answer to -12, not to 0271.
  std::map<QString, QString> answers;
  for (const std::string& line : LinesOf(text)) {
    const adc::TReadingResult result = adc::DecodeReading(line, mode, decimal);
    if (result.TypeText.empty()) continue;
    // The table shows a missing channel as "(none)", so the expected map must use the same key.
    const QString channel = result.ChannelText.empty() ? QStringLiteral("(none)")
                                                       : QString::fromStdString(result.ChannelText);
    answers[channel] = QString::fromStdString(result.AnswerText);
  }
  return answers;
}

// Reads the table's model, so rows scrolled out of view count too. Without a table the map is
// empty, and the comparison fails instead of the test crashing.
std::map<QString, QString> ShownAnswers(QWidget* window) {
  auto* table = Named<QTableView>(window, QStringLiteral("Channels"));
  std::map<QString, QString> shown;
  if (table == nullptr) return shown;
  const QAbstractItemModel* model = table->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    shown[model->index(row, rcChannel).data().toString()] =
        model->index(row, rcAnswer).data().toString();
  }
  return shown;
}

// Answers the window's modal dialogs while it lives, as a user does: a message box with the
// button of `answer`, a file dialog with `path` typed in. It keeps what each asked.
class TDialogAnswerer {
 public:
  TDialogAnswerer(QMessageBox::StandardButton answer, QString path)
      : answer_(answer), path_(std::move(path)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }
  QStringList Questions;    // the message boxes' texts
  QStringList FileDialogs;  // the file dialogs' titles

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      Questions.append(box->text());
      box->button(answer_)->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name == nullptr) return;
      FileDialogs.append(dialog->windowTitle());
      name->setText(path_);
      static_cast<QDialog*>(dialog)->accept();
    }
  }
  QMessageBox::StandardButton answer_;
  QString path_;
  QTimer timer_;
};

QAction* MenuAction(QMainWindow* window, const QString& text) {
  for (QAction* action : window->menuBar()->findChildren<QAction*>()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// Gives an empty string when the file cannot be opened, so a wait can poll for a recording that is
// not there yet.
QString ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The records of a csv recording without their first column (the time), and the times.
struct TCsvWithoutTime {
  QStringList Rows;
  QStringList Times;
};
// The times differ from run to run, so they are split off before recordings are compared. A row
// keeps the comma after its time: "T,1,ADC,1,0001," becomes ",1,ADC,1,0001,". Rows[0] and Times[0]
// belong to the header.
TCsvWithoutTime WithoutTimes(const QString& csv) {
  TCsvWithoutTime split;
  QStringList rows = csv.split(QStringLiteral("\r\n"));
  // Every record ends with CR LF, so the split leaves an empty string after the last one, which is
  // no record.
  if (!rows.isEmpty() && rows.back().isEmpty()) rows.pop_back();
  for (const QString& row : rows) {
    const qsizetype comma = row.indexOf(QLatin1Char(','));
    split.Times.append(row.left(comma));
    split.Rows.append(row.mid(comma));
  }
  return split;
}

}  // namespace

class MonitorWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void connectsByTheControls();
  void connectsByTheCommandLine();
  void readoutEqualsTheDecoder_data();
  void readoutEqualsTheDecoder();
  void recordingEqualsAdcdecode_data();
  void recordingEqualsAdcdecode();
  void hugeLinesAreShownShort();
  void aLineTooLongIsDroppedCountedAndTold();
  void aLineWithoutEndHoldsNoMemory();
  void reconnectsWhenTheLinkComesBack();
  void aWriteErrorStopsOnlyTheRecording();
  void replaysACapture();
  void aReplayIsNotRecorded();
  void replaysARecording();
  void pauseFreezesOnlyThePlot();
  void settingsComeBackOnTheNextStart();
  void badOptionsOpenNoWindow();
  void stopSignalsCloseTheWindowAsItsButtonDoes_data();
  void stopSignalsCloseTheWindowAsItsButtonDoes();
  void screenshotWithTwoChannels();
  void everyControlIsReachedByTab();
  void refusesWhatCannotSendLines_data();
  void refusesWhatCannotSendLines();
  void aPortThatCannotBeOpenedAgainIsToldOnce();
  void aPortInUseIsRefusedAndLeftAsItIs();
  void aLineCutAtTheOpenIsDroppedNotDecoded();
  void aReplayedRecordingShowsItsOwnUnit();
  void theWindowNeverWidensForItsTexts();
  void theEventLogFollowsTheNewestUnlessScrolledUp();
  void theReadoutFitsAndOrdersTheChannels();
  void recordButtonAndExportSayWhatTheyDo();
  void aBadRecordingPathIsToldEverywhere();
  void aDisconnectIsToldAsSuchAndAnUnplugAsAdcdecodeTellsIt();
  void aLongReplayLeavesTheWindowLive();
  void recordToAnotherFileAsksAndLosesNoLine();
  void theEventLogFollowsWhenItsSideBarAppears();
  void aPortThatIsNotThereYetIsWaitedFor();
  void aReplayWhileConnectedAsksAndLeavesAGap();
  void aRecordingNamedWithoutEndingGetsCsv();
  void theReadoutIsPaintedAtOnce_data();
  void theReadoutIsPaintedAtOnce();

 private:
  // Settings and decimal character are passed in directly, so neither saved settings nor the
  // system's locale reach the window. Returns after it is exposed, since clicks and layout checks
  // need a window that is on screen.
  std::unique_ptr<TMonitorWindow> Open(adc::TConversionMode mode, std::string decimal = ".") {
    TMonitorSettings settings;
    settings.Mode = mode;
    auto window = std::make_unique<TMonitorWindow>(settings, std::move(decimal));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
    return window;
  }

  // Replay, and wait until the worker's result is shown.
  static QString Log(QWidget* window) {
    // The whole text of the event log. Each test redraws the window before calling this, so that
    // the events taken so far are in the text.
    return Named<QPlainTextEdit>(window, QStringLiteral("Events"))->toPlainText();
  }

  // A new directory for each test, made in init. The windows are local to the test functions, so
  // their files are closed before cleanup removes it.
  std::unique_ptr<QTemporaryDir> dir_;
};

void MonitorWindowTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  // A window saves its settings when it closes, and OpenMonitorWindow reads them back. Emptying
  // the store keeps one test's port or mode from showing up in the next.
  QSettings().clear();
}

void MonitorWindowTest::cleanup() {
  // Removes the directory with everything the test wrote in it.
  dir_.reset();
}

void MonitorWindowTest::connectsByTheControls() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  auto* port = Named<QComboBox>(window.get(), QStringLiteral("Port"));
  auto* speed = Named<QComboBox>(window.get(), QStringLiteral("Speed"));
  auto* framing = Named<QComboBox>(window.get(), QStringLiteral("Framing"));
  auto* button = Named<QPushButton>(window.get(), QStringLiteral("Connect"));
  QVERIFY(port && speed && framing && button);
  QCOMPARE(window->StateText(), QStringLiteral("Disconnected"));

  // The box is editable: a pseudo-terminal's path is typed in and need not be among the ports it
  // lists.
  port->setCurrentText(pty.SlavePath());
  speed->setCurrentText(QStringLiteral("19200"));
  // A pseudo-terminal keeps 8 data bits without parity whatever it is asked (Linux's pty
  // driver), so 8N2 is the framing besides the default that it can show.
  framing->setCurrentText(QStringLiteral("8N2"));
  QTest::mouseClick(button, Qt::LeftButton);
  window->RedrawNow();
  QVERIFY2(
      window->LinkState() == lsConnected,
      qPrintable(Named<QPlainTextEdit>(window.get(), QStringLiteral("Events"))->toPlainText()));
  QCOMPARE(window->StateText(), QStringLiteral("Connected to ") + pty.SlavePath());
  QCOMPARE(button->text(), QStringLiteral("Disconnect"));
  // The accessible name follows the text, so a search for "Connect" would find nothing now. The
  // test goes on with the pointer it already holds.
  QCOMPARE(button->accessibleName(), QStringLiteral("Disconnect"));

  // The line is in raw mode at the speed and framing chosen (the pty's settings are shared by
  // both ends).
  const auto state = adc::capture::ReadLineState(pty.Master());
  QVERIFY(state);
  QCOMPARE(state->Speed, 19200u);
  QCOMPARE(state->Framing, (adc::capture::TFraming{8, adc::capture::paNone, 2}));
  termios line{};
  QCOMPARE(tcgetattr(pty.Master(), &line), 0);
  // With ICANON the terminal would hold bytes back until a line is complete. With ICRNL it would
  // turn CR into LF, and each CR LF would become two line ends with an empty line between them.
  QVERIFY(!(line.c_lflag & ICANON));
  QVERIFY(!(line.c_iflag & ICRNL));

  QVERIFY(pty.Write("#ADC,1,0271\r\n#ADC,2,0001\r\n"));
  // The first line after the open begins with '#', so it is not dropped as a cut one and both
  // lines count.
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 2u, kWaitMs);
  window->RedrawNow();
  QCOMPARE(ShownAnswers(window.get()).size(), std::size_t(2));

  QTest::mouseClick(button, Qt::LeftButton);
  QCOMPARE(window->LinkState(), lsDisconnected);
  QCOMPARE(button->text(), QStringLiteral("Connect"));
}

void MonitorWindowTest::connectsByTheCommandLine() {
  TPty pty;
  const QString recording = dir_->filePath(QStringLiteral("cli.csv"));
  const std::string portPath = pty.SlavePath().toStdString();
  const std::string recordPath = recording.toStdString();
  // The views point into portPath and recordPath, which is why these are named strings that live
  // to the end of the test; views of temporaries would dangle.
  const std::vector<std::string_view> arguments{"--port",   portPath, "--mode",   "temp",
                                                "--serial", "4800",   "--record", recordPath};
  std::ostringstream out, err;
  // The two steps of a start: DecideStart reads the arguments and says whether a window is wanted,
  // then OpenMonitorWindow applies the options, here connecting and recording before it returns.
  const TStartDecision decision = DecideStart(arguments, out, err);
  QVERIFY(decision.OpenWindow);
  const auto window = OpenMonitorWindow(decision.Options, err);
  QCOMPARE(window->LinkState(), lsConnected);
  QCOMPARE(window->Core().Mode(), adc::cmTemperature);
  QVERIFY(window->Recording().Recording());
  const auto state = adc::capture::ReadLineState(pty.Master());
  QVERIFY(state);
  QCOMPARE(state->Speed, 4800u);

  // Becomes the row ",1,ADC,1,14.426 C,": line number, type, channel, answer and an empty error
  // column.
  QVERIFY(pty.Write("#ADC,1,0271\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 1u, kWaitMs);
  // Written by the flush timer, without the recording being stopped (how often it runs is
  // Recorder.h's; a loaded machine may run it late).
  QTRY_VERIFY_WITH_TIMEOUT(ReadAll(recording).endsWith(QStringLiteral(",1,ADC,1,14.426 C,\r\n")),
                           kWaitMs);
}

// The mode travels as an int, which Qt Test can store without further registration, and is cast
// back in the test. Every mode runs with a decimal point, two of them with a comma as well.
void MonitorWindowTest::readoutEqualsTheDecoder_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("decimal");
  for (const TModeEntry& entry : ModeTable()) {
    QTest::newRow(std::string(entry.Name).c_str()) << int(entry.Mode) << QStringLiteral(".");
  }
  QTest::newRow("v1023 with a decimal comma") << int(adc::cmVolts1023) << QStringLiteral(",");
  QTest::newRow("temp with a decimal comma") << int(adc::cmTemperature) << QStringLiteral(",");
}

void MonitorWindowTest::readoutEqualsTheDecoder() {
  QFETCH(int, mode);
  QFETCH(QString, decimal);
  const auto conversion = static_cast<adc::TConversionMode>(mode);
  TPty pty;
  auto window = Open(conversion, decimal.toStdString());
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600/8N1")), QString());
  QVERIFY(pty.Write(kEveryOutcome));
  const auto lineCount = LinesOf(kEveryOutcome).size();
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), lineCount, kWaitMs);
  window->RedrawNow();

  const auto expected = ExpectedAnswers(kEveryOutcome, conversion, decimal.toStdString());
  QCOMPARE(ShownAnswers(window.get()), expected);
  QCOMPARE(window->Core().NotReadingCount(), 3u);
  // "abc" has no answer in the converting modes; mode raw answers it as it stands, with no error,
  // as adcdecode --mode raw does.
  const bool raw = conversion == adc::cmRaw;
  QCOMPARE(window->Core().FailedValueCount(), raw ? 0u : 1u);
  // The log lists each of them with its line.
  const QString log = Named<QPlainTextEdit>(window.get(), QStringLiteral("Events"))->toPlainText();
  for (const char* text : {" Not #  \u2190 ADC,1,0271", " Not ADC  \u2190 #ADX,1,0271"}) {
    QVERIFY2(log.contains(QString::fromUtf8(text)), qPrintable(log));
  }
  QCOMPARE(log.contains(QStringLiteral("'abc' is not a valid integer value.  \u2190 #ADC,2,abc")),
           !raw);
}

void MonitorWindowTest::recordingEqualsAdcdecode_data() {
  QTest::addColumn<int>("mode");
  QTest::addColumn<QByteArray>("lines");
  // The first row set sends every outcome through every mode; the second sends the huge field and
  // the NUL bytes through two modes.
  for (const TModeEntry& entry : ModeTable()) {
    QTest::newRow(std::string(entry.Name).c_str()) << int(entry.Mode) << Bytes(kEveryOutcome);
  }
  // The answer of mode raw is the whole value field; temp's error message quotes it whole.
  for (const adc::TConversionMode mode : {adc::cmRaw, adc::cmTemperature}) {
    const std::string row = std::string(ModeEntry(mode).Name) + ", odd lines";
    QTest::newRow(row.c_str()) << int(mode) << OddLines();
  }
}

void MonitorWindowTest::recordingEqualsAdcdecode() {
  QFETCH(int, mode);
  QFETCH(QByteArray, lines);
  const std::string_view text(lines.constData(), static_cast<std::size_t>(lines.size()));
  const auto conversion = static_cast<adc::TConversionMode>(mode);
  TPty pty;
  auto window = Open(conversion);
  // As many bytes to a line as a file has, where adcdecode has no limit.
  window->SetMaxLine(2 * kHugeFieldBytes);
  const QString recording = dir_->filePath(QStringLiteral("rec.csv"));
  QCOMPARE(window->StartRecording(recording), QString());
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  QVERIFY(pty.Write(text));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), LinesOf(text).size(), kWaitMs);
  window->StopRecording();

  const QString capture = dir_->filePath(QStringLiteral("capture.log"));
  {
    QFile file(capture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(lines);
  }
  QProcess adcdecode;
  adcdecode.start(QStringLiteral(ADCDECODE_PATH),
                  {QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--timestamp"),
                   QStringLiteral("iso"), QStringLiteral("--mode"),
                   QString::fromUtf8(ModeEntry(conversion).Name.data()), capture});
  QVERIFY(adcdecode.waitForFinished(10000));
  const QString expected = QString::fromUtf8(adcdecode.readAllStandardOutput());
  QVERIFY2(!expected.isEmpty(), adcdecode.readAllStandardError().constData());

  const TCsvWithoutTime mine = WithoutTimes(ReadAll(recording));
  const TCsvWithoutTime theirs = WithoutTimes(expected);
  QCOMPARE(mine.Rows, theirs.Rows);
  QCOMPARE(mine.Times.front(), QStringLiteral("time"));
  const QRegularExpression iso(
      QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
  for (qsizetype i = 1; i < mine.Times.size(); ++i) {
    QVERIFY2(iso.match(mine.Times[i]).hasMatch(), qPrintable(mine.Times[i]));
  }
}

// The readout and the log show a few hundred characters of a 10 MB line: whole, its text would
// be laid out at every refresh and the log would keep a thousand of them.
void MonitorWindowTest::hugeLinesAreShownShort() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  window->SetMaxLine(2 * kHugeFieldBytes);  // past the default limit of a line
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  const QByteArray lines = OddLines();
  QVERIFY(pty.Write(std::string_view(lines.constData(), static_cast<std::size_t>(lines.size()))));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 4u, kWaitMs);
  window->RedrawNow();
  const std::map<QString, QString> shown = ShownAnswers(window.get());
  QCOMPARE(shown.at(QStringLiteral("3")), QStringLiteral("0042"));
  const QString huge = shown.at(QStringLiteral("1"));
  QVERIFY2(huge.size() < 200 && huge.startsWith(QStringLiteral("xxx")) &&
               huge.contains(QChar(0x2026)) && huge.endsWith(QStringLiteral("xxx")),
           qPrintable(huge.left(300)));
  // In a converting mode the huge value field is an event of its own, shortened too.
  window->SetMode(adc::cmTemperature);
  QVERIFY(pty.Write(std::string_view(lines.constData(), static_cast<std::size_t>(lines.size()))));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 8u, kWaitMs);
  window->RedrawNow();
  const QString log = Named<QPlainTextEdit>(window.get(), QStringLiteral("Events"))->toPlainText();
  QVERIFY2(log.contains(QStringLiteral("is not a valid integer value")),
           qPrintable(log.left(2000)));
  for (const QString& line : log.split(QLatin1Char('\n'))) {
    QVERIFY2(line.size() < 1000, qPrintable(line.left(300)));
  }
}

// A line past the limit of the port's lines is dropped: not decoded, not recorded, said in the
// log and counted among the cut lines; a limit set higher takes it.
void MonitorWindowTest::aLineTooLongIsDroppedCountedAndTold() {
  const std::string lines =
      "#ADC,1,0001\r\n#ADC,2," + std::string(5000, '7') + "\r\n#ADC,3,0003\r\n";
  for (const std::size_t maxLine : {std::size_t{0}, std::size_t{8192}}) {
    const QString recording = dir_->filePath(QStringLiteral("long-%1.csv").arg(maxLine));
    TPty pty;
    auto window = Open(adc::cmRaw);
    if (maxLine != 0) window->SetMaxLine(maxLine);
    QCOMPARE(window->StartRecording(recording), QString());
    QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
    QVERIFY(pty.Write("#ADC,0,0000\r\n"));  // the first line after the open is looked at apart
    QVERIFY(pty.Write(lines));
    const std::uint64_t taken = maxLine == 0 ? 3u : 4u;
    QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), taken, kWaitMs);
    window->StopRecording();
    window->RedrawNow();
    const QString log = Log(window.get());
    const bool told =
        log.contains(QStringLiteral("a line of more than 4096 bytes dropped (1 dropped in all)"));
    QVERIFY2(told == (maxLine == 0), qPrintable(log));
    auto* counts = window->findChild<TElidedLabel*>(QStringLiteral("Counts"));
    QVERIFY(counts);
    QVERIFY2(counts->FullText().contains(QStringLiteral("1 cut line dropped")) == (maxLine == 0),
             qPrintable(counts->FullText()));
    const TCsvWithoutTime rows = WithoutTimes(ReadAll(recording));
    QCOMPARE(rows.Rows.size(), qsizetype(1 + taken));
    QCOMPARE(rows.Rows.back(), QStringLiteral(",%1,ADC,3,0003,").arg(taken));
  }
}

// The program reads 50 MB without a line feed (a line held in break sends NULs) with the memory
// of a short line, records none of it and goes on with the lines after it.
void MonitorWindowTest::aLineWithoutEndHoldsNoMemory() {
  TPty pty;
  const QString recording = dir_->filePath(QStringLiteral("break.csv"));
  QProcess monitor;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->filePath(QStringLiteral("config")));
  monitor.setProcessEnvironment(env);
  monitor.start(QStringLiteral(ADCMONITOR_PATH),
                {QStringLiteral("--port"), pty.SlavePath(), QStringLiteral("--record"), recording});
  QVERIFY(monitor.waitForStarted(kWaitMs));
  const auto pid = static_cast<pid_t>(monitor.processId());
  const auto peakKiB = [pid] {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0L;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return 0L;
  };
  // Connected once the line is raw.
  const auto raw = [&pty] {
    termios settings{};
    return tcgetattr(pty.Master(), &settings) == 0 && (settings.c_lflag & ICANON) == 0;
  };
  QTRY_VERIFY_WITH_TIMEOUT(raw(), kWaitMs);
  QVERIFY(pty.Write("#ADC,1,0001\n"));
  QTRY_VERIFY_WITH_TIMEOUT(ReadAll(recording).count(QStringLiteral("\r\n")) == 2, kWaitMs);
  const long before = peakKiB();
  QVERIFY(before > 0);
  const std::string nuls(1 << 20, '\0');
  constexpr int kMiB = 50;
  QVERIFY(pty.Write("#ADC,2,"));
  for (int i = 0; i < kMiB; ++i) QVERIFY(pty.Write(nuls));
  QVERIFY(pty.Write("\r\n#ADC,3,0003\n"));
  QTRY_VERIFY_WITH_TIMEOUT(ReadAll(recording).contains(QStringLiteral("ADC,3,0003")), kWaitMs);
  const long peak = peakKiB();
  ::kill(pid, SIGTERM);
  QVERIFY(monitor.waitForFinished(kWaitMs));
  QCOMPARE(monitor.exitCode(), 0);
  qInfo("peak resident memory: %ld KiB before, %ld KiB after %d MiB without a line feed", before,
        peak, kMiB);
  // AddressSanitizer's quarantine and shadow memory swell the resident size by some MiB, still
  // far below the 50 MiB that a line held whole takes (several times that, with its copies).
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kSlackKiB = 16384;
#else
  constexpr long kSlackKiB = 4096;
#endif
  QVERIFY2(peak <= before + kSlackKiB, qPrintable(QStringLiteral("%1 KiB at the peak").arg(peak)));
  const TCsvWithoutTime rows = WithoutTimes(ReadAll(recording));
  QCOMPARE(rows.Rows.mid(1),
           QStringList({QStringLiteral(",1,ADC,1,0001,"), QStringLiteral(",2,ADC,3,0003,")}));
}

void MonitorWindowTest::reconnectsWhenTheLinkComesBack() {
  const QString link = dir_->filePath(QStringLiteral("ttyADC"));
  // A link made by socat, unlike a bare pseudo-terminal, can vanish and come back under the same
  // path, as a USB adapter's does.
  TSocatLink socat(link);
  QVERIFY(socat.Start());
  auto window = Open(adc::cmRaw);
  const QString recording = dir_->filePath(QStringLiteral("gap.csv"));
  QCOMPARE(window->StartRecording(recording), QString());
  QCOMPARE(window->ConnectPort(link, QStringLiteral("9600/8N1")), QString());
  socat.Write("#ADC,1,0001\n#ADC,2,0002\n");
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 2u, kWaitMs);

  // Unplugged: the link goes away, the window waits for it.
  QVERIFY(socat.Stop());
  QTRY_COMPARE_WITH_TIMEOUT(window->LinkState(), lsWaiting, kWaitMs);
  // The label may show a shortened text when the window is narrow, so the test compares FullText,
  // which does not depend on the width.
  auto* state = window->findChild<TElidedLabel*>(QStringLiteral("State"));
  QVERIFY(state);
  QCOMPARE(state->FullText(),
           QStringLiteral("Waiting for ") + link + QStringLiteral(" to come back"));
  // A screen reader gets the whole text, also where the label shows less.
  QCOMPARE(state->accessibleName(), state->FullText());
  QTest::qWait(300);

  // Plugged in again: the same path, opened again within the retry interval.
  QVERIFY(socat.Start());
  // By the retry timer (its interval is PortLink.h's; a loaded machine may run it late).
  QTRY_COMPARE_WITH_TIMEOUT(window->LinkState(), lsConnected, kWaitMs);
  socat.Write("#ADC,1,0003\n#ADC,2,0004\n");
  // The first line after the reopening begins with '#', so it counts in full: two lines from
  // before the gap and two after it.
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 4u, kWaitMs);
  window->RedrawNow();

  // The gap: each channel's line in two pieces, an event each way, a row in the recording.
  QCOMPARE(window->Plot()->PiecesOf(0), std::size_t(2));
  QCOMPARE(window->Plot()->PiecesOf(1), std::size_t(2));
  const QString log = Named<QPlainTextEdit>(window.get(), QStringLiteral("Events"))->toPlainText();
  // In adcdecode's words for the same unplug.
  QVERIFY2(log.contains(QStringLiteral("device gone (hung up)")), qPrintable(log));
  QVERIFY2(log.contains(QStringLiteral("reconnected to ") + link), qPrintable(log));
  window->StopRecording();
  const TCsvWithoutTime rows = WithoutTimes(ReadAll(recording));
  // The header, two readings, the gap and two more readings.
  QCOMPARE(rows.Rows.size(), 6);
  QCOMPARE(rows.Rows[2], QStringLiteral(",2,ADC,2,0002,"));
  QCOMPARE(rows.Rows[3], QStringLiteral(",,,,,device gone (hung up)"));
  QCOMPARE(rows.Rows[4], QStringLiteral(",3,ADC,1,0003,"));
}

void MonitorWindowTest::aWriteErrorStopsOnlyTheRecording() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  QCOMPARE(window->StartRecording(QStringLiteral("/dev/full")), QString());
  auto* record = Named<QPushButton>(window.get(), QStringLiteral("Record"));
  QVERIFY(record && record->isChecked());
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  QVERIFY(pty.Write("#ADC,1,0001\n"));
  QTRY_VERIFY_WITH_TIMEOUT(!window->Recording().Recording(), kWaitMs);
  // Told by the next flush (the writer is a thread of its own).
  QTRY_VERIFY_WITH_TIMEOUT(!record->isChecked(), kWaitMs);
  window->RedrawNow();
  const QString log = Named<QPlainTextEdit>(window.get(), QStringLiteral("Events"))->toPlainText();
  QVERIFY2(log.contains(QStringLiteral("recording stopped: No space left on device")),
           qPrintable(log));
  QCOMPARE(log.count(QStringLiteral("stopped"), Qt::CaseInsensitive), 1);
  // Acquisition goes on.
  QCOMPARE(window->LinkState(), lsConnected);
  QVERIFY(pty.Write("#ADC,1,0002\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 2u, kWaitMs);
}

void MonitorWindowTest::replaysACapture() {
  const QString capture = dir_->filePath(QStringLiteral("replay.log"));
  {
    // The block closes the file, so the replay finds all lines, and its modification time, used
    // below, no longer changes.
    QFile file(capture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Bytes(kEveryOutcome));
  }
  auto window = Open(adc::cmVolts1024);
  QCOMPARE(ReplayNow(*window, capture), QString());
  QCOMPARE(window->Core().LineCount(), LinesOf(kEveryOutcome).size());
  QCOMPARE(ShownAnswers(window.get()), ExpectedAnswers(kEveryOutcome, adc::cmVolts1024, "."));
  // Channel 1 has three plotted readings a millisecond apart, ending at the file's time.
  const auto xs = window->Core().TraceOf(0).Xs();
  // Of channel 1 the values 0271, $1F and -12 can be plotted; the refused lines name a channel too
  // but give no point.
  QCOMPARE(xs.size(), std::size_t(3));
  const double modified = double(QFileInfo(capture).lastModified().toMSecsSinceEpoch());
  QCOMPARE(xs.back(), modified);
  QVERIFY(window->Plot()->PiecesOf(0) > 0);
  // A file that cannot be opened is reported by the error text of Replay.
  QCOMPARE(ReplayNow(*window, dir_->filePath(QStringLiteral("missing.log"))).isEmpty(), false);
}

// Lines replayed while a recording runs stay out of it; the port's lines after them go in,
// numbered from the first.
void MonitorWindowTest::aReplayIsNotRecorded() {
  const QString capture = dir_->filePath(QStringLiteral("replay.log"));
  {
    QFile file(capture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Bytes(kEveryOutcome));
  }
  TPty pty;
  auto window = Open(adc::cmRaw);
  const QString recording = dir_->filePath(QStringLiteral("live.csv"));
  // The recording already runs when the replay starts; otherwise its absence from the file would
  // prove nothing.
  QCOMPARE(window->StartRecording(recording), QString());
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  // Returns after the replay has ended, so the port's line below is certain to come later.
  QCOMPARE(ReplayNow(*window, capture), QString());
  QVERIFY(pty.Write("#ADC,1,0001\n"));
  // The core counts replayed lines and port lines together: nine and one.
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), LinesOf(kEveryOutcome).size() + 1, kWaitMs);
  window->StopRecording();
  const TCsvWithoutTime rows = WithoutTimes(ReadAll(recording));
  // The header and the port's line. It has number 1, so the nine replayed lines did not use up any
  // numbers either.
  QCOMPARE(rows.Rows.size(), 2);
  QCOMPARE(rows.Rows[1], QStringLiteral(",1,ADC,1,0001,"));
}

void MonitorWindowTest::replaysARecording() {
  const QString recording = dir_->filePath(QStringLiteral("again.csv"));
  std::vector<double> recordedTimes;
  {
    // The first window and its pseudo-terminal live in this block alone. What the second window
    // shows can come from the file and nowhere else.
    TPty pty;
    auto window = Open(adc::cmTemperature);
    QCOMPARE(window->StartRecording(recording), QString());
    QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
    QVERIFY(pty.Write(kEveryOutcome));
    QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), LinesOf(kEveryOutcome).size(), kWaitMs);
    window->StopRecording();
    const auto xs = window->Core().TraceOf(0).Xs();
    // Copied, because the times are needed after the window that holds the trace is gone.
    recordedTimes.assign(xs.begin(), xs.end());
  }
  auto window = Open(adc::cmTemperature);
  QCOMPARE(ReplayNow(*window, recording), QString());
  // Nine again: the recording has rows for refused lines and failed values as well, and the replay
  // counts each as a line.
  QCOMPARE(window->Core().LineCount(), LinesOf(kEveryOutcome).size());
  QCOMPARE(ShownAnswers(window.get()), ExpectedAnswers(kEveryOutcome, adc::cmTemperature, "."));
  QCOMPARE(window->Core().NotReadingCount(), 3u);
  // At the recorded times, to the millisecond the recording keeps.
  const auto xs = window->Core().TraceOf(0).Xs();
  QCOMPARE(xs.size(), recordedTimes.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    QVERIFY2(std::abs(xs[i] - recordedTimes[i]) < 1, qPrintable(QString::number(xs[i], 'f', 3)));
  }
}

void MonitorWindowTest::pauseFreezesOnlyThePlot() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  const QString recording = dir_->filePath(QStringLiteral("pause.csv"));
  QCOMPARE(window->StartRecording(recording), QString());
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  QVERIFY(pty.Write("#ADC,1,0001\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 1u, kWaitMs);
  window->RedrawNow();
  // Taken after a redraw, so that the first point is drawn and the later comparison starts from
  // what is on screen.
  const qsizetype before = window->Plot()->DrawnPointCount();

  auto* pause = Named<QPushButton>(window.get(), QStringLiteral("Pause"));
  QVERIFY(pause);
  QTest::mouseClick(pause, Qt::LeftButton);
  QVERIFY(pty.Write("#ADC,1,0002\n#ADC,2,0003\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 3u, kWaitMs);
  window->RedrawNow();
  QCOMPARE(window->Plot()->DrawnPointCount(), before);
  // Four line ends: the header and three readings. The two that came during the pause are recorded
  // like the first.
  QTRY_VERIFY_WITH_TIMEOUT(ReadAll(recording).count(QStringLiteral("\r\n")) == 4, kWaitMs);

  QTest::mouseClick(pause, Qt::LeftButton);
  window->RedrawNow();
  // The readings taken during the pause appear as soon as it ends.
  QVERIFY(window->Plot()->DrawnPointCount() > before);
  // One piece: a pause is no gap in the data, unlike a lost port.
  QCOMPARE(window->Plot()->PiecesOf(1), std::size_t(1));
}

void MonitorWindowTest::settingsComeBackOnTheNextStart() {
  {
    auto window = Open(adc::cmRaw);
    Named<QComboBox>(window.get(), QStringLiteral("Port"))->setCurrentText("/tmp/ttyNowhere");
    Named<QComboBox>(window.get(), QStringLiteral("Speed"))->setCurrentText("57600");
    Named<QComboBox>(window.get(), QStringLiteral("Framing"))->setCurrentText("8E1");
    // Set through the window and not through its box; the check of the box below shows that the
    // box is kept in step.
    window->SetMode(adc::cmResistance);
    Named<QComboBox>(window.get(), QStringLiteral("Span"))->setCurrentIndex(psTenMinutes);
    window->resize(910, 610);
    // Lets the event loop handle the new size before close saves the geometry.
    QTest::qWait(50);
    // Closing is what saves the settings; the second window below is made after this one is gone.
    window->close();
  }
  std::ostringstream err;
  // Empty options, so that nothing from a command line takes the place of the saved values.
  const auto window = OpenMonitorWindow({}, err);
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  QCOMPARE(Named<QComboBox>(window.get(), QStringLiteral("Port"))->currentText(),
           QStringLiteral("/tmp/ttyNowhere"));
  QCOMPARE(Named<QComboBox>(window.get(), QStringLiteral("Speed"))->currentText(),
           QStringLiteral("57600"));
  QCOMPARE(Named<QComboBox>(window.get(), QStringLiteral("Framing"))->currentText(),
           QStringLiteral("8E1"));
  QCOMPARE(window->Core().Mode(), adc::cmResistance);
  QCOMPARE(Named<QComboBox>(window.get(), QStringLiteral("Mode"))->currentText(),
           QStringLiteral("RT (\u03a9)"));
  QCOMPARE(Named<QComboBox>(window.get(), QStringLiteral("Span"))->currentIndex(),
           int(psTenMinutes));
  QCOMPARE(window->size(), QSize(910, 610));
}

void MonitorWindowTest::badOptionsOpenNoWindow() {
  // Out and Err are the beginnings of what is expected on the two streams. The exit status is 2
  // for arguments that cannot be used, 1 when the display is missing and 0 for help and version.
  const struct {
    QStringList Arguments;
    int Status;
    const char* Out;
    const char* Err;
  } rows[] = {
      {{QStringLiteral("--mode"), QStringLiteral("x")}, 2, "", "adcmonitor: invalid mode 'x'"},
      {{QStringLiteral("--serial"), QStringLiteral("9600/9n1")}, 2, "", "adcmonitor: "},
      {{QStringLiteral("--help")}, 0, "Usage: adcmonitor", ""},
      {{QStringLiteral("-h")}, 0, "Usage: adcmonitor", ""},
      // No option that ends at once: the window would open, and there is no display.
      {{}, 1, "", "adcmonitor: Cannot open the display: DISPLAY is not set.\n"},
      {{QStringLiteral("--version")}, 0, "adcmonitor ", ""},
  };
  for (const auto& row : rows) {
    QProcess program;
    // No display at all: had it tried to open a window, it would fail in another way.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Taken from a copy of the environment, so the test's own display stays available to the other
    // tests.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ADCMONITOR_PATH), row.Arguments);
    QVERIFY(program.waitForFinished(10000));
    const QString arguments = row.Arguments.join(' ');
    QCOMPARE(program.exitCode(), row.Status);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    // An empty expectation means nothing at all on that stream.
    auto matches = [](const QString& text, const char* start) {
      // Every text starts with an empty string, so without this case an expectation of silence
      // would accept any output.
      return start[0] == '\0' ? text.isEmpty() : text.startsWith(QLatin1String(start));
    };
    QVERIFY2(matches(out, row.Out), qPrintable(arguments + ": " + out));
    QVERIFY2(matches(err, row.Err), qPrintable(arguments + ": " + err));
  }
}

void MonitorWindowTest::stopSignalsCloseTheWindowAsItsButtonDoes_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM (kill)") << SIGTERM;
  QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
  QTest::newRow("SIGHUP (the session ends)") << SIGHUP;
}

// The program itself: a stop signal gives the line its settings back, writes the recording's
// last rows and saves the settings, and the exit status is 0.
void MonitorWindowTest::stopSignalsCloseTheWindowAsItsButtonDoes() {
  QFETCH(int, signal);
  TPty pty;
  termios before{};
  // Read through the master, before the program has touched the line. The test keeps the master
  // open, so the settings can still be read after the program has ended.
  QCOMPARE(tcgetattr(pty.Master(), &before), 0);
  // Makes sure that the line is not raw yet. Were it raw already, the comparison at the end could
  // not tell whether the settings were given back.
  QVERIFY(before.c_lflag & ICANON);  // a new pty's line discipline
  const QString recording = dir_->filePath(QStringLiteral("signal.csv"));
  QProcess monitor;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Sends the program's settings into the test's directory, where they are read below, and leaves
  // the user's own alone.
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->filePath(QStringLiteral("config")));
  monitor.setProcessEnvironment(env);
  monitor.start(QStringLiteral(ADCMONITOR_PATH),
                {QStringLiteral("--port"), pty.SlavePath(), QStringLiteral("--serial"),
                 QStringLiteral("19200"), QStringLiteral("--record"), recording});
  QVERIFY(monitor.waitForStarted(kWaitMs));
  // Connected once the line is raw at the speed asked for.
  const auto speed = [&pty] {
    // Gives 0 while the state cannot be read, which matches no speed asked for, so the wait simply
    // goes on.
    const auto state = adc::capture::ReadLineState(pty.Master());
    return state ? state->Speed : 0u;
  };
  QTRY_COMPARE_WITH_TIMEOUT(speed(), 19200u, kWaitMs);
  QVERIFY(pty.Write("#ADC,1,0001\n"));
  // The header and one row. The signal is sent after this, so the program is stopped while
  // connected and recording.
  QTRY_VERIFY_WITH_TIMEOUT(ReadAll(recording).count(QStringLiteral("\r\n")) == 2, kWaitMs);

  ::kill(static_cast<pid_t>(monitor.processId()), signal);
  QVERIFY(monitor.waitForFinished(kWaitMs));
  // QProcess reports a process ended by a signal's default action as CrashExit, so NormalExit
  // shows that the program handled the signal and left by itself.
  QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
  QCOMPARE(monitor.exitCode(), 0);
  termios after{};
  QCOMPARE(tcgetattr(pty.Master(), &after), 0);
  // Local flags, input flags and speed are those from before the start, although the program had
  // switched the line to raw mode at 19200.
  QCOMPARE(after.c_lflag, before.c_lflag);
  QCOMPARE(after.c_iflag, before.c_iflag);
  QCOMPARE(cfgetispeed(&after), cfgetispeed(&before));
  QSettings saved(dir_->filePath(QStringLiteral("config/adcreader/adcmonitor.conf")),
                  QSettings::IniFormat);
  // The port given on the command line is saved like one chosen in the window.
  QCOMPARE(saved.value(QStringLiteral("port")).toString(), pty.SlavePath());
}

void MonitorWindowTest::screenshotWithTwoChannels() {
  // Two channels, a slow sine and a triangle, over four seconds of a replayed capture.
  const QString capture = dir_->filePath(QStringLiteral("two.log"));
  {
    QFile file(capture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A replayed capture's lines are a millisecond apart, so 4000 lines make four seconds. Even
    // lines go to channel 1 and odd ones to channel 2, 2000 each.
    for (int i = 0; i < 4000; ++i) {
      const int one = int(512 + 300 * std::sin(i / 300.0));
      // Falls from 700 to 200 and rises again once every 1000 lines, four times over the capture.
      const int two = 200 + std::abs(i % 1000 - 500);
      file.write(QStringLiteral("#ADC,%1,%2\r\n").arg(1 + i % 2).arg(i % 2 ? two : one).toUtf8());
    }
  }
  auto window = Open(adc::cmVolts1024);
  window->resize(1100, 700);
  Named<QComboBox>(window.get(), QStringLiteral("Span"))->setCurrentIndex(psTenSeconds);
  QCOMPARE(ReplayNow(*window, capture), QString());
  QTest::qWait(200);
  window->RedrawNow();

  // Both channels drawn, each with a legend entry, with no more points than the pixels show.
  const int width = window->Plot()->Canvas()->axisRect()->width();
  for (std::size_t channel = 0; channel < 2; ++channel) {
    QCOMPARE(window->Plot()->PiecesOf(channel), std::size_t(1));
    // Enough points for a curve, not a few strays, and no more than the decimation allows: the
    // lowest and highest of each pixel column, and one neighbour on each side of the view.
    QVERIFY(window->Plot()->PointsOf(channel) > 100);
    QVERIFY(window->Plot()->PointsOf(channel) <= 2 * width + 2);
  }
  QCOMPARE(window->Plot()->LegendTexts(),
           QStringList({QStringLiteral("channel 1 (V)"), QStringLiteral("channel 2 (V)")}));
  // With ADC_SCREENSHOT set to a path, the window is saved there as a picture; without it the test
  // checks the exports alone.
  const QString shot = qEnvironmentVariable("ADC_SCREENSHOT");
  if (!shot.isEmpty()) QVERIFY(window->grab().save(shot));
  QVERIFY(window->ExportPlot(dir_->filePath(QStringLiteral("plot.svg"))));
  const QString svg = ReadAll(dir_->filePath(QStringLiteral("plot.svg")));
  QVERIFY(svg.contains(QStringLiteral("<svg")));
  // The lines as vectors in the channels' colours, and the time axis's labels.
  QVERIFY(svg.contains(QStringLiteral("stroke=\"#1f77b4\"")));
  QVERIFY(svg.contains(QStringLiteral("stroke=\"#d62728\"")));
  QVERIFY(svg.contains(TimeOfDayText(TClock::now()).left(3)));
  QVERIFY(window->ExportPlot(dir_->filePath(QStringLiteral("plot.png"))));
  // The picture has the canvas's size in device pixels: at a ratio of 2, a canvas of 800 by 400
  // gives 1600 by 800.
  QCOMPARE(QImage(dir_->filePath(QStringLiteral("plot.png"))).size(),
           window->Plot()->Canvas()->size() * window->devicePixelRatio());
}

void MonitorWindowTest::everyControlIsReachedByTab() {
  auto window = Open(adc::cmRaw);
  window->activateWindow();
  // Keyboard focus moves in the active window, so the Tab presses must wait for it.
  QVERIFY(QTest::qWaitForWindowActive(window.get()));
  Named<QComboBox>(window.get(), QStringLiteral("Port"))->setFocus();
  QStringList reached;
  // More presses than there are named controls, so the focus can go round the window and pass
  // through unnamed widgets as well.
  for (int i = 0; i < 40; ++i) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    // An editable box has its line edit focused; the box is what is named.
    while (focus->accessibleName().isEmpty() && focus->parentWidget() != nullptr &&
           focus->parentWidget() != window.get()) {
      focus = focus->parentWidget();
    }
    if (!reached.contains(focus->accessibleName())) reached.append(focus->accessibleName());
    // Sent to the widget that really has the focus; focus may by now be the box around it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  for (const char* name : {"Port", "Speed", "Framing", "Connect", "Mode", "Record", "Span",
                           "Auto y-range", "Pause", "Clear", "Plot", "Channels", "Events"}) {
    QVERIFY2(reached.contains(QLatin1String(name)), qPrintable(reached.join(", ")));
  }
}

// Each reason is the beginning of the text expected, since the message may go on after it.
void MonitorWindowTest::refusesWhatCannotSendLines_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("a directory") << "directory"
                               << "a directory, not a device";
  QTest::newRow("/dev/null") << "null"
                             << "a character device that is not a terminal";
  QTest::newRow("a regular file") << "file"
                                  << "a regular file, not a device";
  QTest::newRow("a pipe that ends at once") << "fifo"
                                            << "it ended at once, without a line";
}

// Refused once, with the reason, and nothing in the recording: no loop of lost and back.
void MonitorWindowTest::refusesWhatCannotSendLines() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  QString path = dir_->filePath(kind);
  if (kind == QStringLiteral("directory")) QVERIFY(QDir().mkdir(path));
  if (kind == QStringLiteral("null")) path = QStringLiteral("/dev/null");
  // The temporary file object creates an empty file and closes it at the end of the statement.
  if (kind == QStringLiteral("file")) QVERIFY(QFile(path).open(QIODevice::WriteOnly));
  if (kind == QStringLiteral("fifo")) QCOMPARE(mkfifo(qPrintable(path), 0600), 0);
  auto window = Open(adc::cmRaw);
  const QString recording = dir_->filePath(QStringLiteral("none.csv"));
  QCOMPARE(window->StartRecording(recording), QString());
  const QString error = window->ConnectPort(path, QStringLiteral("9600"));
  // A pipe opens without error, so its refusal comes later, when the window reads its end. The
  // others are refused by ConnectPort itself.
  if (kind != QStringLiteral("fifo")) {
    QVERIFY2(error.startsWith(reason), qPrintable(error));
  } else {
    // A writer that comes and goes without a byte.
    QCOMPARE(error, QString());
    // Opening a pipe for writing with O_NONBLOCK fails while nobody reads it, so success shows
    // that the window holds it open. Closing it again without a byte gives the window the end of
    // its input.
    const int writer = ::open(qPrintable(path), O_WRONLY | O_NONBLOCK);
    QVERIFY(writer >= 0);
    ::close(writer);
  }
  QTRY_COMPARE_WITH_TIMEOUT(window->LinkState(), lsDisconnected, kWaitMs);
  // Four retries' time: a loop would have gone round.
  QTest::qWait(4 * TPortLink::kRetryMs);
  QCOMPARE(window->LinkState(), lsDisconnected);
  window->StopRecording();
  window->RedrawNow();
  const QString log = Log(window.get());
  // One refusal, one entry. A window that kept trying would have added another with each round.
  QCOMPARE(log.count(QStringLiteral("Cannot ")), 1);
  QVERIFY2(log.contains(path + QStringLiteral(": ") + reason), qPrintable(log));
  // The port never worked, so it must not be reported as one that was lost.
  QVERIFY2(!log.contains(QStringLiteral("device gone")), qPrintable(log));
  QCOMPARE(WithoutTimes(ReadAll(recording)).Rows.size(), 1);  // the header alone
}

// While the window waits for a port, a path that is back but cannot be opened (here a directory;
// a port that another program holds open alike) is told in the log, once for each reason.
void MonitorWindowTest::aPortThatCannotBeOpenedAgainIsToldOnce() {
  const QString link = dir_->filePath(QStringLiteral("ttyBack"));
  TSocatLink socat(link);
  QVERIFY(socat.Start());
  auto window = Open(adc::cmRaw);
  QCOMPARE(window->ConnectPort(link, QStringLiteral("9600")), QString());
  QVERIFY(socat.Stop());
  QTRY_COMPARE_WITH_TIMEOUT(window->LinkState(), lsWaiting, kWaitMs);
  // Puts a directory where the link was: the path exists again, so the retries find it, but it
  // cannot be opened as a port.
  QVERIFY(QDir().mkdir(link));
  const QString told = QStringLiteral("Cannot open ") + link + QStringLiteral(": a directory");
  // The comma expression redraws the window at each poll, so the log read after it is current.
  QTRY_VERIFY_WITH_TIMEOUT((window->RedrawNow(), Log(window.get()).contains(told)), kWaitMs);
  QTest::qWait(4 * TPortLink::kRetryMs);
  window->RedrawNow();
  // Several retries have met the same reason by now, and it still stands in the log once.
  QCOMPARE(Log(window.get()).count(told), 1);
  // A failed retry does not end the waiting: the right device may yet appear under the path.
  QCOMPARE(window->LinkState(), lsWaiting);
}

// One reader per port: a second window is refused with the reason, and the first keeps the
// line in raw mode and all of its lines.
void MonitorWindowTest::aPortInUseIsRefusedAndLeftAsItIs() {
  TPty pty;
  auto first = Open(adc::cmRaw);
  QCOMPARE(first->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  auto second = Open(adc::cmRaw);
  const QString error = second->ConnectPort(pty.SlavePath(), QStringLiteral("9600"));
  QVERIFY2(error.contains(QStringLiteral("in use")), qPrintable(error));
  QCOMPARE(second->LinkState(), lsDisconnected);
  second->RedrawNow();
  QVERIFY2(Log(second.get()).contains(QStringLiteral("in use")), qPrintable(Log(second.get())));
  // The second window is destroyed before the lines are sent, so the check covers its closing as
  // well as its refused attempt.
  second.reset();
  pty.Write("#ADC,1,0271\n#ADC,1,0272\n");
  // Both lines must reach the first window: a second reader on the same terminal would take some
  // of the bytes.
  QTRY_COMPARE_WITH_TIMEOUT(
      first->Core().Readouts().size() == 1 && first->Core().Readouts().front().Count == 2, true,
      kWaitMs);
  termios settings{};
  QCOMPARE(tcgetattr(pty.Master(), &settings), 0);
  // Neither flag is set: had the second window put the old settings back on its way out, ICANON
  // and ECHO could be on again.
  QCOMPARE(settings.c_lflag & (ICANON | ECHO), tcflag_t{0});
}

void MonitorWindowTest::aLineCutAtTheOpenIsDroppedNotDecoded() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  const QString recording = dir_->filePath(QStringLiteral("cut.csv"));
  QCOMPARE(window->StartRecording(recording), QString());
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  // Opened in the middle of "#ADC,1,0271".
  QVERIFY(pty.Write("C,1,0271\r\n#ADC,2,0005\r\nADC,3,1\r\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 2u, kWaitMs);
  window->StopRecording();
  window->RedrawNow();
  // The refused line after it is a line, and counted as one.
  QCOMPARE(window->Core().NotReadingCount(), 1u);
  QCOMPARE(ShownAnswers(window.get()), (std::map<QString, QString>{{"2", "0005"}}));
  const QString log = Log(window.get());
  QVERIFY2(log.contains(QStringLiteral("the unfinished line dropped (1 dropped in all)")),
           qPrintable(log));
  const TCsvWithoutTime rows = WithoutTimes(ReadAll(recording));
  QCOMPARE(rows.Rows.mid(1),
           QStringList({QStringLiteral(",1,ADC,2,0005,"), QStringLiteral(",2,,,\" Not #\",")}));
  auto* counts = window->findChild<TElidedLabel*>(QStringLiteral("Counts"));
  QVERIFY(counts);
  QVERIFY2(counts->FullText().contains(QStringLiteral("1 cut line dropped")),
           qPrintable(counts->FullText()));
}

void MonitorWindowTest::aReplayedRecordingShowsItsOwnUnit() {
  const QString recording = dir_->filePath(QStringLiteral("temp.csv"));
  {
    QFile file(recording);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written by hand in the recording's own format, with temperatures, while the window below is
    // opened in a mode that gives volts.
    file.write(
        "time,line,type,channel,answer,error\r\n"
        "2026-12-22T09:14:03.512+00:00,1,ADC,1,14.426 C,\r\n"
        "2026-12-22T09:14:03.612+00:00,2,ADC,1,15.001 C,\r\n");
  }
  TPty pty;
  auto window = Open(adc::cmVolts1024);
  // The title is read anew at each call, as are the header's words below, because the unit changes
  // several times during the test.
  auto axisTitle = [&window] { return window->Plot()->Canvas()->yAxis->label(); };
  auto* table = Named<QTableView>(window.get(), QStringLiteral("Channels"));
  auto answerHeader = [table] {
    return table->model()->headerData(rcAnswer, Qt::Horizontal, Qt::DisplayRole).toString();
  };
  QCOMPARE(axisTitle(), QStringLiteral("V"));
  QCOMPARE(ReplayNow(*window, recording), QString());
  const QString celsius = QStringLiteral("\u00b0C");
  // The unit comes from the recorded answers, which end in " C", and not from the window's mode.
  QCOMPARE(axisTitle(), celsius);
  QCOMPARE(answerHeader(), QStringLiteral("Answer (") + celsius + QLatin1Char(')'));
  QCOMPARE(window->Plot()->LegendTexts(), QStringList{QStringLiteral("channel 1 (\u00b0C)")});
  QCOMPARE(ShownAnswers(window.get()).at(QStringLiteral("1")), QStringLiteral("15.001 C"));
  // The port's lines are the mode's again.
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  // Connecting is enough to bring the mode's unit back; no line has arrived from the port yet.
  QCOMPARE(axisTitle(), QStringLiteral("V"));
  QCOMPARE(answerHeader(), QStringLiteral("Answer (V)"));
  // The replayed lines stay in the count, so the wait is for one more than it holds now.
  const std::uint64_t replayed = window->Core().LineCount();
  QVERIFY(pty.Write("#ADC,3,0271\r\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), replayed + 1, kWaitMs);
  window->RedrawNow();
  // Channel 1 is left from the replay and shares the one y-axis, so its legend entry changes its
  // unit along with the axis.
  QCOMPARE(window->Plot()->LegendTexts(),
           QStringList({QStringLiteral("channel 1 (V)"), QStringLiteral("channel 3 (V)")}));
  // A new mode: the plot starts afresh, its legend in the new unit.
  window->SetMode(adc::cmResistance);
  // Read again instead of assumed, so the test does not depend on what a new mode does to the
  // count.
  const std::uint64_t before = window->Core().LineCount();
  QVERIFY(pty.Write("#ADC,3,0271\r\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), before + 1, kWaitMs);
  window->RedrawNow();
  // Channel 1 is gone: the new mode emptied the plot, and channel 3 is the one that has sent a
  // line since.
  QCOMPARE(window->Plot()->LegendTexts(), QStringList{QStringLiteral("channel 3 (\u03a9)")});
}

// Long texts in the state and the status bar are shortened where shown, whole in the tooltip;
// the window keeps the width it was given and the width it saves.
void MonitorWindowTest::theWindowNeverWidensForItsTexts() {
  QString folder = dir_->path();
  // Adds folders until the path has at least 100 characters, longer than the state label has room
  // for.
  while (folder.size() < 100) {
    folder += QStringLiteral("/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QVERIFY(QDir().mkpath(folder));
  }
  const QString link = folder + QStringLiteral("/ttyADC");
  TSocatLink socat(link);
  QVERIFY(socat.Start());
  auto window = Open(adc::cmRaw);
  window->resize(1000, 680);
  QTest::qWait(100);
  // Makes sure that the size asked for was granted, before it is used as the width to be kept.
  QCOMPARE(window->width(), 1000);
  QCOMPARE(window->StartRecording(folder + QStringLiteral("/recording.csv")), QString());
  QCOMPARE(window->ConnectPort(link, QStringLiteral("9600")), QString());
  QVERIFY(socat.Stop());
  QTRY_COMPARE_WITH_TIMEOUT(window->LinkState(), lsWaiting, kWaitMs);
  window->RedrawNow();
  // Time for the layout to react to the new texts; a label that asked for more room would widen
  // the window now.
  QTest::qWait(200);
  QCOMPARE(window->width(), 1000);
  QCOMPARE(window->CurrentSettings().Geometry.isEmpty(), false);
  auto* state = window->findChild<TElidedLabel*>(QStringLiteral("State"));
  QVERIFY(state);
  QCOMPARE(state->toolTip(), state->FullText());
  // The ellipsis shows that the text really was too long, so the unchanged width means something.
  QVERIFY2(state->text().contains(QChar(0x2026)), qPrintable(state->text()));
  QVERIFY(state->geometry().right() < window->width());
  window->StopRecording();
}

// The text of the log's line at the bottom of its view.
static QString LastShownLine(QPlainTextEdit* events) {
  const QRect area = events->viewport()->rect();
  return events->cursorForPosition(QPoint(2, area.bottom() - 4)).block().text();
}

// The log shows the newest event at its bottom, also with lines wider than it; scrolled up, it
// stays where the user put it.
void MonitorWindowTest::theEventLogFollowsTheNewestUnlessScrolledUp() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  window->resize(1000, 680);
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  auto* events = Named<QPlainTextEdit>(window.get(), QStringLiteral("Events"));
  auto lastShownLine = [events] { return LastShownLine(events); };
  std::string lines = "#ADC,1,1\n";
  for (int i = 0; i < 200; ++i) {
    lines += "bad line " + std::to_string(i) + " with a text wider than the log " +
             std::string(60, 'x') + "\n";
  }
  QVERIFY(pty.Write(lines));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 201u, kWaitMs);
  window->RedrawNow();
  QTest::qWait(50);
  QVERIFY(events->horizontalScrollBar()->isVisible());
  QVERIFY2(lastShownLine().contains(QStringLiteral("bad line 199 ")), qPrintable(lastShownLine()));

  events->verticalScrollBar()->setValue(0);
  QVERIFY(pty.Write("bad line 200\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 202u, kWaitMs);
  window->RedrawNow();
  QCOMPARE(events->verticalScrollBar()->value(), 0);
  events->verticalScrollBar()->setValue(events->verticalScrollBar()->maximum());
  QVERIFY(pty.Write("bad line 201\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 203u, kWaitMs);
  window->RedrawNow();
  QTest::qWait(50);
  QVERIFY2(lastShownLine().contains(QStringLiteral("bad line 201")), qPrintable(lastShownLine()));
}

// Eight channels, first seen in a jumbled order: all eight rows in view, by channel.
void MonitorWindowTest::theReadoutFitsAndOrdersTheChannels() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  window->resize(1000, 680);
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  std::string lines;
  for (const int channel : {8, 3, 1, 6, 5, 2, 7, 4}) {
    lines += "#ADC," + std::to_string(channel) + ",0100\n";
  }
  QVERIFY(pty.Write(lines));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 8u, kWaitMs);
  window->RedrawNow();
  QTest::qWait(50);
  auto* table = Named<QTableView>(window.get(), QStringLiteral("Channels"));
  QStringList order;
  for (int row = 0; row < table->model()->rowCount(); ++row) {
    order.append(table->model()->index(row, rcChannel).data().toString());
  }
  // The core lists channels as first seen, 8 before 3 here; the table puts them in order.
  QCOMPARE(order, QStringList({"1", "2", "3", "4", "5", "6", "7", "8"}));
  const int last = table->model()->rowCount() - 1;
  // The last row's lower edge lies within the viewport, so all eight rows are in view at this
  // window size.
  QVERIFY2(table->rowViewportPosition(last) + table->rowHeight(last) <= table->viewport()->height(),
           qPrintable(QString::number(table->viewport()->height())));
  QCOMPARE(table->verticalScrollBar()->maximum(), 0);
}

void MonitorWindowTest::recordButtonAndExportSayWhatTheyDo() {
  auto window = Open(adc::cmRaw);
  auto* record = Named<QPushButton>(window.get(), QStringLiteral("Record"));
  QVERIFY(record);
  // The ampersand marks the letter used with Alt; it is part of the text but not shown as such.
  QCOMPARE(record->text(), QStringLiteral("&Record"));
  QCOMPARE(window->StartRecording(dir_->filePath(QStringLiteral("r.csv"))), QString());
  QCOMPARE(record->text(), QStringLiteral("Stop &recording"));
  QVERIFY(record->isChecked());
  QTest::mouseClick(record, Qt::LeftButton);
  QCOMPARE(record->text(), QStringLiteral("&Record"));
  QVERIFY(!window->Recording().Recording());

  // Export as PNG, the name typed without an ending.
  const QString typed = dir_->filePath(QStringLiteral("plot1"));
  QString dialogTitle;
  // trigger() below does not return while the file dialog is open. The timer fires in the dialog's
  // own event loop and is what fills it in and closes it.
  QTimer answer;
  answer.setInterval(50);
  connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // The timer may fire before the dialog is up; it then tries again 50 ms later.
    if (dialog == nullptr) return;
    dialogTitle = dialog->windowTitle();
    // Typed in as the user does.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return;
    name->setText(typed);
    // accept is protected in QFileDialog but public in QDialog. It is virtual, so the call through
    // the base still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
  });
  answer.start();
  QAction* exportPng = nullptr;
  for (QAction* action : window->menuBar()->findChildren<QAction*>()) {
    if (action->text().startsWith(QStringLiteral("Export plot as &PNG"))) exportPng = action;
  }
  QVERIFY(exportPng);
  // Returns when the dialog is closed and the export is done, so the timer can be stopped right
  // after it.
  exportPng->trigger();
  answer.stop();
  QCOMPARE(dialogTitle, QStringLiteral("Export plot"));
  // The name was typed without an ending, so the picture must be in plot1.png and no file may be
  // called plot1.
  QVERIFY(!QFileInfo::exists(typed));
  QCOMPARE(QImage(typed + QStringLiteral(".png")).isNull(), false);
}

void MonitorWindowTest::aBadRecordingPathIsToldEverywhere() {
  const std::vector<std::string_view> arguments{"--record", "/nonexistent/dir/run.csv"};
  // err collects what the program would write to standard error, both while the arguments are read
  // and while the window opens.
  std::ostringstream out, err;
  const TStartDecision decision = DecideStart(arguments, out, err);
  // The path is not tried when the options are read, so the window opens all the same and the
  // failure is told afterwards.
  QVERIFY(decision.OpenWindow);
  const auto window = OpenMonitorWindow(decision.Options, err);
  const std::string told = err.str();
  // Compared as a whole, so the failure is told once and nothing else is written.
  QVERIFY2(told ==
               "adcmonitor: cannot record to /nonexistent/dir/run.csv: No such file or "
               "directory\n",
           told.c_str());
  window->RedrawNow();
  const QString log = Log(window.get());
  QVERIFY2(log.contains(QStringLiteral(
               "Cannot record to /nonexistent/dir/run.csv: No such file or directory")),
           qPrintable(log));
}

void MonitorWindowTest::aDisconnectIsToldAsSuchAndAnUnplugAsAdcdecodeTellsIt() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  const QString recording = dir_->filePath(QStringLiteral("closed.csv"));
  QCOMPARE(window->StartRecording(recording), QString());
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  // Ends in the middle of a line, so that the disconnect has an unfinished line to drop.
  QVERIFY(pty.Write("#ADC,1,0001\n#ADC,1,00"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 1u, kWaitMs);
  QTest::qWait(100);  // the unfinished line read too
  QTest::mouseClick(Named<QPushButton>(window.get(), QStringLiteral("Disconnect")), Qt::LeftButton);
  QCOMPARE(window->LinkState(), lsDisconnected);
  window->StopRecording();
  window->RedrawNow();
  const QString log = Log(window.get());
  // The entry ends right after the word: a disconnect by the user has no reason in brackets,
  // unlike a lost device.
  QVERIFY2(log.contains(QStringLiteral("  disconnected\n")), qPrintable(log));
  QVERIFY2(!log.contains(QStringLiteral("lost")) && !log.contains(QStringLiteral("gone")),
           qPrintable(log));
  QVERIFY2(log.contains(QStringLiteral("the unfinished line dropped (1 dropped in all)")),
           qPrintable(log));
  const TCsvWithoutTime rows = WithoutTimes(ReadAll(recording));
  // The last row is the gap. The unfinished "#ADC,1,00" leaves no row of its own.
  QCOMPARE(rows.Rows.back(), QStringLiteral(",,,,,disconnected"));

  // Unplugged: the other end of the pseudo-terminal closes.
  TPty second;
  QCOMPARE(window->ConnectPort(second.SlavePath(), QStringLiteral("9600")), QString());
  // Closing the master hangs the terminal up, which is what the window sees when a device is
  // pulled out.
  second.Close();
  QTRY_COMPARE_WITH_TIMEOUT(window->LinkState(), lsWaiting, kWaitMs);
  window->RedrawNow();
  const QString gone = Log(window.get());
  // A hung-up terminal can show itself as the end of input or as a failed read, so both reasons
  // are accepted.
  QVERIFY2(gone.contains(QRegularExpression(QStringLiteral("device gone \\((hung up|Input/output "
                                                           "error)\\)"))),
           qPrintable(gone));
}

// A capture of 300,000 lines: the window goes on answering while it is decoded, and a line from
// the port meanwhile is shown after it.
void MonitorWindowTest::aLongReplayLeavesTheWindowLive() {
  constexpr int kLines = 300'000;
  const QString capture = dir_->filePath(QStringLiteral("long.log"));
  {
    QFile file(capture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray lines;
    // Channels 1 to 8 in turn. The lines are collected in memory and written at once.
    for (int i = 0; i < kLines; ++i) lines += "#ADC," + QByteArray::number(1 + i % 8) + ",0271\r\n";
    file.write(lines);
  }
  TPty pty;
  auto window = Open(adc::cmTemperature);
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  // Replay and not ReplayNow: the test has to go on while the worker is still decoding.
  QCOMPARE(window->Replay(capture), QString());
  QVERIFY(window->Replaying());
  // The worker decodes in the mode the replay began with, so the mode cannot be changed until it
  // ends.
  QVERIFY(!Named<QComboBox>(window.get(), QStringLiteral("Mode"))->isEnabled());
  // Channel 9 does not occur in the capture, so its row in the table can come from the port alone.
  QVERIFY(pty.Write("#ADC,9,0271\n"));
  QTRY_VERIFY_WITH_TIMEOUT(!window->Replaying(), 60000);
  // The port's line is neither lost nor counted twice: 300000 replayed lines and one more.
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), std::uint64_t(kLines) + 1, kWaitMs);
  window->RedrawNow();
  // Eight channels from the capture and channel 9 from the port.
  QCOMPARE(ShownAnswers(window.get()).size(), std::size_t(9));
  QVERIFY(Named<QComboBox>(window.get(), QStringLiteral("Mode"))->isEnabled());
  QVERIFY(!Named<QProgressBar>(window.get(), QStringLiteral("Replay progress"))->isVisible());
}

// File → Record to… while a recording runs: asked first; declined, the recording goes on;
// accepted, it goes on in the new file from the next line, every line in one file or the other,
// and the log tells of both files. The menu has a Stop recording of its own.
void MonitorWindowTest::recordToAnotherFileAsksAndLosesNoLine() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  const QString first = dir_->filePath(QStringLiteral("first.csv"));
  const QString second = dir_->filePath(QStringLiteral("second.csv"));
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  QCOMPARE(window->StartRecording(first), QString());
  QAction* recordTo = MenuAction(window.get(), QStringLiteral("&Record to\u2026"));
  QAction* stop = MenuAction(window.get(), QStringLiteral("S&top recording"));
  QVERIFY(recordTo && stop);
  QVERIFY(stop->isEnabled());
  auto writeLines = [&pty](int from, int count) {
    std::string lines;
    for (int i = from; i < from + count; ++i) lines += "#ADC,1," + std::to_string(i) + "\n";
    return pty.Write(lines);
  };
  QVERIFY(writeLines(0, 100));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 100u, kWaitMs);
  {
    const TDialogAnswerer declined(QMessageBox::Cancel, second);
    recordTo->trigger();
    QCOMPARE(declined.Questions.size(), 1);
    QVERIFY2(declined.Questions[0].contains(first), qPrintable(declined.Questions[0]));
    QVERIFY(declined.FileDialogs.isEmpty());
  }
  QVERIFY(window->Recording().Recording());
  QCOMPARE(QString::fromStdString(window->Recording().Path()), first);
  QVERIFY(writeLines(100, 50));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 150u, kWaitMs);
  {
    const TDialogAnswerer accepted(QMessageBox::Yes, second);
    recordTo->trigger();
    QCOMPARE(accepted.Questions.size(), 1);
    QCOMPARE(accepted.FileDialogs, QStringList{QStringLiteral("Record to")});
  }
  QVERIFY(window->Recording().Recording());
  QCOMPARE(QString::fromStdString(window->Recording().Path()), second);
  QVERIFY(stop->isEnabled());
  QVERIFY(writeLines(150, 100));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 250u, kWaitMs);
  stop->trigger();
  QVERIFY(!window->Recording().Recording());
  QVERIFY(!stop->isEnabled());

  const QStringList firstRows = WithoutTimes(ReadAll(first)).Rows;
  const QStringList secondRows = WithoutTimes(ReadAll(second)).Rows;
  // Each with its header; the lines 0..149 in the first file, 150..249 in the second.
  QCOMPARE(firstRows.size(), 1 + 150);
  QCOMPARE(secondRows.size(), 1 + 100);
  QVERIFY2(firstRows.back().endsWith(QStringLiteral(",ADC,1,149,")), qPrintable(firstRows.back()));
  QVERIFY2(secondRows[1].endsWith(QStringLiteral(",ADC,1,150,")), qPrintable(secondRows[1]));
  window->RedrawNow();
  const QString log = Log(window.get());
  QVERIFY2(
      log.contains(QStringLiteral("recording to ") + first + QStringLiteral(" stopped (150 rows)")),
      qPrintable(log));
  QVERIFY2(log.contains(QStringLiteral("recording to ") + second +
                        QStringLiteral(" stopped (100 rows)")),
           qPrintable(log));
  QVERIFY2(log.contains(QStringLiteral("recording to ") + second), qPrintable(log));
}

// Events one at a time, as a converter sends them, short ones and then ones wider than the log:
// the horizontal scroll bar that appears over the last line takes a line of the view's height,
// and the log must go on following the newest event, nobody having scrolled.
void MonitorWindowTest::theEventLogFollowsWhenItsSideBarAppears() {
  TPty pty;
  auto window = Open(adc::cmRaw);
  window->resize(1000, 680);
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  auto* events = Named<QPlainTextEdit>(window.get(), QStringLiteral("Events"));
  auto lastShownLine = [events] { return LastShownLine(events); };
  QVERIFY(pty.Write("#ADC,1,1\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 1u, kWaitMs);
  for (int i = 0; i < 60; ++i) {
    // Long from the 40th on, when the log has filled and follows.
    const std::string tail = i < 40 ? std::string() : " " + std::string(200, 'x');
    QVERIFY(pty.Write("bad line " + std::to_string(i) + tail + "\n"));
    QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 2u + static_cast<unsigned>(i), kWaitMs);
    window->RedrawNow();
    QApplication::processEvents();
  }
  QVERIFY(events->horizontalScrollBar()->isVisible());
  QVERIFY2(lastShownLine().contains(QStringLiteral("bad line 59 ")), qPrintable(lastShownLine()));
  QCOMPARE(events->verticalScrollBar()->value(), events->verticalScrollBar()->maximum());
}

// Started with --port before the adapter is plugged in: the window waits for the path, says
// so, and connects on its own when it appears; a Disconnect ends the wait.
void MonitorWindowTest::aPortThatIsNotThereYetIsWaitedFor() {
  const QString link = dir_->filePath(QStringLiteral("ttyADC"));
  const std::string linkPath = link.toStdString();
  const std::vector<std::string_view> arguments{"--port", linkPath, "--mode", "raw"};
  std::ostringstream out, err;
  const TStartDecision decision = DecideStart(arguments, out, err);
  QVERIFY(decision.OpenWindow);
  const auto window = OpenMonitorWindow(decision.Options, err);
  QCOMPARE(QString::fromStdString(err.str()), QString());
  QCOMPARE(window->LinkState(), lsWaiting);
  QCOMPARE(window->StateText(),
           QStringLiteral("Waiting for ") + link + QStringLiteral(" to appear"));
  auto* button = Named<QPushButton>(window.get(), QStringLiteral("Disconnect"));
  QVERIFY(button);

  TSocatLink adapter(link);
  QVERIFY(adapter.Start());
  QTRY_COMPARE_WITH_TIMEOUT(window->LinkState(), lsConnected, kWaitMs);
  QCOMPARE(window->StateText(), QStringLiteral("Connected to ") + link);
  adapter.Write("#ADC,1,0271\n");
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 1u, kWaitMs);
  window->RedrawNow();
  const QString log = Log(window.get());
  QVERIFY2(log.contains(QStringLiteral("waiting for ") + link + QStringLiteral(" to appear")),
           qPrintable(log));
  QVERIFY2(log.contains(QStringLiteral("connected to ") + link), qPrintable(log));
  QVERIFY2(!log.contains(QStringLiteral("reconnected")), qPrintable(log));

  // Gone again: waited for as one that went away; a Disconnect ends the wait.
  QVERIFY(adapter.Stop());
  QTRY_COMPARE_WITH_TIMEOUT(window->LinkState(), lsWaiting, kWaitMs);
  QCOMPARE(window->StateText(),
           QStringLiteral("Waiting for ") + link + QStringLiteral(" to come back"));
  QTest::mouseClick(button, Qt::LeftButton);
  QCOMPARE(window->LinkState(), lsDisconnected);
}

// File → Open capture while the port's lines come: asked first, since the replay takes the place
// of what they showed; declined, nothing changes. After the replay the port's next reading
// starts a new piece of the line: none is drawn across the time between the replay's end and it.
void MonitorWindowTest::aReplayWhileConnectedAsksAndLeavesAGap() {
  const QString capture = dir_->filePath(QStringLiteral("earlier.log"));
  {
    QFile file(capture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#ADC,1,0100\n#ADC,1,0200\n#ADC,1,0300\n");
  }
  TPty pty;
  auto window = Open(adc::cmRaw);
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  QVERIFY(pty.Write("#ADC,1,0500\n#ADC,1,0501\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 2u, kWaitMs);
  QAction* open = MenuAction(window.get(), QStringLiteral("&Open capture\u2026"));
  QVERIFY(open);
  {
    const TDialogAnswerer declined(QMessageBox::Cancel, capture);
    open->trigger();
    QCOMPARE(declined.Questions.size(), 1);
    QVERIFY2(declined.Questions[0].contains(QStringLiteral("2 lines")),
             qPrintable(declined.Questions[0]));
  }
  QVERIFY(!window->Replaying());
  QCOMPARE(window->Core().LineCount(), 2u);
  QCOMPARE(window->Core().TraceOf(0).Xs().size(), std::size_t(2));
  {
    const TDialogAnswerer accepted(QMessageBox::Yes, capture);
    open->trigger();
    QCOMPARE(accepted.Questions.size(), 1);
  }
  QTRY_VERIFY_WITH_TIMEOUT(!window->Replaying(), kWaitMs);
  QCOMPARE(window->Core().LineCount(), 3u);
  QVERIFY(pty.Write("#ADC,1,0600\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 4u, kWaitMs);
  const adc::monitor::TTrace& trace = window->Core().TraceOf(0);
  QCOMPARE(trace.Xs().size(), std::size_t(4));
  const std::vector<std::size_t> pieces(trace.PieceStarts().begin(), trace.PieceStarts().end());
  QCOMPARE(pieces, (std::vector<std::size_t>{0, 3}));
}

// A recording's name typed without an ending gets ".csv", as Export gives the format's; a file
// of the full name is asked about before it is replaced.
void MonitorWindowTest::aRecordingNamedWithoutEndingGetsCsv() {
  auto window = Open(adc::cmRaw);
  auto* record = Named<QPushButton>(window.get(), QStringLiteral("Record"));
  QVERIFY(record);
  const QString typed = dir_->filePath(QStringLiteral("rec1"));
  {
    const TDialogAnswerer answer(QMessageBox::Yes, typed);
    QTest::mouseClick(record, Qt::LeftButton);
    QVERIFY(answer.Questions.isEmpty());
  }
  QCOMPARE(QString::fromStdString(window->Recording().Path()), typed + QStringLiteral(".csv"));
  window->StopRecording();
  QVERIFY(!QFileInfo::exists(typed));
  QVERIFY(ReadAll(typed + QStringLiteral(".csv")).startsWith(QStringLiteral("time,")));

  // rec1.csv exists now: typed as "rec1" again, it is asked about; declined, it is kept.
  {
    QFile file(typed + QStringLiteral(".csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("kept\n");
  }
  {
    const TDialogAnswerer answer(QMessageBox::Cancel, typed);
    QTest::mouseClick(record, Qt::LeftButton);
    QCOMPARE(answer.Questions.size(), 1);
    QVERIFY2(answer.Questions[0].contains(QStringLiteral("rec1.csv exists")),
             qPrintable(answer.Questions[0]));
  }
  QVERIFY(!window->Recording().Recording());
  QCOMPARE(ReadAll(typed + QStringLiteral(".csv")), QStringLiteral("kept\n"));
}

// A widget as the X server holds it: what the user sees, not what the widget would paint.
QImage OnScreen(QWidget* widget) {
  const QPoint at = widget->mapToGlobal(QPoint(0, 0));
  return widget->screen()
      ->grabWindow(0, at.x(), at.y(), widget->width(), widget->height())
      .toImage();
}

// Pixels darker than mid-grey: the texts of the cells.
int DarkPixels(const QImage& image) {
  int dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 100;
  }
  return dark;
}

void MonitorWindowTest::theReadoutIsPaintedAtOnce_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("rowsAfter");  // the channels the readout shows after it
  QTest::newRow("disconnect") << QStringLiteral("disconnect") << 2;
  QTest::newRow("clear") << QStringLiteral("clear") << 0;
  QTest::newRow("open capture") << QStringLiteral("replay") << 3;
}

// After Disconnect, Clear and Open capture, the readout on the screen shows what the window
// holds, at once and without a click: while a replay decodes it is empty (the lines it showed
// are gone), not rows of blank cells, even when it is painted meanwhile (the pointer passing
// over it); after the replay it shows the replay's channels.
void MonitorWindowTest::theReadoutIsPaintedAtOnce() {
  QFETCH(QString, action);
  QFETCH(int, rowsAfter);
  TPty pty;
  auto window = Open(adc::cmRaw);
  auto* table = Named<QTableView>(window.get(), QStringLiteral("Channels"));
  QCOMPARE(window->ConnectPort(pty.SlavePath(), QStringLiteral("9600")), QString());
  QVERIFY(pty.Write("#ADC,1,0271\n#ADC,2,0300\n"));
  QTRY_COMPARE_WITH_TIMEOUT(window->Core().LineCount(), 2u, kWaitMs);
  window->RedrawNow();
  QTRY_VERIFY_WITH_TIMEOUT(DarkPixels(OnScreen(table->viewport())) > 100, kWaitMs);

  if (action == QStringLiteral("disconnect")) {
    QTest::mouseClick(Named<QPushButton>(window.get(), QStringLiteral("Disconnect")),
                      Qt::LeftButton);
  } else if (action == QStringLiteral("clear")) {
    QTest::mouseClick(Named<QPushButton>(window.get(), QStringLiteral("Clear")), Qt::LeftButton);
  } else {
    const QString capture = dir_->filePath(QStringLiteral("three.log"));
    {
      QFile file(capture);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("#ADC,1,0271\n#ADC,2,0300\n#ADC,3,0400\n");
    }
    QCOMPARE(window->Replay(capture), QString());
    // Its end is taken from the event loop: it still decodes here.
    QVERIFY(window->Replaying());
    table->viewport()->repaint();
    QCOMPARE(table->model()->rowCount(), 0);
    QCOMPARE(DarkPixels(OnScreen(table->viewport())), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window->Replaying(), kWaitMs);
  }
  // Only what the window does by itself once its events are handled; no timer is waited for.
  QApplication::processEvents();
  QApplication::processEvents();
  QCOMPARE(table->model()->rowCount(), rowsAfter);
  const int dark = DarkPixels(OnScreen(table->viewport()));
  QVERIFY2(rowsAfter > 0 ? dark > 100 : dark == 0, qPrintable(QString::number(dark)));
}

int main(int argc, char** argv) {
  // Qt's own file dialog, which the tests can fill in, whatever platform theme is installed.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  QApplication application(argc, argv);
  // Names the application before the tests run, since init and the windows use a QSettings store
  // that is found by these names.
  SetApplicationIdentity();
  MonitorWindowTest test;
  // qExec returns the number of failed tests, so the exit status is 0 when all have passed.
  return QTest::qExec(&test, argc, argv);
}

#include "MonitorWindowTest.moc"
