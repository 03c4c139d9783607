/*
 * Saves, changes, restores and reads a terminal's settings through Linux's termios2 calls, which
 * can carry a speed as a plain number. SaveSettings comes first: ApplyRawMode builds on that saved
 * copy rather than on the line's present state, and RestoreSettings writes it back. The functions
 * keep nothing between calls, so the caller holds both the descriptor and the copy. Each returns 0
 * or an errno value.
 */
#include "capture/LinuxTermios.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace adc::capture::linux_tty {

namespace {

// The copies in Unpack and SaveSettings move a whole termios2, so the saved bytes must have room
// for it.
static_assert(sizeof(termios2) <= TSavedSettings::kSize);
static_assert(alignof(termios2) <= alignof(TSavedSettings));

termios2 Unpack(const TSavedSettings& saved) {
  termios2 settings;
  std::memcpy(&settings, saved.Bytes, sizeof settings);
  return settings;
}

int Get(int fd, termios2& settings) {
  return ioctl(fd, TCGETS2, &settings) == 0 ? 0 : errno;
}

// Repeats the call when a signal interrupts it; the settings are absolute, so sending them twice
// changes nothing more.
int Set(int fd, const termios2& settings) {
  while (ioctl(fd, TCSETS2, &settings) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A count outside 5 to 8 becomes CS8 as well; ApplyRawMode then returns EINVAL, because the line
// reads back as 8.
tcflag_t DataBitsFlag(int dataBits) {
  switch (dataBits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

int DataBitsOf(tcflag_t cflag) {
  // The size is a field of several bits, so it is compared as a whole, not tested bit by bit.
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

TFraming FramingOf(const termios2& settings) {
  TFraming framing;
  framing.DataBits = DataBitsOf(settings.c_cflag);
  // PARODD counts only while PARENB is set; left over without it, the line still has no parity.
  framing.Parity = (settings.c_cflag & PARENB) == 0   ? paNone
                   : (settings.c_cflag & PARODD) != 0 ? paOdd
                                                      : paEven;
  framing.StopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
  return framing;
}

// The speeds that have a code of their own in c_cflag, which every tool (stty, tcgetattr) reads
// back; any other speed goes as a number, with BOTHER.
struct TSpeedCode {
  unsigned Speed;
  tcflag_t Code;
};
constexpr TSpeedCode kSpeedCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

tcflag_t SpeedCode(unsigned speed) {
  for (const TSpeedCode& entry : kSpeedCodes) {
    if (entry.Speed == speed) return entry.Code;
  }
  // BOTHER makes the driver take the number in the speed fields, as for 250000, which has no row
  // above.
  return BOTHER;
}

// A UART reaches most speeds only nearly, and reports the speed it reached; receivers take
// up to about 3 % of difference.
bool CloseToSpeed(speed_t reached, unsigned wanted) {
  const unsigned long long difference = reached > wanted ? reached - wanted : wanted - reached;
  // In integers, widened so that the products cannot overflow: for 115200 the limit is 345600, so
  // 117647 passes (2447 * 100 = 244700) and 111111 does not (408900).
  return difference * 100 <= static_cast<unsigned long long>(wanted) * 3;
}

}  // namespace

int SaveSettings(int fd, TSavedSettings& saved) {
  termios2 settings{};
  if (const int error = Get(fd, settings); error != 0) return error;
  // Clears the bytes beyond the termios2 too, so that none stay undefined. A failed read returns
  // before this and leaves the saved copy as it was.
  std::memset(saved.Bytes, 0, sizeof saved.Bytes);
  std::memcpy(saved.Bytes, &settings, sizeof settings);
  return 0;
}

int RestoreSettings(int fd, const TSavedSettings& saved) {
  return Set(fd, Unpack(saved));
}

// Starting from the saved copy means that a second call does not build on the first, and a speed
// or framing not given is the saved one. EINVAL from the closing checks comes after the line was
// changed; RestoreSettings undoes that.
int ApplyRawMode(int fd, const TSavedSettings& saved, const TLineSettings& lineSettings) {
  termios2 settings = Unpack(saved);
  settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                             ICRNL | IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG |
                                             IEXTEN | XCASE | ECHOCTL | ECHOKE);
  // CREAD turns the receiver on, and CLOCAL ignores the modem's carrier line.
  settings.c_cflag |= CREAD | CLOCAL;
  // A blocking read returns as soon as one byte is there, with no time limit.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (lineSettings.Framing) {
    const TFraming& framing = *lineSettings.Framing;
    // Cleared first, since the new bits are only added: CS7 put over a saved CS8 would still read
    // as CS8. For 7 data bits, odd parity and 2 stop bits the lines below set CS7, PARENB, PARODD
    // and CSTOPB.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    settings.c_cflag |= DataBitsFlag(framing.DataBits);
    if (framing.Parity != paNone) settings.c_cflag |= PARENB;
    if (framing.Parity == paOdd) settings.c_cflag |= PARODD;
    if (framing.StopBits == 2) settings.c_cflag |= CSTOPB;
  }
  if (lineSettings.Speed) {
    // The input speed's code 0 (B0 above IBSHIFT) makes it the output speed.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= SpeedCode(*lineSettings.Speed);
    settings.c_ispeed = *lineSettings.Speed;
    settings.c_ospeed = *lineSettings.Speed;
  }
  if (const int error = Set(fd, settings); error != 0) return error;

  // The driver answers a speed or framing it cannot do by keeping another one.
  termios2 taken{};
  if (const int error = Get(fd, taken); error != 0) return error;
  // The speed may differ a little, but the framing must match exactly.
  if (lineSettings.Speed && !CloseToSpeed(taken.c_ospeed, *lineSettings.Speed)) return EINVAL;
  if (lineSettings.Framing && !(FramingOf(taken) == *lineSettings.Framing)) return EINVAL;
  return 0;
}

int ReadState(int fd, TLineState& state) {
  termios2 settings{};
  if (const int error = Get(fd, settings); error != 0) return error;
  state.Speed = settings.c_ospeed;
  state.Framing = FramingOf(settings);
  return 0;
}

}  // namespace adc::capture::linux_tty
