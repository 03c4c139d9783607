// --config FILE: options read from a file, as if they stood on the command line before the
// other arguments, so that the command line wins (the last of an option counts). The file
// needs no knowledge of the options: each line is turned into arguments as it stands.
//
//   # a comment, and blank lines, are skipped
//   mode temp                 -> "--mode", "temp"
//   --serial 115200/8n1       -> "--serial", "115200/8n1"   (the leading "--" may be given)
//   format=influx             -> "--format=influx"
//   reconnect                 -> "--reconnect"
//   input /dev/ttyUSB0        -> the FILE operand "/dev/ttyUSB0", unless the command line
//                                names FILEs of its own
//
// A value is the rest of the line after the first blank, without the blanks around it. A
// line that is not a sound option is a usage error naming FILE:LINE; a line's text in the
// message is escaped (a control byte, a C1 control's bytes and a byte that starts no UTF-8
// sequence written \xHH) and cut after 80 characters ("xxx…(5000 bytes)"). --help,
// --version and --list-ports would end the run at once, and --config reads another file: a
// configuration holds none of them.
//
// What a configuration must be, because it names where readings and passwords go, as ssh
// asks of its files:
// - a regular file (no device, pipe or folder) of at most 1 MiB, with lines of at most 4096
//   bytes before the LF;
// - owned by the running user or root, and writable by neither its group nor others; checked
//   on the open descriptor (fstat), so that what is read is what was checked;
// - each symbolic link on the way to it, followed one at a time, owned by the running user
//   or root.
// The folders on the way are not checked: keep a configuration in a folder that only its
// owner or root may write, as /etc/adcdecode.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adc::cli {

inline constexpr std::size_t kMostConfigurationBytes = std::size_t{1024} * 1024;
inline constexpr std::size_t kMostLineBytes = 4096;

struct TExpandedArguments {
  std::vector<std::string> Arguments;
  std::string Error;  // a usage error, empty when sound
};

// The arguments with each --config FILE (also --config=FILE) replaced by the file's, put first.
TExpandedArguments ExpandConfigFiles(std::span<const std::string_view> arguments);

}  // namespace adc::cli
