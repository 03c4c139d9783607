// A scratch file of a test's own with a content and a mode, removed at the end: password
// files and the like.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace adc::testing {

// Made with mkstemp below /tmp; the checks of its making count as the test's own.
class TScratchFile {
 public:
  TScratchFile(const std::string& content, mode_t mode) {
    char name[] = "/tmp/adcdecode-password-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    chmod(name, mode);
  }
  ~TScratchFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace adc::testing
