// TRecordFile: the file the records of a run are appended to (--output) instead of standard
// output. It is opened for appending (O_APPEND, so that a copy-and-truncate rotation leaves no
// hole) and made anew when its path no longer names the file it has open: log rotation moved it
// away (logrotate's default "create", or a mv by hand). The path is looked at when the records
// are flushed, at most once a second; the records until then go to the moved file.
//
//   TRecordFile file;
//   file.Open("/var/log/adcdecode/bench1.csv");   // "" or "PATH: Permission denied"
//   ... write to file.Fd() ...
//   if (file.Reopened(now)) ...                 // a new, empty file: write the header again
#pragma once

#include <chrono>
#include <string>

namespace adc::cli {

class TRecordFile {
 public:
  static constexpr auto kCheckEvery = std::chrono::seconds(1);

  TRecordFile() = default;
  ~TRecordFile();
  TRecordFile(const TRecordFile&) = delete;
  TRecordFile& operator=(const TRecordFile&) = delete;

  // Opens (or makes, mode 0666 less the umask) the file; "" or why it cannot be.
  std::string Open(const std::string& path);

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // Whether the file had nothing in it when it was opened (it then takes a header).
  bool WasEmpty() const { return wasEmpty_; }

  // Where the path now names another file or none, and kCheckEvery has passed since the last
  // look: closes the file and opens the path anew; returns whether it did. A path that cannot
  // be opened now leaves the old file in use, and is tried again at the next look; `why` then
  // tells it (else it is emptied).
  bool Reopened(std::chrono::steady_clock::time_point now, std::string& why);

 private:
  std::string path_;
  int fd_ = -1;
  bool wasEmpty_ = false;
  std::chrono::steady_clock::time_point lastLook_{};
};

}  // namespace adc::cli
