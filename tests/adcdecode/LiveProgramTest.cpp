// adcdecode on live inputs, through the real program: pseudo-terminals for the raw mode, the
// line settings and their restoring, socat's pty links for reconnecting, growing files for
// --follow, and the record formats read back by jq, Miller, Python's csv module and a line
// protocol parser of this file.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adcdecode/engine/LiveInput.h"
#include "capture/SerialLine.h"
#include "decoder/Conversion.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPty.h"

namespace adc::cli {
namespace {

using adc::testing::ExpectSameSettings;
using adc::testing::TPty;
using adc::testing::TTempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kProgram = ADCDECODE_PATH;
constexpr auto kWait = 20s;

double Temperature(std::int32_t n) {
  return StageTemperature(StageResistance(StageVolts1023(n)));
}

// A child process with its standard input from `stdinFd` (or /dev/null) and its output and
// errors in files, so that nothing it writes can stall it.
class TChild {
 public:
  TChild(const TTempDir& dir, std::vector<std::string> arguments,
         const std::vector<std::string>& environment = {}, int stdinFd = -1,
         std::vector<std::string> launcher = {}, int stdoutFd = -1)
      : out_(dir.Path("out-" + std::to_string(++serial_))),
        err_(dir.Path("err-" + std::to_string(serial_))) {
    std::vector<std::string> argv = std::move(launcher);
    argv.push_back(kProgram);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
      dup2(in, 0);
      dup2(stdoutFd >= 0 ? stdoutFd : open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      // Nothing of the test's own: a pty master held here would keep the line from hanging up.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      for (const std::string& entry : environment) putenv(const_cast<char*>(entry.c_str()));
      setenv("LC_ALL", "C", 0);
      std::vector<char*> pointers;
      pointers.reserve(argv.size() + 1);
      for (std::string& argument : argv) pointers.push_back(argument.data());
      pointers.push_back(nullptr);
      execvp(pointers[0], pointers.data());
      _exit(127);
    }
  }
  ~TChild() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  std::string Out() const { return ReadAll(out_); }
  std::string Err() const { return ReadAll(err_); }

  // Waits until the output (or the errors) hold `text`; false after kWait.
  bool AwaitOut(std::string_view text) const { return Await(out_, text); }
  bool AwaitErr(std::string_view text) const { return Await(err_, text); }

  void Signal(int signal) const { kill(pid_, signal); }
  pid_t Pid() const { return pid_; }
  static void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
  // Whether the process has ended (Wait() then tells how), without waiting.
  bool Exited() {
    int status = 0;
    if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_.has_value();
  }
  // Whether it ended within kWait.
  bool AwaitExit() {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!Exited()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    if (!status_) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
  }

 private:
  static std::string ReadAll(const std::string& path) {
    std::error_code error;
    if (!fs::exists(path, error)) return {};
    return TTempDir::Read(path);
  }
  static bool Await(const std::string& path, std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (ReadAll(path).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  static inline int serial_ = 0;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Whether the process is blocked in a write to its standard output: /proc/PID/syscall names the
// call it is in and its arguments, the descriptor first.
bool BlockedWritingOutput(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long call = -1;
  std::string fd;
  in >> call >> fd;
  return call == SYS_write && fd == "0x1";
}

// Whether a signal sent to the process is still waiting to be delivered: once it is not, its
// handler has run or runs now, and the same signal sent again comes as a second one.
bool SignalPending(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    const std::uint64_t mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    if ((mask >> (signal - 1) & 1) != 0) return true;
  }
  return false;
}

// The bytes the process has read so far ("rchar" of /proc/PID/io), -1 when unknown.
long long BytesRead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long count = -1;
  in >> name >> count;
  return name == "rchar:" ? count : -1;
}

// Waits until `done` holds, for at most kWait.
template <class F>
bool AwaitCondition(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Raw mode takes hold once the program has opened the line: ICANON gone.
bool AwaitRawMode(const TPty& pty) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while ((pty.Attributes().c_lflag & ICANON) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// --- The terminal's line -----------------------------------------------------------------------

// Two CR LF lines on a terminal in its default mode are two records, and whatever ends the run,
// the terminal is put back as it was.
TEST(TerminalLine, TwoLinesTwoRecordsAndTheSettingsComeBack) {
  struct TRow {
    const char* Why;
    int Signal;  // 0: the device hangs up instead
    std::string Lines;
    int Status;
  };
  const TRow rows[] = {
      {"SIGTERM ends it as the end of input", SIGTERM, "#ADC,1,0271\r\n#ADC,2,0300\r\n", 0},
      {"SIGINT likewise", SIGINT, "#ADC,1,0271\r\n#ADC,2,0300\r\n", 0},
      {"SIGHUP likewise", SIGHUP, "#ADC,1,0271\r\n#ADC,2,0300\r\n", 0},
      {"a failed value gives status 1", SIGTERM, "#ADC,1,0271\r\n#ADC,2,0x\r\n", 1},
      {"a hang-up is trouble", 0, "#ADC,1,0271\r\n#ADC,2,0300\r\n", 2},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TTempDir dir;
    TPty pty;
    const termios before = pty.Attributes();
    ASSERT_NE(before.c_iflag & ICRNL, 0u);
    TChild child(dir, {"--mode", "temp", pty.Name()});
    ASSERT_TRUE(AwaitRawMode(pty));
    const termios during = pty.Attributes();
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(during.c_lflag & (ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_cc[VMIN], 1);
    pty.Send(row.Lines);
    ASSERT_TRUE(child.AwaitOut(row.Status == 1 ? "14.426 C\n\n" : "14.426 C\n12.878 C\n"));
    if (row.Signal != 0) {
      child.Signal(row.Signal);
    } else {
      pty.CloseMaster();
    }
    EXPECT_EQ(child.Wait(), row.Status) << child.Err();
    EXPECT_EQ(child.Out(), row.Status == 1 ? "14.426 C\n\n" : "14.426 C\n12.878 C\n");
    if (row.Signal == 0) {
      EXPECT_NE(child.Err().find("hung up"), std::string::npos) << child.Err();
    }
    if (row.Status == 1) {
      EXPECT_NE(child.Err().find(":2: '0x' is not"), std::string::npos) << child.Err();
    }
    if (row.Signal == SIGTERM && row.Status == 0) {
      std::cout << "--- two CR LF lines on a terminal, as the user sees them:\n" << child.Out();
    }
    if (row.Signal != 0) ExpectSameSettings(pty.Attributes(), before, "restored");
  }
}

TEST(TerminalLine, SpeedAndFramingAreSetAndRestoredAndRefusalsReported) {
  struct TRow {
    std::string Settings;
    unsigned Speed;  // while running; 0: refused
    int StopBits;
  };
  const TRow rows[] = {
      {"9600", 9600, 1},
      {"250000/8n2", 250000, 2},  // a speed no B-constant names
      {"115200/7e1", 0, 0},       // a pty keeps 8 data bits: refused, and said so
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Settings);
    TTempDir dir;
    TPty pty;
    const termios before = pty.Attributes();
    TChild child(dir, {"--serial", row.Settings, pty.Name()});
    if (row.Speed == 0) {
      EXPECT_EQ(child.Wait(), 2);
      EXPECT_NE(child.Err().find("the device refused the line settings " + row.Settings),
                std::string::npos)
          << child.Err();
      ExpectSameSettings(pty.Attributes(), before, "left as it was");
      continue;
    }
    ASSERT_TRUE(AwaitRawMode(pty));
    const std::optional<capture::TLineState> state = capture::ReadLineState(pty.Slave());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->Speed, row.Speed);
    EXPECT_EQ(state->Framing.StopBits, row.StopBits);
    pty.Send("#ADC,1,0271\r\n");
    ASSERT_TRUE(child.AwaitOut("0271\n"));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    ExpectSameSettings(pty.Attributes(), before, "restored");
    EXPECT_EQ(capture::ReadLineState(pty.Slave())->Speed, 38400u);
  }
}

// A standard speed is set by its own code, which the classic calls and stty read back.
TEST(TerminalLine, AStandardSpeedReadsBackInStty) {
  TTempDir dir;
  TPty pty;
  TChild child(dir, {"--serial", "115200", pty.Name()});
  ASSERT_TRUE(AwaitRawMode(pty));
  const termios during = pty.Attributes();
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&during), static_cast<speed_t>(B115200));
  // stty opens the line, which the run holds for itself; only root passes that.
  if (getuid() == 0 && system("command -v stty > /dev/null") == 0) {
    FILE* stty = popen(("stty -F " + pty.Name() + " speed").c_str(), "r");
    ASSERT_NE(stty, nullptr);
    char speed[32] = {};
    ASSERT_NE(fgets(speed, sizeof speed, stty), nullptr);
    pclose(stty);
    EXPECT_STREQ(speed, "115200\n");
  }
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

// Output that nobody reads blocks the program in a write, where the first signal cannot end
// it: the second one does, from the signal handler, and the line is still put back.
TEST(TerminalLine, ASecondSignalEndsAStuckRunAndStillRestoresTheLine) {
  TTempDir dir;
  TPty pty;
  const termios before = pty.Attributes();
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  TChild child(dir, {"-f", "jsonl", pty.Name()}, {}, -1, {}, output[1]);
  close(output[1]);
  ASSERT_TRUE(AwaitRawMode(pty));
  if (!std::ifstream("/proc/self/syscall")) GTEST_SKIP() << "no /proc/PID/syscall here";
  // Lines until their records fill the pipe and the program waits in its write, however slow
  // the machine.
  TChild::SetNonBlocking(pty.Master());
  ASSERT_TRUE(AwaitCondition([&] {
    pty.TrySend("#ADC,1,0271\n");
    return BlockedWritingOutput(child.Pid());
  }));
  child.Signal(SIGTERM);
  ASSERT_TRUE(AwaitCondition([&] { return !SignalPending(child.Pid(), SIGTERM); }));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 128 + SIGTERM);
  ExpectSameSettings(pty.Attributes(), before, "restored by the signal handler");
  close(output[0]);
}

// Whether the build runs under AddressSanitizer, whose own handlers report SIGSEGV, SIGBUS and
// SIGFPE and end the process with a status of their own.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

// Every signal whose default action ends the process ends the run at once, by that signal, as
// it ends other programs (SIGQUIT from Ctrl-\ among them), and the line is put back first.
TEST(TerminalLine, EverySignalThatEndsTheRunRestoresTheLine) {
  const rlimit noCore{0, 0};  // the child inherits it: no core file in the test's folder
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGABRT, SIGSEGV, SIGBUS,
                           SIGPROF, SIGRTMIN + 2}) {
    SCOPED_TRACE(strsignal(signal));
    TTempDir dir;
    TPty pty;
    const termios before = pty.Attributes();
    TChild child(dir, {"--mode", "temp", pty.Name()});
    ASSERT_TRUE(AwaitRawMode(pty));
    pty.Send("#ADC,1,0271\n");
    ASSERT_TRUE(child.AwaitOut("14.426 C\n"));
    child.Signal(signal);
    const int status = child.Wait();
    if (kSanitized && (signal == SIGSEGV || signal == SIGBUS)) {
      EXPECT_NE(status, 0) << "reported by the sanitizer's handler, which comes after ours";
    } else {
      EXPECT_EQ(status, 128 + signal) << child.Err();
    }
    ExpectSameSettings(pty.Attributes(), before, "restored by the signal handler");
  }

  // A signal the kernel sends (a real-time timer's SIGALRM, kept across exec), not a process.
  if (std::string_view(PYTHON3_PATH).empty()) GTEST_SKIP() << "python3 was not found";
  TTempDir dir;
  TPty pty;
  const termios before = pty.Attributes();
  pty.Send("#ADC,1,0271\n");
  TChild child(dir, {"--mode", "temp", pty.Name()}, {}, -1,
               {PYTHON3_PATH, "-c",
                "import os, signal, sys; signal.setitimer(signal.ITIMER_REAL, 1); "
                "os.execv(sys.argv[1], sys.argv[1:])"});
  ASSERT_TRUE(child.AwaitOut("14.426 C\n"));
  EXPECT_EQ(child.Wait(), 128 + SIGALRM) << child.Err();
  ExpectSameSettings(pty.Attributes(), before, "restored by the signal handler");
}

// Past a file-size limit (ulimit -f) a write fails and is reported, with status 2, where
// SIGXFSZ would end the run without a word and, on a line, leave it raw.
TEST(TerminalLine, AFileSizeLimitIsAWriteErrorAndTheLineIsPutBack) {
  const std::vector<std::string> limited = {"sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\""};
  std::string lines;
  while (lines.size() < (64u << 10)) lines += "#ADC,1,0271\n";
  {
    TTempDir dir;
    TChild child(dir, {"-f", "jsonl", dir.Write("capture.log", lines)}, {}, -1, limited);
    EXPECT_EQ(child.Wait(), 2);
    EXPECT_NE(child.Err().find("write error: File too large"), std::string::npos) << child.Err();
  }
  TTempDir dir;
  TPty pty;
  const termios before = pty.Attributes();
  TChild child(dir, {"-f", "jsonl", pty.Name()}, {}, -1, limited);
  ASSERT_TRUE(AwaitRawMode(pty));
  TChild::SetNonBlocking(pty.Master());
  ASSERT_TRUE(AwaitCondition([&] {
    pty.TrySend("#ADC,1,0271\n");
    return child.Exited();
  }));
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_NE(child.Err().find("write error: File too large"), std::string::npos) << child.Err();
  ExpectSameSettings(pty.Attributes(), before, "restored");
}

// A burst whose records overrun the file-size limit but not the output buffer fails at the
// flush before the next wait: the run ends then, with its message, not when (if ever) the
// converter sends again.
TEST(TerminalLine, AFailedWriteEndsTheRunWithoutWaitingForTheNextLine) {
  const std::vector<std::string> limited = {"sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\""};
  TTempDir dir;
  TPty pty;
  TChild child(dir, {"-f", "jsonl", pty.Name()}, {}, -1, limited);
  ASSERT_TRUE(AwaitRawMode(pty));
  // One read of 1.2 KB whose 9 KB of records fit the output buffer but not the limit.
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += "#ADC,1,0271\n";
  pty.Send(burst);
  ASSERT_TRUE(child.AwaitExit()) << "still waiting for a line after the failed write";
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_NE(child.Err().find("write error: File too large"), std::string::npos) << child.Err();
}

// The device unplugged in the middle of a line: the line is dropped and counted, not decoded
// from the bytes that came (a value field "02" would read as 2).
TEST(TerminalLine, ALineCutOffByAHangUpIsDroppedAndCounted) {
  struct TRow {
    std::string Format;
    std::string Out;
  };
  const TRow rows[] = {
      {"answer", "14.426 C\n"},
      {"jsonl", "{\"line\":1,\"type\":\"ADC\",\"channel\":\"1\",\"answer\":\"14.426 C\","},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Format);
    TTempDir dir;
    TPty pty;
    TChild child(dir, {"--mode", "temp", "--format", row.Format, pty.Name()});
    ASSERT_TRUE(AwaitRawMode(pty));
    pty.Send("#ADC,1,0271\n");
    ASSERT_TRUE(child.AwaitOut(row.Out));
    const long long readBefore = BytesRead(child.Pid());
    pty.Send("#ADC,1,02");
    ASSERT_TRUE(AwaitCondition([&] { return BytesRead(child.Pid()) >= readBefore + 9; }));
    pty.CloseMaster();
    EXPECT_EQ(child.Wait(), 2);
    const std::string out = child.Out();
    EXPECT_TRUE(out.starts_with(row.Out)) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(child.Err().find(pty.Name() +
                               ": the device hung up; the unfinished line dropped (1 dropped in "
                               "all)"),
              std::string::npos)
        << child.Err();
  }
}

// Opened in the middle of a line (a converter that sends all the time), the bytes up to the
// first line feed are the end of a line sent before: dropped and counted, unless they begin
// with "#". The pty holds what was sent before the open, as a converter's adapter would.
TEST(TerminalLine, TheEndOfALineSentBeforeTheOpenIsDropped) {
  struct TRow {
    const char* Why;
    std::string Sent;
    std::string Out;
    bool Dropped;
  };
  const TRow rows[] = {
      {"the end of a line", "1,0271\n#ADC,2,0300\n", "12.878 C\n", true},
      {"a first line that begins with #", "#ADC,1,0271\n#ADC,2,0300\n", "14.426 C\n12.878 C\n",
       false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TTempDir dir;
    TPty pty;
    pty.Send(row.Sent);
    TChild child(dir, {"--mode", "temp", pty.Name()});
    ASSERT_TRUE(child.AwaitOut(row.Out));
    pty.Send("#ADC,3,0005\n");
    ASSERT_TRUE(child.AwaitOut("24.852 C\n"));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    EXPECT_EQ(child.Out(), row.Out + "24.852 C\n");
    EXPECT_EQ(child.Err().find("the end of a line sent before it was opened dropped (1 dropped "
                               "in all)") != std::string::npos,
              row.Dropped)
        << child.Err();
  }
}

// The peak resident memory of a running process (VmHWM of /proc/PID/status), 0 where unknown.
long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// A device that sends no line feed (a line held in break sends NULs) is read with the memory
// of a short line: the line is dropped as it comes, said and counted, never recorded, and the
// lines after it are decoded.
TEST(TerminalLine, ALineWithoutEndIsDroppedAsItComesAndHoldsNoMemory) {
  TTempDir dir;
  TPty pty;
  TChild child(dir, {"--mode", "temp", "--format", "csv", pty.Name()});
  ASSERT_TRUE(AwaitRawMode(pty));
  pty.Send("#ADC,1,0271\r\n");
  ASSERT_TRUE(child.AwaitOut("14.426 C"));
  const long before = PeakResidentKiB(child.Pid());
  ASSERT_GT(before, 0) << "no /proc/PID/status here";
  const std::string nuls(1u << 20, '\0');
  constexpr int kMiB = 50;
  pty.Send("#ADC,2,");
  for (int i = 0; i < kMiB; ++i) pty.Send(nuls);
  pty.Send("\r\n#ADC,3,0005\r\n");
  ASSERT_TRUE(child.AwaitOut("24.852 C")) << child.Err();
  const long peak = PeakResidentKiB(child.Pid());
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Err();
  std::cout << "--- peak resident memory: " << before << " KiB before, " << peak << " KiB after "
            << kMiB << " MiB without a line feed\n";
#if !defined(__SANITIZE_ADDRESS__)  // its shadow memory and quarantine swell the resident size
  EXPECT_LE(peak, before + 2048) << "KiB at the peak";
#endif
  const std::string out = child.Out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << "a header and two records";
  EXPECT_NE(out.find("\n2,ADC,3,24.852 C,\r\n"), std::string::npos)
      << "numbered as the lines decoded: " << out.substr(0, 200);
  EXPECT_EQ(child.Err(), "adcdecode: " + pty.Name() +
                             ": a line of more than 4096 bytes dropped (1 dropped in all)\n");
}

// --max-line sets the limit of a device's lines, their LF or CR LF not counted; a line at the
// limit is decoded, one byte more is dropped, and each drop is counted.
TEST(TerminalLine, MaxLineSetsTheLimitOfTheDevicesLines) {
  const std::string zeros(5000, '0');
  struct TRow {
    const char* Why;
    std::vector<std::string> Arguments;
    std::string Out;
    std::string Err;
  };
  const TRow rows[] = {
      {"a line of 5011 bytes past the default",
       {},
       "12.878 C\n",
       ": a line of more than 4096 bytes dropped (1 dropped in all)\n"},
      {"raised", {"--max-line", "8192"}, "14.426 C\n12.878 C\n", ""},
      {"a line at the limit", {"--max-line", "5011"}, "14.426 C\n12.878 C\n", ""},
      {"a byte below it",
       {"--max-line", "5010"},
       "12.878 C\n",
       ": a line of more than 5010 bytes dropped (1 dropped in all)\n"},
      {"lowered below a converter's line",
       {"--max-line=10"},
       "",
       ": a line of more than 10 bytes dropped (1 dropped in all)\n"
       ": a line of more than 10 bytes dropped (2 dropped in all)\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Why);
    TTempDir dir;
    TPty pty;
    std::vector<std::string> arguments = row.Arguments;
    arguments.insert(arguments.end(), {"--mode", "temp", pty.Name()});
    TChild child(dir, arguments);
    ASSERT_TRUE(AwaitRawMode(pty));
    pty.Send("#ADC,1," + zeros + "0271\r\n#ADC,2,0300\r\n#END\n");
    ASSERT_TRUE(child.AwaitOut(" Not ADC\n")) << child.Err();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    EXPECT_EQ(child.Out(), row.Out + " Not ADC\n");
    std::string err;
    for (std::size_t at = 0; !row.Err.empty() && at < row.Err.size();) {
      const std::size_t end = row.Err.find('\n', at) + 1;
      err += "adcdecode: " + pty.Name() + row.Err.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(child.Err(), err);
  }
}

// The message of a failed value on standard error shows a long value by its first 80
// characters and its length; the record's error column holds it whole, as before.
TEST(TerminalLine, AMessageShowsALongValueCut) {
  const std::string value(3000, 'x');
  const std::string whole = "'" + value + "' is not a valid integer value";
  const std::string cut =
      "'" + value.substr(0, 80) + "... (3000 bytes)' is not a valid integer value.";
  struct TRow {
    std::vector<std::string> Arguments;
    std::string Out;  // what the output holds
    std::string Err;
  };
  const TRow rows[] = {
      {{"--mode", "temp"}, "\n", ":1: " + cut + "\n"},
      {{"--mode", "v1023", "-t", "epoch"}, "1798013643.512345 \n", ":1: " + cut + "\n"},
      {{"--mode", "v1024", "--format", "csv"}, "," + whole + "\r\n", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Arguments[1]);
    TTempDir dir;
    TPty pty;
    std::vector<std::string> arguments = row.Arguments;
    arguments.push_back(pty.Name());
    TChild child(dir, arguments, {"ADC_TEST_CLOCK=1798013643512345"});
    ASSERT_TRUE(AwaitRawMode(pty));
    pty.Send("#ADC,1," + value + "\r\n#END\n");
    ASSERT_TRUE(child.AwaitOut("Not ADC")) << child.Err();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 1) << child.Err();
    EXPECT_NE(child.Out().find(row.Out), std::string::npos) << child.Out().substr(0, 300);
    EXPECT_EQ(child.Err(), row.Err.empty() ? "" : pty.Name() + row.Err);
  }
}

// Two readers on one port would share its lines and put its settings back under each other:
// the second is refused and says why, the first reads every line and restores the line.
TEST(TerminalLine, ASecondReaderOfThePortIsRefused) {
  TTempDir dir;
  TPty pty;
  const termios before = pty.Attributes();
  TChild first(dir, {"--mode", "temp", pty.Name()});
  ASSERT_TRUE(AwaitRawMode(pty));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{pty.Name()}, {"--reconnect", pty.Name()}}) {
    TChild other(dir, arguments);
    ASSERT_TRUE(other.AwaitExit()) << "a second reader runs: " << other.Err();
    EXPECT_EQ(other.Wait(), 2);
    EXPECT_EQ(other.Err(), "adcdecode: " + pty.Name() +
                               ": the port is in use by another program (only one may read it "
                               "at a time)\n");
  }
  pty.Send("#ADC,1,0271\n#ADC,2,0300\n");
  ASSERT_TRUE(first.AwaitOut("14.426 C\n12.878 C\n"));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  ExpectSameSettings(pty.Attributes(), before, "restored");
  // Free again for the next reader.
  TChild next(dir, {"--mode", "temp", pty.Name()});
  ASSERT_TRUE(AwaitRawMode(pty));
  pty.Send("#ADC,1,0271\n");
  ASSERT_TRUE(next.AwaitOut("14.426 C\n")) << next.Err();
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 0);
}

// A run started with a stop signal ignored (nohup, a script's background job) goes on when
// that signal comes, as the other programs of such a run do; the others still end it.
TEST(TerminalLine, AnIgnoredStopSignalStaysIgnored) {
  if (system("command -v nohup > /dev/null") != 0) GTEST_SKIP() << "no nohup";
  TTempDir dir;
  TPty pty;
  const termios before = pty.Attributes();
  TChild child(dir, {"--mode", "temp", pty.Name()}, {}, -1, {"nohup"});
  ASSERT_TRUE(AwaitRawMode(pty));
  child.Signal(SIGHUP);
  // Handled, or dropped as ignored, before the line comes.
  ASSERT_TRUE(AwaitCondition([&] { return !SignalPending(child.Pid(), SIGHUP); }));
  pty.Send("#ADC,1,0271\r\n");
  ASSERT_TRUE(child.AwaitOut("14.426 C\n")) << "ended by the ignored SIGHUP: " << child.Err();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Err();
  ExpectSameSettings(pty.Attributes(), before, "restored after SIGTERM");
}

TEST(TerminalLine, StandardInputIsNeverReconfigured) {
  TTempDir dir;
  TPty pty;
  const termios before = pty.Attributes();
  TChild child(dir, {"--mode", "temp"}, {}, pty.Slave());
  pty.Send("#ADC,1,0271\n");
  ASSERT_TRUE(child.AwaitOut("14.426 C\n"));
  ExpectSameSettings(pty.Attributes(), before, "while it is read");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

TEST(TerminalLine, BadSettingsAreRefusedBeforeAnythingIsOpened) {
  TTempDir dir;
  TChild child(dir, {"--serial", "9600/9n1", dir.Path("no-such-device")});
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_NE(child.Err().find("invalid framing '9n1'"), std::string::npos) << child.Err();
  EXPECT_EQ(child.Err().find("no-such-device"), std::string::npos) << child.Err();
}

TEST(TerminalLine, APermissionErrorNamesTheGroupToJoin) {
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout here";
  if (getuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  TTempDir dir;
  TPty pty;
  ASSERT_EQ(chown(pty.Name().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(pty.Name().c_str(), 0660), 0);
  ASSERT_EQ(chmod(dir.Path("").c_str(), 0777), 0);
  TChild child(dir, {pty.Name()}, {}, -1,
               {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(child.Wait(), 2);
  EXPECT_NE(child.Err().find("Permission denied (the device belongs to group 'dialout': add "
                             "yourself with 'sudo usermod -aG dialout $USER'"),
            std::string::npos)
      << child.Err();
}

// --- Reconnect ----------------------------------------------------------------------------------

// socat making DIR/ttyADC a pty link while it runs, its standard input written by the test.
class TSocatLink {
 public:
  explicit TSocatLink(const std::string& link) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], 0);
      close(fds[1]);
      const std::string address = "pty,link=" + link + ",raw,echo=0";
      execlp("socat", "socat", "-u", "STDIN", address.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    in_ = fds[1];
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!fs::exists(link) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(fs::exists(link));
  }
  ~TSocatLink() { Stop(); }
  TSocatLink(const TSocatLink&) = delete;
  TSocatLink& operator=(const TSocatLink&) = delete;
  void Send(std::string_view bytes) const {
    ASSERT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Unplugged: socat ends and removes its link.
  void Stop() {
    if (pid_ <= 0) return;
    close(in_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
};

TEST(Reconnect, LinesAfterTheReplugAreDecodedByTheSameProcess) {
  if (system("command -v socat > /dev/null") != 0) GTEST_SKIP() << "no socat";
  TTempDir dir;
  const std::string link = dir.Path("ttyADC");
  std::optional<TSocatLink> socat(std::in_place, link);
  TChild child(dir, {"--reconnect", "--mode", "temp", link});
  socat->Send("#ADC,1,0271\r\n");
  ASSERT_TRUE(child.AwaitOut("14.426 C\n"));
  const long long readBefore = BytesRead(child.Pid());
  socat->Send("#ADC,2,03");  // the line being received when the device goes away
  ASSERT_TRUE(AwaitCondition([&] { return BytesRead(child.Pid()) >= readBefore + 9; }));
  socat.reset();
  ASSERT_TRUE(child.AwaitErr("waiting for it to come back")) << child.Err();
  socat.emplace(link);
  ASSERT_TRUE(child.AwaitErr("reconnected")) << child.Err();
  // The first bytes after the replug are the end of a line the device began before.
  socat->Send("2,0271\r\n#ADC,2,0300\r\n");
  ASSERT_TRUE(child.AwaitOut("12.878 C\n"));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Out(), "14.426 C\n12.878 C\n") << "the cut line is neither decoded nor joined";
  const std::string err = child.Err();
  EXPECT_NE(err.find(link + ": device gone ("), std::string::npos) << err;
  EXPECT_NE(err.find("the unfinished line dropped (1 dropped in all)"), std::string::npos) << err;
  EXPECT_NE(err.find("the end of a line sent before it was opened dropped (2 dropped in all)"),
            std::string::npos)
      << err;
  std::cout << "--- reconnect, as the user sees it:\n" << child.Out() << err;
}

// While the device is gone, whatever else is put at its path is not the device back: the run
// says once what is there and waits on, and reads the device when it does come back.
TEST(Reconnect, OnlyATerminalAtThePathIsTheDeviceBack) {
  if (system("command -v socat > /dev/null") != 0) GTEST_SKIP() << "no socat";
  TTempDir dir;
  const std::string link = dir.Path("ttyADC");
  std::optional<TSocatLink> socat(std::in_place, link);
  TChild child(dir, {"--reconnect", "--mode", "temp", link});
  socat->Send("#ADC,1,0271\n");
  ASSERT_TRUE(child.AwaitOut("14.426 C\n"));
  socat.reset();
  ASSERT_TRUE(child.AwaitErr("waiting for it to come back")) << child.Err();
  struct TRow {
    std::string Kind;
    void (*Put)(const std::string& path);
  };
  const TRow rows[] = {
      {"a regular file", [](const std::string& path) { std::ofstream(path) << "#ADC,1,0001\n"; }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a character device that is no terminal",
       [](const std::string& path) { fs::create_symlink("/dev/null", path); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Kind);
    row.Put(link);
    const std::string said = link + ": " + row.Kind +
                             " is at its path, no terminal; waiting for "
                             "the device\n";
    ASSERT_TRUE(child.AwaitErr(said)) << child.Err();
    // Looked at again a few times, and said once.
    std::this_thread::sleep_for(3 * TLiveInput::kPathCheck);
    const std::string err = child.Err();
    EXPECT_EQ(err.find(said), err.rfind(said)) << err;
    fs::remove(link);
  }
  EXPECT_FALSE(child.Exited()) << child.Err();
  EXPECT_EQ(child.Err().find("reconnected"), std::string::npos) << child.Err();
  socat.emplace(link);
  ASSERT_TRUE(child.AwaitErr("reconnected")) << child.Err();
  socat->Send("#ADC,2,0300\n");
  ASSERT_TRUE(child.AwaitOut("12.878 C\n"));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Out(), "14.426 C\n12.878 C\n");
}

TEST(Reconnect, ADeviceNotThereYetIsWaitedFor) {
  if (system("command -v socat > /dev/null") != 0) GTEST_SKIP() << "no socat";
  TTempDir dir;
  const std::string link = dir.Path("ttyADC");
  TChild child(dir, {"--reconnect", "--format", "csv", link});
  ASSERT_TRUE(child.AwaitErr("not there; waiting for it"));
  TSocatLink socat(link);
  ASSERT_TRUE(child.AwaitErr("reconnected"));
  socat.Send("#ADC,3,0001\n");
  ASSERT_TRUE(child.AwaitOut("1,ADC,3,0001,\r\n"));
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(), 0);
}

// --- Times
// ----------------------------------------------------------------------------------------

// A pipe the test writes line by line, each line one read of the program: with the test clock,
// line k has the time START + k * STEP.
TEST(Timestamps, EachRecordHasTheTimeOfItsRead) {
  struct TRow {
    std::vector<std::string> Arguments;
    std::string First;
    std::string Second;
  };
  const TRow rows[] = {
      {{"-t", "epoch", "-m", "temp"},
       "1798013643.512345 14.426 C\n",
       "1798013643.762345 12.878 C\n"},
      {{"-t", "elapsed", "-m", "temp"}, "0.000000 14.426 C\n", "0.250000 12.878 C\n"},
      {{"-t", "iso"},
       "2026-12-23T09:14:03.512+01:00 0271\n",
       "2026-12-23T09:14:03.762+01:00 0300\n"},
      {{"-t", "iso", "-f", "csv"},
       "time,line,type,channel,answer,error\r\n2026-12-23T09:14:03.512+01:00,1,ADC,1,0271,\r\n",
       "2026-12-23T09:14:03.762+01:00,2,ADC,2,0300,\r\n"},
      {{"-t", "epoch", "-f", "influx", "-m", "v1024"},
       "adc,channel=1,mode=v1024 value=1.3232421875,answer=\"1.3232421875\" 1798013643512345000\n",
       "adc,channel=2,mode=v1024 value=1.46484375,answer=\"1.46484375\" 1798013643762345000\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.First);
    TTempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TChild child(dir, row.Arguments, {"ADC_TEST_CLOCK=1798013643512345+250000", "TZ=CET-1"},
                 fds[0]);
    close(fds[0]);
    ASSERT_EQ(write(fds[1], "#ADC,1,0271\r\n", 13), 13);
    ASSERT_TRUE(child.AwaitOut(row.First)) << child.Out() << child.Err();
    ASSERT_EQ(write(fds[1], "#ADC,2,0300\r\n", 13), 13);
    ASSERT_TRUE(child.AwaitOut(row.Second)) << child.Out();
    close(fds[1]);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.Out(), row.First + row.Second);
  }
}

// A live input keeps an unfinished line while it reads on: lines longer than its first buffer,
// cut by the reads anywhere, come whole, each line once, whichever the place of the cut.
TEST(Timestamps, LinesLongerThanTheReadBufferComeWhole) {
  TTempDir dir;
  const std::string zeros(300000, '0');  // past the first 64 KiB, then twice as much
  const std::string file = dir.Write("long.log", "#ADC,1,0271\n#ADC,1," + zeros + "271\n#ADC,2," +
                                                     zeros + "300\r\n#ADC,3,1\n#ADC,4," + zeros);
  const int in = open(file.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  TChild child(dir, {"-t", "epoch", "-m", "temp"}, {"ADC_TEST_CLOCK=1798013643512345"}, in);
  close(in);
  EXPECT_EQ(child.Wait(), 0) << child.Err();
  const std::string time = "1798013643.512345 ";
  EXPECT_EQ(child.Out(), time + "14.426 C\n" + time + "14.426 C\n" + time + "12.878 C\n" + time +
                             "24.970 C\n" + time + "25.000 C\n");
}

TEST(Timestamps, TheRealClockLiesInTheTestsWindowAndNeverGoesBack) {
  TTempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const double before =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  TChild child(dir, {"-t", "epoch", "-f", "jsonl"}, {}, fds[0]);
  close(fds[0]);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(write(fds[1], "#ADC,1,0271\n", 12), 12);
    ASSERT_TRUE(child.AwaitOut("\"line\":" + std::to_string(i + 1) + ","));
  }
  close(fds[1]);
  EXPECT_EQ(child.Wait(), 0);
  const double after =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string out = child.Out();
  double last = 0;
  int count = 0;
  for (std::size_t at = 0; (at = out.find("\"time\":", at)) != std::string::npos; ++count) {
    at += 7;
    double time = 0;
    std::from_chars(out.data() + at, out.data() + out.size(), time);
    EXPECT_GE(time, before - 1e-6);
    EXPECT_LE(time, after + 1e-6);
    EXPECT_GE(time, last);
    last = time;
  }
  EXPECT_EQ(count, 5);
}

// --- The formats, read back by their readers
// ------------------------------------------------------

// What a shell command writes, or nothing when it failed.
std::optional<std::string> Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[4096];
  for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  return pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find(separator, begin)) != std::string_view::npos;
       begin = end + 1) {
    parts.emplace_back(text.substr(begin, end - begin));
  }
  parts.emplace_back(text.substr(begin));
  return parts;
}

// The value a reader gave, bit for bit, against the stage double; "null" or "" for none.
void ExpectValue(const std::string& text, std::optional<double> expected, const std::string& why) {
  if (!expected) {
    EXPECT_TRUE(text == "null" || text.empty()) << why << ": " << text;
    return;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  ASSERT_EQ(error, std::errc()) << why << ": " << text;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(*expected))
      << why << ": " << text;
}

// A capture with a tab as a channel, a failed value, a refused line with quotes and a
// backslash, no channel (the value field then starts a character later: 023), and a channel
// that line protocol must escape.
const std::string kCapture =
    "#ADC,1,0271\r\n#ADC,\t,0005\n#ADC,1,abc\nX \"q\"\\\n#ADC,,1023\n#ADC,=,0300\n";
struct TCaptureLine {
  std::string Channel;
  std::string Answer;
  std::optional<double> Value;
};
const TCaptureLine kCaptureLines[] = {
    {"1", "14.426 C", Temperature(271)},
    {"\t", "24.852 C", Temperature(5)},
    {"1", "", std::nullopt},
    {"", " Not #", std::nullopt},
    {"", "24.306 C", Temperature(23)},
    {"=", "12.878 C", Temperature(300)},
};

TEST(Formats, JqReadsEveryJsonlRecordWithTheStageDoubles) {
  if (!Shell("command -v jq")) GTEST_SKIP() << "no jq";
  TTempDir dir;
  const std::string file = dir.Write("capture.log", kCapture);
  const std::optional<std::string> out =
      Shell(kProgram + " -m temp -f jsonl " + file +
            " 2>/dev/null | jq -r '[.line, .channel, .answer, .value, .unit, .error] | @json'");
  ASSERT_TRUE(out);
  const std::vector<std::string> records = Split(*out, '\n');
  ASSERT_EQ(records.size(), std::size(kCaptureLines) + 1);
  for (std::size_t i = 0; i < std::size(kCaptureLines); ++i) {
    const TCaptureLine& line = kCaptureLines[i];
    SCOPED_TRACE(records[i]);
    // jq's own rendering of the fields it read, one array per record.
    std::string channel;
    for (const char c : line.Channel) channel += c == '\t' ? std::string("\\t") : std::string(1, c);
    EXPECT_TRUE(records[i].starts_with("[" + std::to_string(i + 1) + ",\"" + channel + "\",\"" +
                                       (line.Answer == " Not #" ? " Not #" : line.Answer) + "\","));
    const std::vector<std::string> fields = Split(records[i], ',');
    ExpectValue(fields[3], line.Value, "jsonl value");
    EXPECT_EQ(fields[4], line.Value ? "\"Cel\"" : "null");
  }
}

TEST(Formats, MillerReadsTsvAndPythonReadsCsvWithTheirTimeColumns) {
  if (!Shell("command -v mlr")) GTEST_SKIP() << "no mlr";
  TTempDir dir;
  const std::string file = dir.Write("capture.log", kCapture);
  const std::optional<std::string> tsv =
      Shell("ADC_TEST_CLOCK=1798013643512345 " + kProgram + " -m temp -f tsv -t epoch " + file +
            " 2>/dev/null | mlr --itsv --ojson --jvstack --jlistwrap cat | "
            "jq -r '.[] | [.time, .line, .channel, .answer, .value] | @tsv'");
  ASSERT_TRUE(tsv);
  const std::vector<std::string> records = Split(*tsv, '\n');
  ASSERT_EQ(records.size(), std::size(kCaptureLines) + 1);
  for (std::size_t i = 0; i < std::size(kCaptureLines); ++i) {
    SCOPED_TRACE(records[i]);
    const std::vector<std::string> fields = Split(records[i], '\t');
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0], "1798013643.512345");
    EXPECT_EQ(fields[1], std::to_string(i + 1));
    // jq's @tsv writes a tab as \t again: Miller read the escape as the tab it stands for.
    EXPECT_EQ(fields[2], kCaptureLines[i].Channel == "\t" ? "\\t" : kCaptureLines[i].Channel);
    EXPECT_EQ(fields[3], kCaptureLines[i].Answer);
    ExpectValue(fields[4], kCaptureLines[i].Value, "tsv value");
  }

  if (std::string_view(PYTHON3_PATH).empty()) GTEST_SKIP() << "python3 was not found";
  const std::string csv = dir.Path("capture.csv");
  ASSERT_TRUE(Shell("ADC_TEST_CLOCK=1798013643512345 TZ=UTC0 " + kProgram +
                    " -m temp -f csv -t iso " + file + " " + file + " > " + csv +
                    " 2>/dev/null; test $? = 1"));
  const std::optional<std::string> fields =
      Shell(std::string(PYTHON3_PATH) + " " + CSV_READER_SCRIPT + " " + csv);
  ASSERT_TRUE(fields);
  const std::vector<std::string> rows = Split(*fields, '\n');
  ASSERT_EQ(rows.size(), 2 * std::size(kCaptureLines) + 2);
  const auto hex = [](std::string_view text) {
    std::string out;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      out += "0123456789abcdef"[byte >> 4];
      out += "0123456789abcdef"[byte & 15];
    }
    return out;
  };
  EXPECT_EQ(rows[0], hex("time") + "\t" + hex("file") + "\t" + hex("line") + "\t" + hex("type") +
                         "\t" + hex("channel") + "\t" + hex("answer") + "\t" + hex("error"));
  for (std::size_t i = 0; i < std::size(kCaptureLines); ++i) {
    const std::vector<std::string> row = Split(rows[i + 1 + std::size(kCaptureLines)], '\t');
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0], hex("2026-12-23T08:14:03.512+00:00"));
    EXPECT_EQ(row[1], hex(file));
    EXPECT_EQ(row[2], hex(std::to_string(i + 1)));
    EXPECT_EQ(row[4], hex(kCaptureLines[i].Channel));
    EXPECT_EQ(row[5], hex(kCaptureLines[i].Answer));
  }
}

// One point of InfluxDB line protocol, read as the protocol's grammar says: measurement, tags
// after unescaped commas, fields after the first unescaped blank, then the timestamp.
struct TPoint {
  std::string Measurement;
  std::vector<std::pair<std::string, std::string>> Tags;
  std::vector<std::pair<std::string, std::string>> Fields;  // string fields without quotes
  std::string Timestamp;
};

std::optional<TPoint> ParseLineProtocol(std::string_view line) {
  TPoint point;
  std::size_t at = 0;
  // An unescaped key or value up to one of `ends`; "\\" escapes the next character.
  const auto token = [&](std::string_view ends) {
    std::string text;
    while (at < line.size() && ends.find(line[at]) == std::string_view::npos) {
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      text += line[at++];
    }
    return text;
  };
  point.Measurement = token(", ");
  while (at < line.size() && line[at] == ',') {
    ++at;
    std::string key = token("=");
    if (at >= line.size()) return std::nullopt;
    ++at;
    point.Tags.emplace_back(key, token(", "));
  }
  if (at >= line.size() || line[at] != ' ') return std::nullopt;
  do {
    ++at;
    std::string key = token("=");
    if (at >= line.size()) return std::nullopt;
    ++at;
    std::string value;
    if (line[at] == '"') {
      ++at;
      while (at < line.size() && line[at] != '"') {
        if (line[at] == '\\') ++at;
        value += line[at++];
      }
      if (at++ >= line.size()) return std::nullopt;
    } else {
      value = token(", ");
    }
    point.Fields.emplace_back(key, value);
  } while (at < line.size() && line[at] == ',');
  if (at < line.size()) point.Timestamp = std::string(line.substr(at + 1));
  return point;
}

TEST(Formats, LineProtocolPointsCarryTheChannelTheValueAndTheAnswer) {
  TTempDir dir;
  const std::string file = dir.Write("capture.log", kCapture);
  const std::optional<std::string> out =
      Shell("ADC_TEST_CLOCK=1798013643512345 " + kProgram + " -m temp -f influx -t elapsed " +
            file + " 2>/dev/null; true");
  ASSERT_TRUE(out);
  std::vector<std::string> lines = Split(*out, '\n');
  lines.pop_back();
  // Only lines with a value, and not the tab channel, which line protocol cannot carry.
  const std::size_t kept[] = {0, 4, 5};
  ASSERT_EQ(lines.size(), std::size(kept)) << *out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const TCaptureLine& expected = kCaptureLines[kept[i]];
    const std::optional<TPoint> point = ParseLineProtocol(lines[i]);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->Measurement, "adc");
    std::vector<std::pair<std::string, std::string>> tags;
    if (!expected.Channel.empty()) tags.emplace_back("channel", expected.Channel);
    tags.emplace_back("mode", "temp");
    EXPECT_EQ(point->Tags, tags);
    ASSERT_EQ(point->Fields.size(), 2u);
    EXPECT_EQ(point->Fields[0].first, "value");
    ExpectValue(point->Fields[0].second, expected.Value, "influx value");
    EXPECT_EQ(point->Fields[1].first, "answer");
    EXPECT_EQ(point->Fields[1].second, expected.Answer);
    // One read: its time, then 1 ns more for each point after the first.
    EXPECT_EQ(point->Timestamp, std::to_string(1798013643512345000 + i));
  }
}

// --- Filters and --follow
// --------------------------------------------------------------------------

TEST(Filters, ChannelsAndCountKeepTheLineNumbersOfTheFile) {
  struct TRow {
    std::vector<std::string> Arguments;
    std::string Out;
  };
  const TRow rows[] = {
      {{"--channel", "1"}, "1,ADC,1,0271,\r\n3,ADC,1,abc,\r\n"},
      {{"--channel", "=,\t"}, "2,ADC,\t,0005,\r\n6,ADC,=,0300,\r\n"},
      {{"--channel", "9"}, ""},
      {{"--count", "2"}, "1,ADC,1,0271,\r\n2,ADC,\t,0005,\r\n"},
      {{"--channel", "1,=", "--count", "2"}, "1,ADC,1,0271,\r\n3,ADC,1,abc,\r\n"},
  };
  for (const TRow& row : rows) {
    TTempDir dir;
    const std::string file = dir.Write("capture.log", kCapture);
    std::vector<std::string> arguments = row.Arguments;
    arguments.insert(arguments.end(), {"-f", "csv", file});
    TChild child(dir, arguments);
    EXPECT_EQ(child.Wait(), 0);
    // The tab channel is quoted by csv.
    std::string expected = "line,type,channel,answer,error\r\n" + row.Out;
    for (std::size_t at; (at = expected.find(",\t,")) != std::string::npos;) {
      expected.replace(at, 3, ",\"\t\",");
    }
    EXPECT_EQ(child.Out(), expected) << row.Arguments[1];
  }
}

TEST(Follow, AGrowingFileIsReadOnAlsoAfterTruncationAndReplacement) {
  TTempDir dir;
  const std::string file = dir.Write("live.log", "#ADC,1,0001\n");
  TChild child(dir, {"--follow", file});
  ASSERT_TRUE(child.AwaitOut("0001\n"));
  const auto append = [&](std::string_view bytes) {
    std::ofstream(file, std::ios::app | std::ios::binary) << bytes;
  };
  append("#ADC,1,0002\n#ADC,1,00");
  ASSERT_TRUE(child.AwaitOut("0002\n"));
  append("03\n");
  ASSERT_TRUE(child.AwaitOut("0003\n")) << "a line written in two pieces is one line";
  std::this_thread::sleep_for(300ms);
  std::ofstream(file, std::ios::trunc | std::ios::binary) << "#ADC,1,4\n";
  ASSERT_TRUE(child.AwaitErr("file truncated")) << child.Err();
  ASSERT_TRUE(child.AwaitOut("0003\n4\n"));
  const std::string next = dir.Write("next.log", "#ADC,1,5\n");
  fs::rename(next, file);
  ASSERT_TRUE(child.AwaitErr("replaced, following the new file")) << child.Err();
  ASSERT_TRUE(child.AwaitOut("4\n5\n"));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Out(), "0001\n0002\n0003\n4\n5\n");
}

// Truncated and refilled to the size it had, between two looks: seen by the change of the
// file, not by its size; each refill is read whole.
TEST(Follow, ATruncationRefilledToTheSameSizeIsSeen) {
  TTempDir dir;
  const std::string file = dir.Write("live.log", "#ADC,1,0001\n");
  // Written long ago: the first refill is of another time whatever the clock's grain.
  const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), anHourAgo, 0), 0);
  TChild child(dir, {"--follow", file});
  ASSERT_TRUE(child.AwaitOut("0001\n"));
  std::string expected = "0001\n";
  const std::string probe = dir.Path("probe");
  const auto modified = [](const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mtim;
  };
  for (int refill = 2; refill <= 6; ++refill) {
    // The file system's clock past the last refill's time, which it stamps in steps of a tick.
    ASSERT_TRUE(AwaitCondition([&] {
      std::ofstream(probe) << 'x';
      const timespec now = modified(probe);
      const timespec last = modified(file);
      return now.tv_sec != last.tv_sec || now.tv_nsec != last.tv_nsec;
    }));
    const std::string line = "#ADC,1,000" + std::to_string(refill) + "\n";
    std::ofstream(file, std::ios::trunc | std::ios::binary) << line;
    expected += line.substr(7);
    ASSERT_TRUE(child.AwaitOut(expected)) << child.Err();
  }
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Out(), expected);
  const std::string err = child.Err();
  std::size_t truncations = 0;
  for (std::size_t at = 0; (at = err.find("file truncated", at)) != std::string::npos; ++at) {
    ++truncations;
  }
  EXPECT_EQ(truncations, 5u) << err;
}

// The resident memory of a running process, from /proc/PID/status; 0 where it cannot be read.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The workers' buffers that a large file leaves for the next one are given back before the run
// goes on to read a device, which may last for days.
TEST(TerminalLine, HoldsNoBuffersOfTheLargeFilesBefore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's quarantine keeps freed memory resident";
#endif
  TTempDir dir;
  std::string lines;
  while (lines.size() < (2u << 20)) lines += "#ADC,1,0271\n";
  const std::string large = dir.Write("large.log", lines);
  const auto memoryWhileReading = [&](std::vector<std::string> arguments) {
    TPty pty;
    arguments.push_back(pty.Name());
    TChild child(dir, arguments);
    EXPECT_TRUE(AwaitRawMode(pty));
    pty.Send("#ADC,2,0005\r\n");
    EXPECT_TRUE(child.AwaitOut("\"channel\":\"2\"")) << child.Err();
    const long kib = ResidentKiB(child.Pid());
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    return kib;
  };
  const long alone = memoryWhileReading({"-f", "jsonl"});
  const long afterLarge = memoryWhileReading({"-f", "jsonl", large});
  ASSERT_GT(alone, 0) << "no /proc/PID/status here";
  // The records of a large file in jsonl fill about half a MiB for each place in the ring, two
  // places for each processor.
  EXPECT_LE(afterLarge, alone + 4096) << "KiB resident while reading the device";
}

// --output appends to its file, with a header only where the file is new, and log rotation's
// move of the file is followed: the records after it go to a file made anew at the path, with
// its header, and none is lost between the two.
TEST(Output, AFileMovedAwayIsMadeAnewAndNoRecordIsLost) {
  TTempDir dir;
  const std::string path = dir.Path("bench.csv");
  for (int run = 0; run < 2; ++run) {
    TChild child(dir, {"-f", "csv", "-o", path, dir.Write("one.log", "#ADC,1,0271\n")});
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    EXPECT_EQ(child.Out(), "");
  }
  EXPECT_EQ(TTempDir::Read(path),
            "line,type,channel,answer,error\r\n1,ADC,1,0271,\r\n1,ADC,1,0271,\r\n");
  fs::remove(path);

  TPty pty;
  TChild child(dir, {"-f", "csv", "-o", path, pty.Name()});
  ASSERT_TRUE(AwaitRawMode(pty));
  pty.Send("#ADC,1,0001\n");
  ASSERT_TRUE(
      AwaitCondition([&] { return TTempDir::Read(path).find("0001") != std::string::npos; }));
  fs::rename(path, path + ".1");
  int sent = 1;
  ASSERT_TRUE(AwaitCondition([&] {
    pty.Send("#ADC,2,0002\n");
    ++sent;
    std::this_thread::sleep_for(50ms);
    return fs::exists(path) && TTempDir::Read(path).find("0002") != std::string::npos;
  }));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0) << child.Err();
  const std::string moved = TTempDir::Read(path + ".1");
  const std::string made = TTempDir::Read(path);
  const std::string header = "line,type,channel,answer,error\r\n";
  EXPECT_EQ(moved.rfind(header, 0), 0u) << moved;
  EXPECT_EQ(made.rfind(header, 0), 0u) << made;
  const auto records = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n') - 1;
  };
  EXPECT_EQ(records(moved) + records(made), sent);
  EXPECT_NE(moved.find("1,ADC,1,0001,"), std::string::npos);
}

}  // namespace
}  // namespace adc::cli
