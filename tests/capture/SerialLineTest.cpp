#include "capture/SerialLine.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestPty.h"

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

using adc::testing::ExpectSameSettings;
using adc::testing::TPty;
using adc::testing::TTempDir;

TEST(RawMode, NoTranslationNoEchoNoSignalsAndRestoredAfterwards) {
  TPty pty;
  const termios before = pty.Attributes();
  ASSERT_NE(before.c_iflag & ICRNL, 0u) << "a new pty translates CR";
  {
    const TRawModeGuard raw(pty.Slave(), {});
    ASSERT_EQ(raw.Error(), 0);
    const termios during = pty.Attributes();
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
  ExpectSameSettings(pty.Attributes(), before, "restored");
}

// A pty keeps any speed and the stop bits, but always has 8 data bits and no parity, as
// some real drivers refuse framings too: a framing the line did not take is an error, and
// the line is left as it was.
TEST(RawMode, SpeedAndFramingAsAskedIncludingNonStandardSpeeds) {
  struct TRow {
    std::string_view Settings;
    TLineState State;
    speed_t Code;  // what the classic calls (stty, cfgetospeed) read back; B0: none names it
  };
  const TRow rows[] = {
      {"9600/8n1", {9600, {8, paNone, 1}}, B9600},
      {"115200/8n2", {115200, {8, paNone, 2}}, B115200},
      {"4000000", {4000000, {8, paNone, 1}}, B4000000},
      {"250000", {250000, {8, paNone, 1}}, B0},
      {"1234567/8n2", {1234567, {8, paNone, 2}}, B0},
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
      const termios classic = pty.Attributes();
      if (row.Code != B0) {
        EXPECT_EQ(cfgetospeed(&classic), row.Code) << row.Settings;
        EXPECT_EQ(cfgetispeed(&classic), row.Code) << row.Settings;
      }
    }
    const std::optional<TLineState> after = ReadLineState(pty.Slave());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Speed, before->Speed) << row.Settings;
    EXPECT_EQ(after->Framing, before->Framing) << row.Settings;
  }

  for (const std::string_view refused : {"9600/7e1", "9600/8o1", "9600/5n1"}) {
    TPty pty;
    const termios before = pty.Attributes();
    {
      const TRawModeGuard raw(pty.Slave(), ParseLineSettings(refused).Settings);
      EXPECT_EQ(raw.Error(), EINVAL) << refused;
    }
    const termios after = pty.Attributes();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << refused << ": left as it was";
    EXPECT_EQ(after.c_cflag, before.c_cflag) << refused;
  }
}

TEST(RawMode, TheSignalPathRestoresEveryHeldLineAndAFileIsRefused) {
  TPty first;
  TPty second;
  const termios before = first.Attributes();
  const TRawModeGuard rawFirst(first.Slave(), ParseLineSettings("9600/8n2").Settings);
  const TRawModeGuard rawSecond(second.Slave(), {});
  ASSERT_EQ(rawFirst.Error(), 0);
  ASSERT_EQ(rawSecond.Error(), 0);
  RestoreSerialLinesFromSignal();
  for (const TPty* pty : {&first, &second}) {
    const termios restored = pty->Attributes();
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

// The signal path restores from a table of kMaxGuardedLines places: one guard more is refused
// and leaves its line as it was, and a place freed serves the next guard.
TEST(RawMode, OneGuardMoreThanTheSignalPathHoldsIsRefused) {
  std::vector<std::unique_ptr<TPty>> ptys;
  std::vector<std::unique_ptr<TRawModeGuard>> guards;
  for (int i = 0; i < TRawModeGuard::kMaxGuardedLines; ++i) {
    ptys.push_back(std::make_unique<TPty>());
    guards.push_back(std::make_unique<TRawModeGuard>(ptys.back()->Slave(), TLineSettings{}));
    ASSERT_EQ(guards.back()->Error(), 0) << "guard " << i;
  }
  TPty extra;
  const termios before = extra.Attributes();
  {
    const TRawModeGuard refused(extra.Slave(), {});
    EXPECT_EQ(refused.Error(), EMFILE);
    ExpectSameSettings(extra.Attributes(), before, "left as it was");
  }
  guards.pop_back();
  const TRawModeGuard next(extra.Slave(), {});
  EXPECT_EQ(next.Error(), 0);
  EXPECT_EQ(extra.Attributes().c_lflag & ICANON, 0u);
}

// One reader of this code at a time on a terminal, whoever it runs as (the advisory lock), and
// other programs kept out while it reads (TIOCEXCL, which root passes); the guard frees the
// line again for the next program. Files are not taken.
TEST(Devices, ATerminalIsOpenedForOneReaderAtATime) {
  TPty pty;
  const TOpenedDevice first = OpenSerialDevice(pty.Name());
  ASSERT_GE(first.Fd, 0) << std::strerror(first.Error);
  int exclusive = 0;
  ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  const TOpenedDevice second = OpenSerialDevice(pty.Name());
  EXPECT_EQ(second.Fd, -1);
  EXPECT_EQ(second.Error, EBUSY);
  {
    const TRawModeGuard raw(first.Fd, {});
    ASSERT_EQ(raw.Error(), 0);
  }
  ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "free for other programs once the guard put the line back";
  close(first.Fd);
  const TOpenedDevice again = OpenSerialDevice(pty.Name());
  EXPECT_GE(again.Fd, 0) << "the lock goes with the descriptor";
  {
    const TRawModeGuard refused(again.Fd, ParseLineSettings("9600/7e1").Settings);
    ASSERT_EQ(refused.Error(), EINVAL);  // a pty keeps 8 data bits
  }
  ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "free for other programs after a refused guard as well";
  close(again.Fd);

  TTempDir dir;
  const std::string file = dir.Write("capture.log", "#ADC,1,0271\n");
  const TOpenedDevice one = OpenSerialDevice(file);
  const TOpenedDevice other = OpenSerialDevice(file);
  EXPECT_GE(one.Fd, 0);
  EXPECT_GE(other.Fd, 0) << "a file is read by any number of readers";
  close(one.Fd);
  close(other.Fd);
}

TEST(Devices, WhatIsAtAPathIsNamedForAMessage) {
  TTempDir dir;
  TPty pty;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = dir.Path("null");
  fs::create_symlink("/dev/null", link);
  struct TRow {
    std::string Path;
    std::string Kind;
  };
  const TRow rows[] = {
      {pty.Name(), "a terminal"},
      {dir.Write("file", "x"), "a regular file"},
      {fifo, "a FIFO"},
      {dir.Path(""), "a directory"},
      {link.string(), "a character device that is no terminal"},  // links are followed
      {dir.Path("gone"), ""},
  };
  for (const TRow& row : rows) EXPECT_EQ(FileKindText(row.Path), row.Kind) << row.Path;
}

TEST(Devices, PathStillNamesTheOpenDeviceUntilItIsRemovedOrReplaced) {
  TTempDir dir;
  TPty pty;
  TPty other;
  const fs::path link = dir.Path("ttyADC");
  fs::create_symlink(pty.Name(), link);
  const TOpenedDevice device = OpenSerialDevice(link.string());
  ASSERT_GE(device.Fd, 0);
  // A read never blocks the reader, and a program it starts does not inherit the line.
  EXPECT_NE(fcntl(device.Fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(device.Fd, F_GETFD) & FD_CLOEXEC, 0);
  const TOpenedDevice missing = OpenSerialDevice(dir.Path("missing"));
  EXPECT_EQ(missing.Fd, -1);
  EXPECT_EQ(missing.Error, ENOENT);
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
  const fs::path path = dir.Path("ttyADC");
  std::thread replug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ofstream(path).put('x');
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForPath(path.string(), -1, std::chrono::milliseconds(50)), wrBack);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  replug.join();

  // Each way a cancel descriptor can end the wait; the path comes back late, so a wait that
  // missed the cancel (or spun on a descriptor poll answers at once) ends with wrBack instead.
  struct TCancelRow {
    const char* Why;
    bool Written;       // a byte waits in the pipe
    bool WriterClosed;  // the pipe's write end is closed: a hang-up
    bool ReaderClosed;  // the descriptor waited on is no open descriptor any more
  };
  const TCancelRow rows[] = {
      {"a byte in the pipe", true, false, false},
      {"the writer hung up", false, true, false},
      {"the descriptor was closed", false, true, true},
  };
  for (const TCancelRow& row : rows) {
    const std::string late = dir.Path(std::string("late-") + row.Why);
    int cancel[2];
    ASSERT_EQ(pipe(cancel), 0);
    if (row.Written) {
      ASSERT_EQ(write(cancel[1], "x", 1), 1);
    }
    if (row.WriterClosed) close(cancel[1]);
    if (row.ReaderClosed) close(cancel[0]);
    std::thread back([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      std::ofstream(late).put('x');
    });
    EXPECT_EQ(WaitForPath(late, cancel[0], std::chrono::milliseconds(50)), wrCancelled) << row.Why;
    back.join();
    if (!row.ReaderClosed) close(cancel[0]);
    if (!row.WriterClosed) close(cancel[1]);
  }
}

TEST(Devices, OpenErrorsNameTheOwningGroupOfADeviceAndAPortInUse) {
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout here";
  TTempDir dir;
  testing::TPty device;
  const std::string file = dir.Path("capture.log");
  std::ofstream(file).put('x');
  ASSERT_EQ(chown(device.Name().c_str(), static_cast<uid_t>(-1), dialout->gr_gid), 0);
  ASSERT_EQ(chown(file.c_str(), static_cast<uid_t>(-1), dialout->gr_gid), 0);
  // A device of group root, or a path that cannot be looked at: the remedy in general terms.
  const std::string generic =
      "Permission denied (a serial device is usually reached through membership of the group "
      "that owns it, such as 'dialout')";
  struct TRow {
    const char* Why;
    std::string Path;
    int Error;
    std::string Text;
  };
  const TRow rows[] = {
      {"a device of group dialout", device.Name(), EACCES,
       "Permission denied (the device belongs to group 'dialout': add yourself with "
       "'sudo usermod -aG dialout $USER', then log in again)"},
      {"a file is no device to join a group for", file, EACCES, "Permission denied"},
      {"nothing to look at", dir.Path("gone"), EACCES, generic},
      {"other errors as the system says them", device.Name(), ENOENT, "No such file or directory"},
      {"a port another program holds", device.Name(), EBUSY,
       "the port is in use by another program (only one may read it at a time)"},
  };
  for (const TRow& row : rows) EXPECT_EQ(OpenErrorText(row.Path, row.Error), row.Text) << row.Why;
  ASSERT_EQ(chown(device.Name().c_str(), static_cast<uid_t>(-1), 0), 0);
  EXPECT_EQ(OpenErrorText(device.Name(), EACCES), generic) << "a device of group root";
}

// A /dev and /sys/class/tty of the test's own: two USB adapters with stable names, a built-in
// port, a virtual console and a pseudo-terminal's kind of entry without a device.
TEST(Ports, StableNamesFirstThenOtherDevicesWithADriver) {
  TTempDir dir;
  const fs::path dev = dir.Path("dev");
  const fs::path sys = dir.Path("sys");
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
