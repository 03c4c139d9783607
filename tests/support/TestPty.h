// A pseudo-terminal pair as the serial line of a test, shared by the tests of the serial line
// and of the programs that read one: the slave is the line under test, in the terminal's
// default line discipline as a fresh adapter has it (ICRNL, ICANON, ECHO); the master is the
// device's side, and closing it is an unplug (the reader then gets EIO).
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace adc::testing {

class TPty {
 public:
  TPty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    name_ = ttyname(slave_);
  }
  ~TPty() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;

  // Sends the bytes whole as the device.
  void Send(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Writes what the line takes now (for a master made non-blocking).
  void TrySend(std::string_view bytes) const {
    [[maybe_unused]] const ssize_t written = write(master_, bytes.data(), bytes.size());
  }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // The slave's settings now.
  termios Attributes() const {
    termios attributes{};
    EXPECT_EQ(tcgetattr(slave_, &attributes), 0);
    return attributes;
  }
  int Master() const { return master_; }
  int Slave() const { return slave_; }
  const std::string& Name() const { return name_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// Every flag and control character the same; `why` names the moment compared.
inline void ExpectSameSettings(const termios& actual, const termios& expected, const char* why) {
  EXPECT_EQ(actual.c_iflag, expected.c_iflag) << why;
  EXPECT_EQ(actual.c_oflag, expected.c_oflag) << why;
  EXPECT_EQ(actual.c_lflag, expected.c_lflag) << why;
  EXPECT_EQ(actual.c_cflag, expected.c_cflag) << why;
  EXPECT_EQ(std::memcmp(actual.c_cc, expected.c_cc, sizeof actual.c_cc), 0) << why;
}

}  // namespace adc::testing
