#include "adcdecode/Program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "adcdecode/ConfigFile.h"
#include "adcdecode/Options.h"
#include "adcdecode/engine/LineReader.h"
#include "adcdecode/engine/LiveInput.h"
#include "adcdecode/engine/OutputBuffer.h"
#include "adcdecode/engine/ParallelRecords.h"
#include "adcdecode/engine/RecordFile.h"
#include "adcdecode/engine/RecordWriter.h"
#include "adcdecode/engine/Sink.h"
#include "adcdecode/influx/InfluxOptions.h"
#include "adcdecode/influx/InfluxSink.h"
#include "adcdecode/publish/HaDiscovery.h"
#include "adcdecode/publish/MqttOptions.h"
#include "adcdecode/publish/PublishSink.h"
#include "capture/Records.h"
#include "capture/SerialLine.h"
#include "capture/StopSignals.h"
#include "capture/Timestamp.h"
#include "decoder/LocaleDecimal.h"

#ifndef ADCDECODE_VERSION
#error "ADCDECODE_VERSION must be defined by the build (the project version)"
#endif

namespace adc::cli {

namespace {

constexpr std::string_view kProgramName = "adcdecode";

// A regular file with at least this much to read is decoded by worker threads where it can be
// (ParallelRecords.h).
constexpr long long kParallelFileSize = 1 << 20;
// The workers and the thread that writes, at most. Beyond this a run takes longer, not less:
// each worker's pieces cost it about 1.5 times what they cost a single thread (its caches start
// cold), and the writing thread, which takes every piece in turn, is the bottleneck anyway
// (measured on 15 processors: 8 threads 14 ms, 15 threads 17 ms for 1,000,000 lines).
constexpr unsigned kMaxThreads = 8;
// What a pipe the records of a large file go into is made to hold: the default limit of the
// system for a pipe of an unprivileged process. With the 64 KiB a pipe holds at first, a writer
// faster than its reader (workers decoding, wc or gzip reading) waits for a wake-up after each
// 64 KiB; the waits took longer than the decoding (jsonl into cat, 1,000,000 lines: 250 ms
// against 100 ms with 1 MiB).
constexpr std::size_t kPipeSize = 1u << 20;

// At most one thread for each processor the process may run on, the writing one included: none
// on a single processor. The decoding of a file starts fewer where the file is small.
unsigned WorkerCount() {
  return std::clamp(AvailableProcessorCount(), 1u, kMaxThreads) - 1;
}

// Options under which the lines are read in turn: a count or a channel filter depends on the
// lines before, and a followed or reconnected input never ends.
bool ReadsInTurnOnly(const TOptions& options) {
  return options.Count || !options.Channels.empty() || options.Follow || options.Reconnect;
}

// The csv, tsv and jsonl records name their file when there are several.
bool WithFileColumn(const TOptions& options) {
  return options.Files.size() > 1 &&
         (options.Format == ofCsv || options.Format == ofTsv || options.Format == ofJsonl);
}

bool IsCharacterDevice(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// What an open input can do while a sink cannot take its readings.
TInputKind InputKind(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || S_ISCHR(status.st_mode)) return TInputKind::Device;
  return S_ISREG(status.st_mode) ? TInputKind::RegularFile : TInputKind::Pipe;
}

// A device is opened without waiting for a modem's carrier and without becoming the
// controlling terminal; anything else as before (a FIFO waits for its writer).
TOpenResult OpenInput(const std::string& path) {
  if (!IsCharacterDevice(path)) return OpenForReading(path);
  const capture::TOpenedDevice device = capture::OpenSerialDevice(path);
  return {device.Fd, device.Error};
}

std::string ListPortsText() {
  std::string text;
  for (const capture::TSerialPort& port : capture::ListSerialPorts()) {
    text += port.Name;
    if (port.Device != port.Name) text += " -> " + port.Device;
    text += '\n';
  }
  return text;
}

class TRun {
 public:
  // `output`: the file the records go to (--output), whose descriptor is streams.Out; nullptr
  // for standard output.
  TRun(const TOptions& options, const std::string& decimalChar, const TStreams& streams,
       TRecordFile* output, std::optional<TPublishSettings> publish,
       std::optional<TInfluxSettings> influx)
      : options_(options),
        decimalChar_(decimalChar),
        streams_(streams),
        output_(output),
        out_(streams.Out),
        separateErr_(streams.Err),
        // Where both streams are one file (a terminal, "2>&1"), messages go through the same
        // buffer, so that they stand right after the answer of their line.
        err_(SameFile(streams.Out, streams.Err) ? out_ : separateErr_),
        withFileColumn_(WithFileColumn(options)),
        // Workers would decode the lines out of order for the sinks, which take the readings
        // in turn. The influx points of timed reads take their times in turn (TPointTimes).
        workerCount_(publish || influx || ReadsInTurnOnly(options) ||
                             (options.Format == ofInflux && options.Timestamp != capture::tkNone)
                         ? 0
                         : WorkerCount()),
        recordsLeft_(options.Count) {
    if (publish) {
      sinks_.push_back(std::make_unique<TPublishSink>(std::move(*publish), streams.Err,
                                                      options.Files.size() > 1));
    }
    if (influx) sinks_.push_back(std::make_unique<TInfluxSink>(std::move(*influx), streams.Err));
    for (const std::unique_ptr<TSink>& sink : sinks_) {
      sinkList_.push_back(sink.get());
      // A sink of influx records takes their points, whose times the run keeps.
      if (sink->BodyFormat() == ofInflux) sinksWritePoints_ = true;
    }
  }

  // Also when an error ends the run early: what was decoded until then is not lost.
  ~TRun() { FlushAll(); }
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

  int Execute() {
    // A refused connection ends the run before any line is read.
    for (const std::unique_ptr<TSink>& sink : sinks_) {
      if (const std::string refused = sink->Start(); !refused.empty()) {
        ReportProblem(refused);
        return kExitTrouble;
      }
    }
    // A file appended to has its header already, unless it is new.
    if (output_ == nullptr || output_->WasEmpty()) AppendHeader();
    const std::vector<std::string> standardInput{"-"};
    const std::vector<std::string>& names = options_.Files.empty() ? standardInput : options_.Files;
    for (std::size_t i = 0; i < names.size(); ++i) {
      DecodeFile(names[i], i + 1 == names.size());
      // A stop signal or the --count reached ends the run as the end of the input would, and
      // so does a failed output where no sink is left to take the readings.
      if ((out_.Error() != 0 && sinks_.empty()) || Stopped() || recordsLeft_ == 0ull) break;
    }
    TellLeftOutReadings();
    FlushAll();
    bool undelivered = false;
    for (const std::unique_ptr<TSink>& sink : sinks_) {
      if (!sink->Finish().AllDelivered()) undelivered = true;
    }
    if (out_.Error() != 0) {
      TellOutputFailure();
      if (!sinks_.empty() && out_.LostRecords() > 0) {
        ReportNotice(OutputName() + ": up to " + std::to_string(out_.LostRecords()) +
                     " records not written after the write error");
      }
      return kExitTrouble;
    }
    if (troubled_) return kExitTrouble;
    if (undelivered) return kExitUndelivered;
    return anyFailed_ ? kExitDecodeError : kExitSuccess;
  }

 private:
  // By a stop signal, which only a live input waits for.
  bool Stopped() const { return signals_ && signals_->Stopped(); }

  // Writes out what was decoded; a failed output is told at once, and an output file that
  // log rotation moved away is made anew.
  void FlushAll() {
    out_.Flush();
    err_.Flush();
    TellOutputFailure();
    if (output_ != nullptr && out_.Error() == 0) FollowMovedOutput();
  }

  void AppendHeader() {
    out_.Append(capture::RecordHeader(options_.Format, options_.Timestamp != capture::tkNone,
                                      withFileColumn_));
  }

  std::string OutputName() const {
    return output_ != nullptr ? output_->Path() : std::string("standard output");
  }

  int OutputFd() const { return output_ != nullptr ? output_->Fd() : streams_.Out; }

  // "write error: ...", once, as soon as a flush failed. Where sinks are left, the run goes on
  // for them without its records.
  void TellOutputFailure() {
    if (out_.Error() == 0 || toldOutputFailure_) return;
    toldOutputFailure_ = true;
    std::string text = "write error: " + ErrorText(out_.Error());
    if (!sinks_.empty()) {
      text += "; " + OutputName() + " takes no more records, the other outputs go on";
    }
    ReportProblem(text);
  }

  void FollowMovedOutput() {
    std::string why;
    if (output_->Reopened(std::chrono::steady_clock::now(), why)) {
      out_.Redirect(output_->Fd());
      if (output_->WasEmpty()) AppendHeader();
      reopenProblem_.clear();
    } else if (!why.empty() && why != reopenProblem_) {
      reopenProblem_ = why;  // said once
      ReportNotice(why + "; the records go on into the file that was moved");
    }
  }

  // A message about the run itself ("adcdecode: ..."), written at once; the exit status then
  // tells of trouble.
  void ReportProblem(const std::string& text) {
    ReportNotice(text);
    troubled_ = true;
  }

  // The readings left out of the influx points for their channels: one message for each reason
  // in a run, as soon as a live input shows it, else at the end of the run.
  void TellLeftOutReadings() {
    for (int problem = capture::itBackslash; problem <= capture::itNotUtf8; ++problem) {
      const unsigned bit = 1u << problem;
      if ((toldLeftOut_ & bit) != 0 || points_.LeftOut[problem].load() == 0) continue;
      toldLeftOut_ |= bit;
      ReportNotice("readings left out of the InfluxDB points: a channel that is " +
                   std::string(capture::InfluxTagProblemText(
                       static_cast<capture::TInfluxTagProblem>(problem))) +
                   " cannot be a tag (said once)");
    }
  }

  // A message about an input that does not end the run ("adcdecode: NAME: reconnected").
  void ReportNotice(const std::string& text) {
    err_.Append(kProgramName);
    err_.Append(": ");
    err_.Append(text);
    err_.Append('\n');
    FlushAll();
  }

  void DecodeFile(const std::string& name, bool last) {
    int fd = streams_.In;
    if (name != "-") {
      const TOpenResult opened = OpenInput(name);
      // --reconnect waits for a device that is not there yet.
      if (opened.Fd < 0 && !(options_.Reconnect && opened.Error == ENOENT)) {
        ReportProblem(name + ": " + capture::OpenErrorText(name, opened.Error));
        return;
      }
      fd = opened.Fd;
    }
    // Output appended to the file read would be read again, and again, without end.
    if (fd >= 0 && IsUnreadOutput(fd, OutputFd())) {
      ReportProblem(name + ": input file is output file");
      if (fd != streams_.In) CloseFile(fd);
      return;
    }
    const bool follow = options_.Follow && last && fd >= 0 && RegularFileSize(fd) >= 0;
    const bool reconnect = options_.Reconnect && name != "-" && (fd < 0 || IsCharacterDevice(name));
    const bool live = fd < 0 || follow || reconnect || capture::IsTerminal(fd);
    // What earlier large files left, before an input that may last for days.
    if (live || RegularFileSize(fd) < 0) ReleaseParallelBuffers();
    // A pipe read for sinks is read as a live input too, so that a stop signal ends it with
    // the sinks' drain instead of ending the process at once.
    const bool pipeForSinks = !sinks_.empty() && fd >= 0 && RegularFileSize(fd) < 0;
    if (live || pipeForSinks || ReadTimeKind(fd) != capture::tkNone) {
      // Times are those of the reads. The whole lines of a large regular file are read by the
      // workers, each piece timed; what follows them is read as it comes.
      unsigned long long linesBefore = 0;
      if (!live) {
        const int error = DecodeInParallel(fd, FileRecords(name), linesBefore);
        if (error != 0 || out_.Error() != 0) {
          if (error != 0) ReportProblem(name + ": " + ErrorText(error));
          if (fd != streams_.In) CloseFile(fd);
          return;
        }
      }
      // The live input owns the descriptor from here on: it may close it and open another.
      DecodeLive(TLiveSource{name, fd, reconnect, follow, options_.Serial, options_.MaxLine},
                 linesBefore);
      return;
    }
    DecodeOpenFile(name, fd);
    if (fd != streams_.In) CloseFile(fd);
  }

  // The kind of time the records of an input not read live take from its reads: --timestamp,
  // and for the influx points of a pipe, whose lines may come at any pace, their wall time.
  capture::TTimestampKind ReadTimeKind(int fd) const {
    if (options_.Timestamp != capture::tkNone || !WritesPoints()) return options_.Timestamp;
    return fd >= 0 && RegularFileSize(fd) >= 0 ? capture::tkNone : capture::tkEpoch;
  }

  // Whether the run makes influx points: for its output, or for a sink (--influx).
  bool WritesPoints() const { return options_.Format == ofInflux || sinksWritePoints_; }

  // Tells each sink how the input that follows can wait for it.
  void WaitForRoom(TInputKind input) {
    for (const std::unique_ptr<TSink>& sink : sinks_) sink->WaitForRoom(input);
  }

  TFileRecords FileRecords(const std::string& name) {
    TFileRecords file{options_.Mode, options_.Format, name, {}, decimalChar_};
    if (WritesPoints()) file.Points = &points_;
    file.Sinks = sinkList_;
    file.Frame = capture::MakeRecordFrame(options_.Format, withFileColumn_ ? name : "", nullptr);
    if (!options_.Channels.empty()) file.Channels = &options_.Channels;
    if (recordsLeft_) file.RecordLimit = *recordsLeft_;
    file.Timed = options_.Timestamp != capture::tkNone;
    return file;
  }

  void CountRecords(const TRecordWriter& writer) {
    if (recordsLeft_) *recordsLeft_ -= std::min(*recordsLeft_, writer.RecordCount());
  }

  // After `linesBefore` lines of the file, read before.
  void DecodeLive(TLiveSource source, unsigned long long linesBefore = 0) {
    const std::string name = source.Path;
    // A device that is not there yet, or that may come back, is one.
    const TInputKind inputKind =
        source.Fd < 0 || source.Reconnect ? TInputKind::Device : InputKind(source.Fd);
    if (!signals_) signals_.emplace();
    // A failed output with no sink left ends the reading at once, not at the next line.
    const auto beforeWait = [this] {
      FlushAll();
      if (out_.Error() != 0 && sinks_.empty()) signals_->Stop();
    };
    TLiveInput input(std::move(source), signals_->StopFd(), clock_, beforeWait,
                     [this, &name](const std::string& text) { ReportNotice(name + ": " + text); });
    if (input.Start() != 0) {
      ReportProblem(name + ": " + input.ErrorText());
      return;
    }
    const TFileRecords file = FileRecords(name);
    TRecordWriter writer(file);
    if (writer.NumbersLines()) writer.SetLinesBefore(linesBefore);
    WaitForRoom(inputKind);
    // Influx points always have a time: that of their read where no other is asked for.
    const capture::TTimestampKind kind = WritesPoints() && options_.Timestamp == capture::tkNone
                                             ? capture::tkEpoch
                                             : options_.Timestamp;
    const bool framed = options_.Timestamp != capture::tkNone || options_.Format == ofInflux;
    capture::TRecordTime recordTime;
    capture::TRecordFrame frame;
    std::string_view lines;
    capture::TInstant time;
    TLiveInput::TStatus status;
    while ((status = input.NextLines(lines, time)) == TLiveInput::lsLines) {
      if (kind != capture::tkNone) {
        if (!firstTime_) firstTime_ = time;
        recordTime = capture::MakeRecordTime(kind, time, *firstTime_);
        if (framed) {
          frame =
              capture::MakeRecordFrame(options_.Format, withFileColumn_ ? name : "", &recordTime);
          writer.SetFrame(frame);
        }
        writer.SetReadTime(recordTime, options_.Timestamp != capture::tkNone);
      }
      const bool written = writer.Write(lines, out_, err_);
      TellLeftOutReadings();
      if (!written) break;
    }
    anyFailed_ |= writer.AnyFailed();
    CountRecords(writer);
    if (status == TLiveInput::lsError) ReportProblem(name + ": " + input.ErrorText());
  }

  void DecodeOpenFile(const std::string& name, int fd) {
    WaitForRoom(InputKind(fd));
    // The influx points of a file read without times: the time the run came to the file, plus
    // the line's number in ns, after every point of the files before.
    const std::int64_t now = clock_.Now().Wall.time_since_epoch().count() * 1000;
    points_.FileStart = std::max(now, points_.Times.Following());
    const TFileRecords file = FileRecords(name);

    unsigned long long linesBefore = 0;
    if (const int error = DecodeInParallel(fd, file, linesBefore); error != 0) {
      ReportProblem(name + ": " + ErrorText(error));
    } else if (out_.Error() == 0) {
      // Everything decoded is written out before each read, since a read from a terminal,
      // pipe or serial device may wait for the next line.
      TLineReader reader(fd, [this] { FlushAll(); });
      const TLineReader::TStatus status = DecodeInTurn(reader, file, linesBefore);
      if (status == TLineReader::lsError) ReportProblem(name + ": " + ErrorText(reader.Error()));
    }
  }

  // The whole lines of a large regular file, up to where the file ended when the run came to
  // it, when workers may decode them; what follows is read in turn, after `linesBefore` lines.
  // A pipe the records go into is grown first, also for a single thread (kPipeSize). Returns
  // the errno of a failed read, or 0.
  int DecodeInParallel(int fd, const TFileRecords& file, unsigned long long& linesBefore) {
    const long long size = RegularFileSize(fd);
    if (size < kParallelFileSize) return 0;
    const long long offset = CurrentOffset(fd);  // standard input need not start at 0
    if (offset < 0 || size - offset < kParallelFileSize) return 0;
    GrowPipe(OutputFd(), kPipeSize);
    if (workerCount_ == 0) return 0;
    TPieceTimes times{options_.Timestamp, &clock_,
                      withFileColumn_ ? std::string_view(file.Name) : std::string_view(),
                      firstTime_};
    const TParallelResult result = DecodeFileInParallel(fd, offset, size, file, workerCount_, out_,
                                                        err_, file.Timed ? &times : nullptr);
    firstTime_ = times.First;
    anyFailed_ |= result.AnyFailed;
    linesBefore = result.LastLine;
    return result.Error != 0 ? result.Error : SetOffset(fd, result.End);
  }

  TLineReader::TStatus DecodeInTurn(TLineReader& reader, const TFileRecords& file,
                                    unsigned long long linesBefore) {
    TRecordWriter writer(file);
    if (writer.NumbersLines()) writer.SetLinesBefore(linesBefore);
    std::string_view lines;
    TLineReader::TStatus status;
    while ((status = reader.NextLines(lines)) == TLineReader::lsLines) {
      if (!writer.Write(lines, out_, err_)) break;
    }
    points_.Times.Reserve(points_.FileStart + static_cast<std::int64_t>(writer.LastLine()));
    anyFailed_ |= writer.AnyFailed();
    CountRecords(writer);
    return status;
  }

  const TOptions& options_;
  const std::string& decimalChar_;  // the separator of the numbers in the answers
  const TStreams& streams_;
  TRecordFile* const output_;  // --output; nullptr: standard output
  TOutputBuffer out_;
  TOutputBuffer separateErr_;
  TOutputBuffer& err_;
  const bool withFileColumn_;
  const unsigned workerCount_;
  std::optional<unsigned long long> recordsLeft_;  // --count
  std::optional<capture::TStopSignals> signals_;   // from the first live input on
  capture::TClock clock_;
  std::optional<capture::TInstant> firstTime_;  // of the first line, for --timestamp elapsed
  std::vector<std::unique_ptr<TSink>> sinks_;   // --publish, --influx
  std::vector<TSink*> sinkList_;                // the same, for the record writers
  bool sinksWritePoints_ = false;               // a sink takes influx points
  TInfluxPoints points_;                        // the times of the run's influx points
  unsigned toldLeftOut_ = 0;                    // the reasons TellLeftOutReadings told, as bits
  bool anyFailed_ = false;
  bool troubled_ = false;
  bool toldOutputFailure_ = false;
  std::string reopenProblem_;  // why the moved output file could not be made anew
};

// Writes a text that is the whole output (the help, the version); a failed write is told on
// `err`, as in decoding.
int WriteText(int fd, std::string_view text, int err) {
  const int error = WriteAll(fd, text);
  if (error == 0) return kExitSuccess;
  WriteAll(err, std::string(kProgramName) + ": write error: " + ErrorText(error) + "\n");
  return kExitTrouble;
}

int UsageError(int err, const std::string& text) {
  WriteAll(err, std::string(kProgramName) + ": " + text + "\nTry '" + std::string(kProgramName) +
                    " --help' for more information.\n");
  return kExitTrouble;
}

}  // namespace

int RunAdcDecode(std::span<const std::string_view> arguments, const TStreams& streams) {
  // A file opened later must not become standard input, output or error where one of them is
  // closed ("<&-"): reading "-" would read that file again, and answers would be written into
  // it. /dev/null opened the wrong way round takes the place, so that using the closed stream
  // fails with EBADF, as it would have.
  OccupyClosedStandardDescriptors();
  // Past a file-size limit (ulimit -f, a unit's LimitFSIZE) a write then fails with EFBIG and
  // is reported as a write error, instead of the signal ending the run without a word.
  IgnoreFileSizeSignal();
  const TExpandedArguments expanded = ExpandConfigFiles(arguments);
  if (!expanded.Error.empty()) return UsageError(streams.Err, expanded.Error);
  const std::vector<std::string_view> views(expanded.Arguments.begin(), expanded.Arguments.end());
  const TParsedArguments parsed = ParseArguments(views);
  if (!parsed.Error.empty()) return UsageError(streams.Err, parsed.Error);
  const TOptions& options = parsed.Options;
  if ((options.Format == ofInflux || options.Influx.Url) && options.Mode == cmRaw &&
      !options.ShowHelp && !options.ShowVersion && !options.ListPorts) {
    // A point's field is the converted value, which mode raw has not.
    return UsageError(streams.Err, "influx needs a converting mode: --mode v1024|v1023|rt|temp");
  }
  if (options.ShowHelp) return WriteText(streams.Out, HelpText(), streams.Err);
  if (options.ShowVersion) {
    return WriteText(streams.Out, std::string(kProgramName) + " " + ADCDECODE_VERSION + "\n",
                     streams.Err);
  }
  if (options.ListPorts) {
    const std::string ports = ListPortsText();
    if (ports.empty())
      WriteAll(streams.Err, std::string(kProgramName) + ": no serial ports found\n");
    return WriteText(streams.Out, ports, streams.Err);
  }

  TPublishSetup publish = MakePublishSetup(options.Publish, std::getenv(kPasswordVariable),
                                           options.Files.empty() ? "-" : options.Files.front());
  if (publish.Settings && publish.Settings->Discovery) {
    DescribeReadings(*publish.Settings->Discovery, options.Mode);
  }
  if (!publish.Error.empty()) {
    WriteAll(streams.Err, std::string(kProgramName) + ": " + publish.Error + "\n");
    return kExitTrouble;
  }

  TInfluxSetup influx = MakeInfluxSetup(options.Influx, std::getenv(kInfluxPasswordVariable));
  if (!influx.Error.empty()) {
    WriteAll(streams.Err, std::string(kProgramName) + ": " + influx.Error + "\n");
    return kExitTrouble;
  }

  const std::string decimalChar =
      options.Decimal ? *options.Decimal : adc::DecimalSymbolOfLocale("");
  // --output: the records go to a file instead of standard output.
  TRecordFile output;
  TStreams runStreams = streams;
  if (options.Output) {
    if (const std::string why = output.Open(*options.Output); !why.empty()) {
      WriteAll(streams.Err, std::string(kProgramName) + ": " + why + "\n");
      return kExitTrouble;
    }
    runStreams.Out = output.Fd();
  }
  try {
    TRun run(options, decimalChar, runStreams, options.Output ? &output : nullptr,
             std::move(publish.Settings), std::move(influx.Settings));
    return run.Execute();
  } catch (const std::bad_alloc&) {
    WriteAll(streams.Err, std::string(kProgramName) + ": out of memory\n");
  } catch (const std::exception& error) {
    WriteAll(streams.Err, std::string(kProgramName) + ": " + error.what() + "\n");
  }
  return kExitTrouble;
}

}  // namespace adc::cli
