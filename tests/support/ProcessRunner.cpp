/*
 * Runs a program as a child process with its standard streams on pipes, and gathers its output,
 * how it ended, its peak memory and the bytes it read. RunProcess does so in one call: make the
 * pipes, spawn, close the child's ends here, pump the streams, reap. TLiveProcess keeps the child
 * between calls, so that a test can write to it and read single lines, until Finish pumps the rest
 * and reaps it. Streams are drained before the wait, because a child blocked on a full pipe would
 * never end.
 */
#include "tests/support/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace adc::testing {

namespace {

// Counted from the start of Pump, so for a live process from Finish.
constexpr auto kWholeRunLimit = std::chrono::seconds(120);

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Also makes sure a child that stops reading its input cannot end the test with SIGPIPE.
void MakePipe(int fds[2]) {
  signal(SIGPIPE, SIG_IGN);
  // Close-on-exec keeps this process's ends out of the child; a child holding the write end of its
  // own input would never see that input end.
  if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
}

// Starts the child with the given descriptors as its 0, 1 and 2. SIGPIPE is set back to its
// default in the child, whatever the test process does with it.
pid_t Spawn(const std::string& program, const TProcessSetup& setup, int in, int out, int err) {
  std::vector<std::string> argumentTexts{program};
  argumentTexts.insert(argumentTexts.end(), setup.Arguments.begin(), setup.Arguments.end());
  std::vector<char*> arguments;
  arguments.reserve(argumentTexts.size() + 1);
  for (std::string& text : argumentTexts) arguments.push_back(text.data());
  arguments.push_back(nullptr);

  // The test's own environment, less the names that the setup gives new values.
  const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  // A given "LANG=C" goes in first and keeps out an inherited "LANG=de", as the names before '='
  // are equal.
  std::vector<std::string> environmentTexts(setup.Environment);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const bool replaced =
        std::any_of(setup.Environment.begin(), setup.Environment.end(),
                    [&](const std::string& given) { return nameOf(given) == nameOf(*entry); });
    if (!replaced) environmentTexts.emplace_back(*entry);
  }
  std::vector<char*> environment;
  environment.reserve(environmentTexts.size() + 1);
  for (std::string& text : environmentTexts) environment.push_back(text.data());
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 stay open in the program.
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // A signal ignored here stays ignored across exec, so it has to be reset explicitly.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments.data(),
                                environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    // posix_spawn returns its error, while Fail reads errno.
    errno = error;
    Fail("posix_spawn " + program);
  }
  return pid;
}

// What the kernel counted of the bytes an ended child read, asked before it is reaped.
long long BytesReadBy(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped, so that its /proc entry is still there to read.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) Fail("waitid");
  }
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string name; io >> name;) {
    long long value = 0;
    io >> value;
    if (name == "rchar:") return value;
  }
  return -1;
}

void Wait(pid_t pid, TProcessResult& result) {
  // Has to come before wait4, which reaps the child and with it the /proc entry.
  result.BytesRead = BytesReadBy(pid);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  result.PeakMemoryKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.ExitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signal = WTERMSIG(status);
  }
}

// Feeds `input` to `in` (closing it at the end) and reads `out` and `err` until both end.
void Pump(int in, std::string_view input, int out, int err, TProcessResult& result) {
  // poll promises room for some bytes, not for all of `input`. A blocking write could wait for a
  // child that itself waits for its full output pipe to be read.
  if (in >= 0) fcntl(in, F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + kWholeRunLimit;
  if (in >= 0 && input.empty()) {
    close(in);
    in = -1;
  }
  while (in >= 0 || out >= 0 || err >= 0) {
    pollfd entries[3];
    nfds_t count = 0;
    if (in >= 0) entries[count++] = {in, POLLOUT, 0};
    if (out >= 0) entries[count++] = {out, POLLIN, 0};
    if (err >= 0) entries[count++] = {err, POLLIN, 0};
    // Recomputed each turn, so interrupted polls and partial transfers do not extend the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the child process did not end in time");
    if (poll(entries, count, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (entries[i].revents == 0) continue;
      const int fd = entries[i].fd;
      if (fd == in) {
        const ssize_t written = write(in, input.data(), input.size());
        if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
        // A write error such as EPIPE only ends the input; the child's output is still read to its
        // end.
        if ((written < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
          close(in);  // all written, or the child stopped reading
          in = -1;
        }
        continue;
      }
      char buffer[65536];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        (fd == out ? result.Out : result.Err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        close(fd);
        (fd == out ? out : err) = -1;
      }
    }
  }
}

}  // namespace

TProcessResult RunProcess(const std::string& program, const TProcessSetup& setup,
                          std::string_view input) {
  int in[2], out[2], err[2];
  MakePipe(in);
  MakePipe(err);
  int childOut = -1;
  int parentOut = -1;
  // With an output file parentOut stays -1, which Pump skips, and result.Out stays empty.
  if (setup.OutputFile) {
    childOut = open(setup.OutputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (childOut < 0) Fail("open " + *setup.OutputFile);
  } else {
    MakePipe(out);
    childOut = out[1];
    parentOut = out[0];
  }
  const pid_t pid = Spawn(program, setup, in[0], childOut, err[1]);
  // Without these closes this process would itself hold write ends of the child's output, and Pump
  // would never read their end.
  close(in[0]);
  close(childOut);
  close(err[1]);
  TProcessResult result;
  try {
    Pump(in[1], input, parentOut, err[0], result);
  } catch (...) {
    kill(pid, SIGKILL);  // a child that did not end in time is not left running
    Wait(pid, result);
    throw;
  }
  Wait(pid, result);
  return result;
}

TLiveProcess::TLiveProcess(const std::string& program, const TProcessSetup& setup) {
  int in[2], out[2], err[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);
  pid_ = Spawn(program, setup, in[0], out[1], err[1]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

// After Finish pid_ and the descriptors are -1, and nothing is left to do here.
TLiveProcess::~TLiveProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    TProcessResult ignored;
    try {
      Wait(pid_, ignored);
    } catch (...) {  // a destructor has nobody to tell: the child is gone either way
    }
  }
  for (const int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void TLiveProcess::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(in_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail("write to the child");
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Returns the line with its '\n' and keeps what came after it: "a\nb" gives "a\n" and leaves "b".
// Both a timeout and the end of the output give nullopt, and an unfinished line stays in
// pendingOut_ for a later call or Finish.
std::optional<std::string> TLiveProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const std::size_t end = pendingOut_.find('\n'); end != std::string::npos) {
      std::string line = pendingOut_.substr(0, end + 1);
      pendingOut_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{out_, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) Fail("poll");
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;  // the output ended
    pendingOut_.append(buffer, static_cast<std::size_t>(got));
  }
}

void TLiveProcess::CloseInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

TProcessResult TLiveProcess::Finish() {
  // Closing comes first: a child that reads to the end of its input would otherwise run on until
  // Pump's limit.
  CloseInput();
  TProcessResult result;
  // Holds the output read but not returned by ReadLine; lines already returned do not appear in
  // Out again.
  result.Out = std::move(pendingOut_);
  Pump(-1, {}, out_, err_, result);
  // Pump has closed both, so the destructor must not close them again.
  out_ = err_ = -1;
  Wait(pid_, result);
  pid_ = -1;
  return result;
}

}  // namespace adc::testing
