/*
 * Wraps system calls so that callers see a plain result or an errno value. ReadSome and WriteAll
 * try the call first and wait in poll() only when the descriptor was not ready, then try again. No
 * state is kept here between calls.
 */
#include "adcdecode/PosixIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace adc::cli {

namespace {

// Waits until the descriptor is ready for `events` (after EAGAIN on a non-blocking one).
void WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  // The timeout of -1 waits without limit; a hang-up or error on the descriptor also ends the
  // wait, and the caller's next read or write meets it.
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

TOpenResult OpenForReading(const std::string& path) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    // 0 is a valid descriptor, so only negative values mean failure.
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

void CloseFile(int fd) {
  close(fd);
}

long ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = read(fd, buffer, size);
    if (count >= 0) return static_cast<long>(count);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(fd, POLLIN);
    } else if (errno != EINTR) {
      return -errno;
    }
  }
}

long ReadAt(int fd, char* buffer, std::size_t size, long long offset) {
  for (;;) {
    const ssize_t count = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<long>(count);
    if (errno != EINTR) return -errno;
  }
}

long long CurrentOffset(int fd) {
  return static_cast<long long>(lseek(fd, 0, SEEK_CUR));
}

int SetOffset(int fd, long long offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count >= 0) {
      // A write may take only part: if 4 of 10 bytes went out, the loop goes on with the last 6.
      bytes.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      WaitFor(fd, POLLOUT);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

long long RegularFileSize(int fd) {
  struct stat status {};
  // An empty regular file gives 0, distinct from -1.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<long long>(status.st_size);
}

bool SameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

}  // namespace adc::cli
