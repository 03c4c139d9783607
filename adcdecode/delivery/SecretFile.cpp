#include "adcdecode/delivery/SecretFile.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace adc::cli {

void WipeBytes(char* bytes, std::size_t count) {
  explicit_bzero(bytes, count);
}

void WipeText(std::string& text) {
  // The whole buffer: a text shortened earlier still holds its old bytes past its size.
  text.resize(text.capacity());
  WipeBytes(text.data(), text.size());
  text.clear();
}

TPasswordResult ReadPasswordFile(const std::string& path) {
  TPasswordResult result;
  // Opened without waiting, so that a FIFO or a device does not block the run; only a
  // regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    result.Error = "password file " + path + ": " + std::strerror(errno);
    return result;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    result.Error = "password file " + path + ": " + std::strerror(errno);
    close(fd);
    return result;
  }
  if (!S_ISREG(status.st_mode)) {
    result.Error = "password file " + path + " is not a regular file";
    close(fd);
    return result;
  }
  if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    result.Error = "password file " + path + " is readable by " +
                   ((status.st_mode & S_IROTH) != 0 ? "others" : "its group") + " (mode " + mode +
                   "); make it private with: chmod 600 " + path;
    close(fd);
    return result;
  }
  // The line is read into one buffer that is never reallocated, so that no copy of the
  // password is left behind in freed memory; the bytes after its line end are wiped.
  std::string content(kLongestPassword + 2, '\0');  // with a CR LF after it
  std::size_t size = 0;
  std::size_t lineEnd = std::string::npos;
  while (size < content.size() && lineEnd == std::string::npos) {
    const ssize_t got = read(fd, content.data() + size, content.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.Error = "password file " + path + ": " + std::strerror(errno);
      close(fd);
      WipeText(content);
      return result;
    }
    if (got == 0) break;
    const std::size_t before = size;
    size += static_cast<std::size_t>(got);
    lineEnd = content.find('\n', before);
    if (lineEnd >= size) lineEnd = std::string::npos;
  }
  close(fd);
  if (lineEnd == std::string::npos) lineEnd = size;
  if (lineEnd > 0 && content[lineEnd - 1] == '\r') --lineEnd;
  if (lineEnd > kLongestPassword) {
    WipeText(content);
    result.Error = "password file " + path + ": the first line is longer than " +
                   std::to_string(kLongestPassword) + " bytes, the most MQTT takes";
    return result;
  }
  WipeBytes(content.data() + lineEnd, content.size() - lineEnd);
  content.resize(lineEnd);  // shrinking keeps the buffer
  result.Password = std::move(content);
  return result;
}

TPasswordResult FindPassword(const std::optional<std::string>& passwordFile,
                             const char* environmentValue) {
  // From the moment it is read, no core dump may show the password.
  if (passwordFile || environmentValue != nullptr) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (passwordFile) return ReadPasswordFile(*passwordFile);
  TPasswordResult result;
  if (environmentValue != nullptr) result.Password = environmentValue;
  return result;
}

TPasswordResult FindPasswordForUser(const std::optional<std::string>& passwordFile,
                                    const char* environmentValue, bool hasUser,
                                    std::string_view noUserError) {
  TPasswordResult result = FindPassword(passwordFile, environmentValue);
  if (result.Error.empty() && result.Password && !hasUser) {
    WipeText(*result.Password);
    result.Password.reset();
    if (passwordFile) result.Error = noUserError;
  }
  return result;
}

}  // namespace adc::cli
