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

// Whether the two descriptors refer to the same file, pipe or terminal.
bool SameFile(int a, int b);

// The system's text for an errno value ("No such file or directory").
std::string ErrorText(int error);

}  // namespace adc::cli
