#include "capture/SerialLine.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace adc::capture {
namespace {

namespace fs = std::filesystem;

TEST(LineSettings, SpeedAndFramingOrAClearError) {
  struct TRow {
    std::string_view Text;
    std::optional<unsigned> Speed;
    std::optional<TFraming> Framing;
    std::string_view ErrorStart;  // empty: accepted
  };
  const TRow rows[] = {
      {"9600", 9600, std::nullopt, ""},
      {"115200/8n1", 115200, TFraming{8, paNone, 1}, ""},
      {"9600/7E2", 9600, TFraming{7, paEven, 2}, ""},
      {"250000/5o1", 250000, TFraming{5, paOdd, 1}, ""},  // a non-standard speed
      {"4000000", 4000000, std::nullopt, ""},
      {"", {}, {}, "invalid speed ''"},
      {"0", {}, {}, "invalid speed '0'"},
      {"fast", {}, {}, "invalid speed 'fast'"},
      {"-9600", {}, {}, "invalid speed '-9600'"},
      {"9600baud", {}, {}, "invalid speed '9600baud'"},
      {"99999999999", {}, {}, "invalid speed '99999999999'"},  // beyond 32 bits
      {"/8n1", {}, {}, "invalid speed ''"},
      {"9600/", {}, {}, "invalid framing ''"},
      {"9600/9n1", {}, {}, "invalid framing '9n1'"},
      {"9600/4n1", {}, {}, "invalid framing '4n1'"},
      {"9600/8x1", {}, {}, "invalid framing '8x1'"},
      {"9600/8n3", {}, {}, "invalid framing '8n3'"},
      {"9600/8n1x", {}, {}, "invalid framing '8n1x'"},
  };
  for (const TRow& row : rows) {
    const TParsedLineSettings parsed = ParseLineSettings(row.Text);
    if (row.ErrorStart.empty()) {
      EXPECT_EQ(parsed.Error, "") << row.Text;
      EXPECT_EQ(parsed.Settings.Speed, row.Speed) << row.Text;
      EXPECT_EQ(parsed.Settings.Framing, row.Framing) << row.Text;
      EXPECT_EQ(ParseLineSettings(LineSettingsText(parsed.Settings)).Settings, parsed.Settings);
    } else {
      EXPECT_TRUE(parsed.Error.starts_with(row.ErrorStart)) << row.Text << ": " << parsed.Error;
    }
  }
}

// A pseudo-terminal pair: the slave is the serial line under test, in the terminal's default
// line discipline as a fresh adapter has it.
class TPty {
 public:
  TPty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
    }
    name_ = ttyname(slave_);
  }
  ~TPty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  TPty(const TPty&) = delete;
  TPty& operator=(const TPty&) = delete;
  int Master() const { return master_; }
  int Slave() const { return slave_; }
  const std::string& Name() const { return name_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

termios Attributes(int fd) {
  termios attributes{};
  EXPECT_EQ(tcgetattr(fd, &attributes), 0);
  return attributes;
}

TEST(RawMode, NoTranslationNoEchoNoSignalsAndRestoredAfterwards) {
  TPty pty;
  const termios before = Attributes(pty.Slave());
  ASSERT_NE(before.c_iflag & ICRNL, 0u) << "a new pty translates CR";
  {
    const TRawModeGuard raw(pty.Slave(), {});
    ASSERT_EQ(raw.Error(), 0);
    const termios during = Attributes(pty.Slave());
    EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_cc[VMIN], 1);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&before)) << "the speed is kept";
    EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB),
              before.c_cflag & (CSIZE | PARENB | CSTOPB))
        << "the framing is kept";

    // CR and LF arrive as they were sent, one read each as soon as they are there.
    ASSERT_EQ(write(pty.Master(), "#ADC,1,0271\r\n", 13), 13);
    char bytes[32];
    std::string received;
    while (received.size() < 13) {
      const ssize_t count = read(pty.Slave(), bytes, sizeof bytes);
      ASSERT_GT(count, 0);
      received.append(bytes, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(received, "#ADC,1,0271\r\n");
  }
  const termios after = Attributes(pty.Slave());
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

// A pty keeps any speed and the stop bits, but always has 8 data bits and no parity, as
// some real drivers refuse framings too: a framing the line did not take is an error, and
// the line is left as it was.
TEST(RawMode, SpeedAndFramingAsAskedIncludingNonStandardSpeeds) {
  struct TRow {
    std::string_view Settings;
    TLineState State;
  };
  const TRow rows[] = {
      {"9600/8n1", {9600, {8, paNone, 1}}},
      {"115200/8n2", {115200, {8, paNone, 2}}},
      {"250000", {250000, {8, paNone, 1}}},
      {"1234567/8n2", {1234567, {8, paNone, 2}}},
  };
  for (const TRow& row : rows) {
    TPty pty;
    const std::optional<TLineState> before = ReadLineState(pty.Slave());
    ASSERT_TRUE(before);
    {
      const TRawModeGuard raw(pty.Slave(), ParseLineSettings(row.Settings).Settings);
      ASSERT_EQ(raw.Error(), 0) << row.Settings;
      const std::optional<TLineState> during = ReadLineState(pty.Slave());
      ASSERT_TRUE(during);
      EXPECT_EQ(during->Speed, row.State.Speed) << row.Settings;
      EXPECT_EQ(during->Framing, row.State.Framing) << row.Settings;
    }
    const std::optional<TLineState> after = ReadLineState(pty.Slave());
    EXPECT_EQ(after->Speed, before->Speed) << row.Settings;
    EXPECT_EQ(after->Framing, before->Framing) << row.Settings;
  }

  for (const std::string_view refused : {"9600/7e1", "9600/8o1", "9600/5n1"}) {
    TPty pty;
    const termios before = Attributes(pty.Slave());
    {
      const TRawModeGuard raw(pty.Slave(), ParseLineSettings(refused).Settings);
      EXPECT_EQ(raw.Error(), EINVAL) << refused;
    }
    const termios after = Attributes(pty.Slave());
    EXPECT_EQ(after.c_lflag, before.c_lflag) << refused << ": left as it was";
    EXPECT_EQ(after.c_cflag, before.c_cflag) << refused;
  }
}

TEST(RawMode, TheSignalPathRestoresEveryHeldLineAndAFileIsRefused) {
  TPty first;
  TPty second;
  const termios before = Attributes(first.Slave());
  const TRawModeGuard rawFirst(first.Slave(), ParseLineSettings("9600/8n2").Settings);
  const TRawModeGuard rawSecond(second.Slave(), {});
  ASSERT_EQ(rawFirst.Error(), 0);
  ASSERT_EQ(rawSecond.Error(), 0);
  RestoreSerialLinesFromSignal();
  for (const TPty* pty : {&first, &second}) {
    const termios restored = Attributes(pty->Slave());
    EXPECT_EQ(restored.c_lflag, before.c_lflag);
    EXPECT_EQ(restored.c_cflag, before.c_cflag);
  }

  const int file = open("/dev/null", O_RDONLY);
  const TRawModeGuard notATerminal(file, {});
  EXPECT_EQ(notATerminal.Error(), ENOTTY);
  EXPECT_FALSE(IsTerminal(file));
  EXPECT_TRUE(IsTerminal(first.Slave()));
  close(file);
}

class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "capture-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TTempDir() { fs::remove_all(path_); }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Devices, PathStillNamesTheOpenDeviceUntilItIsRemovedOrReplaced) {
  TTempDir dir;
  TPty pty;
  TPty other;
  const fs::path link = dir.Path() / "ttyADC";
  fs::create_symlink(pty.Name(), link);
  const TOpenedDevice device = OpenSerialDevice(link.string());
  ASSERT_GE(device.Fd, 0);
  EXPECT_TRUE(PathStillNames(link.string(), device.Fd));
  fs::remove(link);
  EXPECT_FALSE(PathStillNames(link.string(), device.Fd));
  fs::create_symlink(other.Name(), link);
  EXPECT_FALSE(PathStillNames(link.string(), device.Fd)) << "the path names another device now";
  close(device.Fd);

  EXPECT_TRUE(IsDeviceGone(EIO));
  EXPECT_TRUE(IsDeviceGone(ENXIO));
  EXPECT_TRUE(IsDeviceGone(ENODEV));
  EXPECT_FALSE(IsDeviceGone(EAGAIN));
  EXPECT_FALSE(IsDeviceGone(EACCES));
}

TEST(Devices, WaitForPathEndsWhenThePathIsBackOrWhenCancelled) {
  TTempDir dir;
  const fs::path path = dir.Path() / "ttyADC";
  std::thread replug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(path).put('x');
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForPath(path.string(), -1, std::chrono::milliseconds(50)), wrBack);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  replug.join();

  int cancel[2];
  ASSERT_EQ(pipe(cancel), 0);
  ASSERT_EQ(write(cancel[1], "x", 1), 1);
  EXPECT_EQ(WaitForPath((dir.Path() / "never").string(), cancel[0]), wrCancelled);
  close(cancel[0]);
  close(cancel[1]);
}

TEST(Devices, PermissionErrorsNameTheOwningGroup) {
  TTempDir dir;
  const fs::path device = dir.Path() / "ttyUSB0";
  std::ofstream(device).put('x');
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout here";
  ASSERT_EQ(chown(device.c_str(), static_cast<uid_t>(-1), dialout->gr_gid), 0);
  EXPECT_EQ(OpenErrorText(device.string(), EACCES),
            "Permission denied (the device belongs to group 'dialout': add yourself with "
            "'sudo usermod -aG dialout $USER', then log in again)");
  EXPECT_EQ(OpenErrorText(device.string(), ENOENT), "No such file or directory");
}

// A /dev and /sys/class/tty of the test's own: two USB adapters with stable names, a built-in
// port, a virtual console and a pseudo-terminal's kind of entry without a device.
TEST(Ports, StableNamesFirstThenOtherDevicesWithADriver) {
  TTempDir dir;
  const fs::path dev = dir.Path() / "dev";
  const fs::path sys = dir.Path() / "sys";
  fs::create_directories(dev / "serial/by-id");
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "tty1", "ttyS0"}) {
    std::ofstream(dev / name).put('x');
    fs::create_directories(sys / name);
  }
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0"}) {
    fs::create_directories(sys / name / "device");
  }
  fs::create_symlink("../../ttyUSB1", dev / "serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
  fs::create_symlink("../../ttyUSB0", dev / "serial/by-id/usb-Prolific_2303-if00-port0");
  fs::create_symlink("../../ttyUSB9", dev / "serial/by-id/usb-gone-if00-port0");  // dangling

  const std::vector<TSerialPort> ports = ListSerialPorts({dev.string(), sys.string()});
  const std::string d = fs::canonical(dev).string();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].Name, dev.string() + "/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
  EXPECT_EQ(ports[0].Device, d + "/ttyUSB1");
  EXPECT_EQ(ports[1].Name, dev.string() + "/serial/by-id/usb-Prolific_2303-if00-port0");
  EXPECT_EQ(ports[1].Device, d + "/ttyUSB0");
  EXPECT_EQ(ports[2].Name, dev.string() + "/ttyACM0");
  EXPECT_EQ(ports[2].Device, dev.string() + "/ttyACM0");
}

}  // namespace
}  // namespace adc::capture
