/*
 * Handles retries and errno for calls on files, pipes, memory and threads. The reading and writing
 * loops repeat an interrupted call at once; where a descriptor has no bytes or no room yet, they
 * sleep in WaitFor and try again. Callers own the descriptors and mappings they get and give them
 * back through CloseFile and UnmapMemory. The stack size, the signal setting and the filled
 * standard descriptors hold for the whole process, so they must be set before the threads, writes
 * and opens they are meant for.
 */
#include "adcdecode/engine/PosixIo.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace adc::cli {

namespace {

// Waits until the descriptor is ready for `events` (after EAGAIN on a non-blocking one).
void WaitFor(int fd, short events) {
  pollfd entry{fd, events, 0};
  // The wait has no time limit. What poll reports is not looked at: after a hang-up or an error
  // the caller's next read or write returns the result itself.
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

TOpenResult OpenForReading(const std::string& path) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return {fd, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

void CloseFile(int fd) {
  // Not repeated after EINTR: Linux has freed the number by then, and a second close could hit a
  // file another thread has just opened.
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
  // The new offset may be 0, so only a negative result is a failure.
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count >= 0) {
      // A write may take only a part: of 10 bytes with 4 taken, the last 6 go into the next call.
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
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<long long>(status.st_size);
}

void GrowPipe(int fd, std::size_t size) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int held = fcntl(fd, F_GETPIPE_SZ);
  // A pipe is only ever grown: one holding 1 MiB stays so when 64 KiB is asked for.
  if (held >= 0 && static_cast<std::size_t>(held) < size) {
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size));  // refused beyond the system's limit
  }
}

bool SameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
  // Inode numbers are unique only within one device, so both must match.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool IsUnreadOutput(int in, int out) {
  struct stat input {};
  struct stat output {};
  if (fstat(in, &input) != 0 || fstat(out, &output) != 0 || !S_ISREG(input.st_mode)) return false;
  if (input.st_dev != output.st_dev || input.st_ino != output.st_ino) return false;
  const long long offset = CurrentOffset(in);
  // With 100 bytes in the file, offset 40 gives true and offset 100 false; an empty file gives
  // false.
  return offset >= 0 && offset < static_cast<long long>(input.st_size);
}

void OccupyClosedStandardDescriptors() {
  // The ascending order matters: each number is filled before the next is tried.
  for (const int fd : {kStandardInput, kStandardOutput, kStandardError}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == kStandardInput ? O_WRONLY : O_RDONLY);
    // The lowest free number is `fd`, the ones below it being open.
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void IgnoreFileSizeSignal() {
  struct sigaction action {};
  if (sigaction(SIGXFSZ, nullptr, &action) == 0 && action.sa_handler == SIG_DFL) {
    signal(SIGXFSZ, SIG_IGN);
  }
}

unsigned AvailableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails too where the system's mask is larger than cpu_set_t; one processor is then
  // assumed.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

void SetThreadStackSize(std::size_t size) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  // A size the library refuses leaves the default as it was.
  if (pthread_attr_setstacksize(&attributes, size) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

std::string ErrorText(int error) {
  return std::strerror(error);
}

void* MapMemory(std::size_t size) {
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not a null pointer.
  return memory == MAP_FAILED ? nullptr : memory;
}

void* RemapMemory(void* memory, std::size_t oldSize, std::size_t newSize) {
  void* moved = mremap(memory, oldSize, newSize, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

void UnmapMemory(void* memory, std::size_t size) {
  munmap(memory, size);
}

}  // namespace adc::cli
