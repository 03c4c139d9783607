#include "adcdecode/Program.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>

#include "adcdecode/LineReader.h"
#include "adcdecode/Options.h"
#include "adcdecode/OutputBuffer.h"
#include "adcdecode/ParallelAnswers.h"
#include "adcdecode/RecordFormat.h"
#include "adcdecode/RecordWriter.h"
#include "decoder/LocaleDecimal.h"

#ifndef ADCDECODE_VERSION
#error "ADCDECODE_VERSION must be defined by the build (the project version)"
#endif

namespace adc::cli {

namespace {

constexpr std::string_view kProgramName = "adcdecode";

constexpr std::string_view kHelpText =
    "Usage: adcdecode [OPTION]... [FILE]...\n"
    "Decode analog-to-digital converter reading lines such as \"#ADC,1,0271\", one answer\n"
    "per line, exactly as the adcreader window shows them. Reads each FILE in turn, or\n"
    "standard input when there is none or FILE is \"-\"; a FILE may be a pipe or a serial\n"
    "device, whose answers are written as its lines arrive.\n"
    "\n"
    "  --mode MODE      raw (the value field, the default), v1024 (volts, 1024 steps to 5),\n"
    "                   v1023 (volts, 1023 steps to 5.09), rt (resistance), temp (temperature)\n"
    "  --format FORMAT  answer (one answer line per input line, the default) or csv\n"
    "                   (line,type,channel,answer,error; a leading file column with\n"
    "                   several files)\n"
    "  --decimal CHAR   the decimal separator of the answers (default: the user's locale)\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "LF and CR LF end a line. With --format answer, a line whose value field is not an\n"
    "integer gives an empty answer line and a message FILE:LINE: TEXT on standard error.\n"
    "\n"
    "Exit status: 0 when every line decoded, 1 when a value field failed to read,\n"
    "2 for a usage error, a file that could not be read, or a failed write.\n";

// A regular file with at least this much to read is decoded by worker threads where it can be
// (ParallelAnswers.h).
constexpr long long kParallelFileSize = 1 << 20;
// The workers and the thread that writes, at most: beyond this the writing thread, which copies
// every piece out, is the bottleneck anyway.
constexpr unsigned kMaxThreads = 16;

// One thread for each processor the process may run on, the writing one included: none on a
// single processor.
unsigned WorkerCount() {
  return std::clamp(AvailableProcessorCount(), 1u, kMaxThreads) - 1;
}

class TRun {
 public:
  TRun(const TOptions& options, const std::string& decimalChar, const TStreams& streams)
      : options_(options),
        decimalChar_(decimalChar),
        streams_(streams),
        out_(streams.Out),
        separateErr_(streams.Err),
        // Where both streams are one file (a terminal, "2>&1"), messages go through the same
        // buffer, so that they stand right after the answer of their line.
        err_(SameFile(streams.Out, streams.Err) ? out_ : separateErr_),
        csv_(options.Format == ofCsv),
        withFileColumn_(csv_ && options.Files.size() > 1),
        workerCount_(WorkerCount()) {}

  // Also when an error ends the run early: what was decoded until then is not lost.
  ~TRun() { FlushAll(); }
  TRun(const TRun&) = delete;
  TRun& operator=(const TRun&) = delete;

  int Execute() {
    if (csv_) out_.Append(CsvHeader(withFileColumn_));
    const std::vector<std::string> standardInput{"-"};
    for (const std::string& name : options_.Files.empty() ? standardInput : options_.Files) {
      DecodeFile(name);
      if (out_.Error() != 0) break;
    }
    FlushAll();
    if (out_.Error() != 0) {
      ReportProblem("write error: " + ErrorText(out_.Error()));
      return kExitTrouble;
    }
    if (troubled_) return kExitTrouble;
    return anyFailed_ ? kExitDecodeError : kExitSuccess;
  }

 private:
  void FlushAll() {
    out_.Flush();
    err_.Flush();
  }

  // A message about the run itself ("adcdecode: ..."), written at once.
  void ReportProblem(const std::string& text) {
    err_.Append(kProgramName);
    err_.Append(": ");
    err_.Append(text);
    err_.Append('\n');
    FlushAll();
    troubled_ = true;
  }

  void DecodeFile(const std::string& name) {
    int fd = streams_.In;
    if (name != "-") {
      const TOpenResult opened = OpenForReading(name);
      if (opened.Fd < 0) {
        ReportProblem(name + ": " + ErrorText(opened.Error));
        return;
      }
      fd = opened.Fd;
    }
    // Output appended to the file read would be read again, and again, without end.
    if (IsUnreadOutput(fd, streams_.Out)) {
      ReportProblem(name + ": input file is output file");
    } else {
      DecodeOpenFile(name, fd);
    }
    if (fd != streams_.In) CloseFile(fd);
  }

  void DecodeOpenFile(const std::string& name, int fd) {
    TFileRecords file{options_.Mode, options_.Format, name, {}, decimalChar_};
    if (withFileColumn_) {
      AppendCsvField(file.FileField, name);
      file.FileField += ',';
    }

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
  // Returns the errno of a failed read, or 0.
  int DecodeInParallel(int fd, const TFileRecords& file, unsigned long long& linesBefore) {
    if (workerCount_ == 0) return 0;
    const long long size = RegularFileSize(fd);
    if (size < kParallelFileSize) return 0;
    const long long offset = CurrentOffset(fd);  // standard input need not start at 0
    if (offset < 0 || size - offset < kParallelFileSize) return 0;
    const TParallelResult result =
        DecodeFileInParallel(fd, offset, size, file, workerCount_, out_, err_);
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
    anyFailed_ |= writer.AnyFailed();
    return status;
  }

  const TOptions& options_;
  const std::string& decimalChar_;  // the separator of the numbers in the answers
  const TStreams& streams_;
  TOutputBuffer out_;
  TOutputBuffer separateErr_;
  TOutputBuffer& err_;
  const bool csv_;
  const bool withFileColumn_;
  const unsigned workerCount_;
  bool anyFailed_ = false;
  bool troubled_ = false;
};

// Writes a text that is the whole output (the help, the version); a failed write is told on
// `err`, as in decoding.
int WriteText(int fd, std::string_view text, int err) {
  const int error = WriteAll(fd, text);
  if (error == 0) return kExitSuccess;
  WriteAll(err, std::string(kProgramName) + ": write error: " + ErrorText(error) + "\n");
  return kExitTrouble;
}

}  // namespace

int RunAdcDecode(std::span<const std::string_view> arguments, const TStreams& streams) {
  // A file opened later must not become standard input, output or error where one of them is
  // closed ("<&-"): reading "-" would read that file again, and answers would be written into
  // it. /dev/null opened the wrong way round takes the place, so that using the closed stream
  // fails with EBADF, as it would have.
  OccupyClosedStandardDescriptors();
  const TParsedArguments parsed = ParseArguments(arguments);
  if (!parsed.Error.empty()) {
    WriteAll(streams.Err, std::string(kProgramName) + ": " + parsed.Error + "\nTry '" +
                              std::string(kProgramName) + " --help' for more information.\n");
    return kExitTrouble;
  }
  const TOptions& options = parsed.Options;
  if (options.ShowHelp) return WriteText(streams.Out, kHelpText, streams.Err);
  if (options.ShowVersion) {
    return WriteText(streams.Out, std::string(kProgramName) + " " + ADCDECODE_VERSION + "\n",
                     streams.Err);
  }

  const std::string decimalChar =
      options.Decimal ? *options.Decimal : adc::DecimalSymbolOfLocale("");
  try {
    TRun run(options, decimalChar, streams);
    return run.Execute();
  } catch (const std::bad_alloc&) {
    WriteAll(streams.Err, std::string(kProgramName) + ": out of memory\n");
  } catch (const std::exception& error) {
    WriteAll(streams.Err, std::string(kProgramName) + ": " + error.what() + "\n");
  }
  return kExitTrouble;
}

}  // namespace adc::cli
