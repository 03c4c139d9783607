/*
 * Opens the output by path and, when asked, compares the device and inode of the open file with
 * those the path names now. Where they differ, the descriptor is replaced, so callers must take
 * Fd() anew after Reopened returns true.
 */
#include "adcdecode/engine/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "adcdecode/engine/PosixIo.h"

namespace adc::cli {

namespace {

struct TOpened {
  int Fd = -1;
  int Error = 0;
  bool Empty = false;
};

TOpened OpenForAppending(const std::string& path) {
  TOpened opened;
  opened.Fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (opened.Fd < 0) {
    opened.Error = errno;
    return opened;
  }
  struct stat status {};
  // A failed fstat counts as not empty.
  opened.Empty = fstat(opened.Fd, &status) == 0 && status.st_size == 0;
  return opened;
}

}  // namespace

TRecordFile::~TRecordFile() {
  if (fd_ >= 0) CloseFile(fd_);
}

std::string TRecordFile::Open(const std::string& path) {
  const TOpened opened = OpenForAppending(path);
  if (opened.Fd < 0) return path + ": " + ErrorText(opened.Error);
  path_ = path;
  fd_ = opened.Fd;
  wasEmpty_ = opened.Empty;
  return {};
}

bool TRecordFile::Reopened(std::chrono::steady_clock::time_point now, std::string& why) {
  why.clear();
  if (fd_ < 0 || now - lastLook_ < kCheckEvery) return false;
  // Set before the checks, so a failed attempt also waits: after a look at 10.0 s, a call at 10.4
  // s returns at once.
  lastLook_ = now;
  struct stat named {};
  struct stat held {};
  if (fstat(fd_, &held) != 0) return false;
  if (stat(path_.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    return false;
  }
  // Opened before the old file is closed, so that a failure leaves fd_ usable.
  const TOpened opened = OpenForAppending(path_);
  if (opened.Fd < 0) {
    why = path_ + ": " + ErrorText(opened.Error);
    return false;
  }
  CloseFile(fd_);
  fd_ = opened.Fd;
  wasEmpty_ = opened.Empty;
  return true;
}

}  // namespace adc::cli
