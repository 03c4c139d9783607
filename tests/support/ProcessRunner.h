// Running a program as a child process for the tests: its standard input fed from a string or
// kept open as a pipe, its standard output and error captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adc::testing {

struct TProcessResult {
  std::string Out;
  std::string Err;
  int ExitStatus = -1;       // the exit status, or -1 when the process ended by a signal
  int Signal = 0;            // the signal that ended it, or 0
  long PeakMemoryKiB = 0;    // the child's peak resident memory (ru_maxrss)
  long long BytesRead = -1;  // what the child read with read(2) and its kin ("rchar"), -1: unknown
};

struct TProcessSetup {
  std::vector<std::string> Arguments;     // after the program name
  std::vector<std::string> Environment;   // "NAME=value" entries added to the test's own
  std::optional<std::string> OutputFile;  // standard output to this file instead of a pipe
};

// Runs the program to its end with `input` on its standard input (then closed).
TProcessResult RunProcess(const std::string& program, const TProcessSetup& setup,
                          std::string_view input = {});

// A running child whose standard input the test writes to piece by piece.
class TLiveProcess {
 public:
  TLiveProcess(const std::string& program, const TProcessSetup& setup);
  ~TLiveProcess();
  TLiveProcess(const TLiveProcess&) = delete;
  TLiveProcess& operator=(const TLiveProcess&) = delete;

  void Write(std::string_view bytes);
  // The next line of standard output (with its "\n"), or nothing when none arrives in time.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  void CloseInput();
  pid_t Pid() const { return pid_; }
  int OutputFd() const { return out_; }  // the read end of the child's standard output
  // Closes the input, reads both outputs to their end and waits for the exit.
  TProcessResult Finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string pendingOut_;  // read from standard output, not yet returned by ReadLine
};

}  // namespace adc::testing
