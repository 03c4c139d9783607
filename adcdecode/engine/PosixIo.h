// The few POSIX calls adcdecode makes, each in one small function. Errors come back as errno
// values; EINTR is retried, and a descriptor in non-blocking mode is waited on with poll().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace adc::cli {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

struct TOpenResult {
  int Fd = -1;    // -1 when the file could not be opened
  int Error = 0;  // errno of the failure
};

// Opens a file, pipe or device for reading; a terminal does not become the controlling one.
TOpenResult OpenForReading(const std::string& path);

void CloseFile(int fd);

// Reads what is available, at most `size` bytes, waiting until there is something. Returns
// the number of bytes, 0 at the end of the input, or -errno.
long ReadSome(int fd, char* buffer, std::size_t size);

// Reads at most `size` bytes from `offset` on, without moving the file's offset. Returns the
// number of bytes, 0 at the end of the file, or -errno.
long ReadAt(int fd, char* buffer, std::size_t size, long long offset);

// The file's offset, or -1 when it has none (a pipe, a terminal).
long long CurrentOffset(int fd);

// Moves the file's offset; returns 0, or the errno of the failure.
int SetOffset(int fd, long long offset);

// Writes all of `bytes`. Returns 0, or the errno of the failure.
int WriteAll(int fd, std::string_view bytes);

// The size of the file, or -1 when the descriptor is no regular file (a pipe, a device).
long long RegularFileSize(int fd);

// Where `fd` is a pipe holding fewer than `size` bytes, lets it hold `size` (as the system
// allows; where it does not, the pipe stays as it was). A program that writes much faster than
// its reader reads then wakes the reader and is woken by it once for each `size` bytes instead
// of each 64 KiB, the default.
void GrowPipe(int fd, std::size_t size);

// Whether the two descriptors refer to the same file, pipe or terminal.
bool SameFile(int a, int b);

// Whether output written to `out` would be read again from `in`: both are one regular file,
// and `in` has bytes left to read (cat's rule for "input file is output file").
bool IsUnreadOutput(int in, int out);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, for writing only on 0
// and for reading only on 1 and 2, so that the program's use of a closed stream still fails
// (EBADF) while no file it opens later can take its number.
void OccupyClosedStandardDescriptors();

// Ignores SIGXFSZ unless a handler of the process's own is set for it: a write past the
// file-size limit then fails with EFBIG.
void IgnoreFileSizeSignal();

// The number of processors the process may run on (its affinity mask), at least 1.
unsigned AvailableProcessorCount();

// Makes threads started from now on (std::thread too) get stacks of `size` bytes instead of
// the default of 8 MiB, which under an address space limit leaves no room for anything else.
void SetThreadStackSize(std::size_t size);

// The system's text for an errno value ("No such file or directory").
std::string ErrorText(int error);

// Anonymous memory of at least `size` bytes, on a page boundary, whose pages cost nothing until
// touched; nullptr when there is none.
void* MapMemory(std::size_t size);

// Makes memory from MapMemory `newSize` bytes long, keeping its contents, without copying them
// (the pages are moved); nullptr when there is no room, the old memory then left as it was.
void* RemapMemory(void* memory, std::size_t oldSize, std::size_t newSize);

void UnmapMemory(void* memory, std::size_t size);

}  // namespace adc::cli
