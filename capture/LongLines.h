// What adcdecode and the adcmonitor window do with lines that are too long: a device that sends
// no line feed (a line held in break sends NULs without end) would otherwise grow the reader
// without bound.
//
//   - the lines of a device (a terminal, a serial port) have a limit, kDefaultMaxLine unless
//     --max-line BYTES raises or lowers it; a longer line is dropped up to its line feed, as
//     its bytes come, and counted with the other dropped lines (LineTooLongText). Files and
//     pipes have no limit.
//   - a message about a failed value, on standard error or in the window's log, shows the
//     value's first kShownValueCharacters characters and its length in bytes, so that a long
//     line makes a short message (ShownValueMessage). The records and the answers quote the
//     value whole, as before.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace adc::capture {

// The bytes of a device's line, its LF or CR LF not counted: well above any converter's line.
inline constexpr std::size_t kDefaultMaxLine = 4096;
// The most --max-line takes.
inline constexpr std::size_t kMaxMaxLine = std::size_t{1} << 30;

// The value of --max-line, 1 to kMaxMaxLine; returns the usage error, or "":
//   "8192" -> 8192    "0" -> "invalid line limit '0' (a number of bytes, 1 to 1073741824)"
std::string ParseMaxLine(std::string_view value, std::size_t& maxLine);

// The message of a line dropped for its length, without the input's name:
//   (4096, 3) -> "a line of more than 4096 bytes dropped (3 dropped in all)"
std::string LineTooLongText(std::size_t maxLine, unsigned long long droppedInAll);

// The characters of a value a message shows.
inline constexpr std::size_t kShownValueCharacters = 80;

// Where a message quotes a value ("'<value>' is not a valid integer value", with or without
// its full stop) of more than kShownValueCharacters characters, counted as Utf8CharLength
// counts them: the end of the part kept ("'" and the first characters), the value's length,
// and where the rest of the message starts (the value's closing quote). Nothing for any other
// message.
struct TValueCut {
  std::size_t HeadEnd;
  std::size_t ValueBytes;
  std::size_t TailStart;
};
std::optional<TValueCut> CutValue(std::string_view message);

// The message as a message about it shows it: whole, or with its value cut.
//   "'abc' is not a valid integer value." -> the same
//   "'" + 100 x "5" + "' is not a valid integer value."
//     -> "'" + 80 x "5" + "... (100 bytes)' is not a valid integer value."
std::string ShownValueMessage(std::string_view message);

// The same appended to `out` (an output buffer with Append and AppendNumber), without a copy of
// the message.
template <class Out>
void AppendShownValueMessage(Out& out, std::string_view message) {
  const std::optional<TValueCut> cut = CutValue(message);
  if (!cut) {
    out.Append(message);
    return;
  }
  out.Append(message.substr(0, cut->HeadEnd));
  out.Append(std::string_view("... ("));
  out.AppendNumber(static_cast<unsigned long long>(cut->ValueBytes));
  out.Append(std::string_view(" bytes)"));
  out.Append(message.substr(cut->TailStart));
}

}  // namespace adc::capture
