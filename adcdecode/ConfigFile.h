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
// line that is not a sound option is a usage error naming FILE:LINE.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace adc::cli {

struct TExpandedArguments {
  std::vector<std::string> Arguments;
  std::string Error;  // a usage error, empty when sound
};

// The arguments with each --config FILE (also --config=FILE) replaced by the file's, put first.
TExpandedArguments ExpandConfigFiles(std::span<const std::string_view> arguments);

}  // namespace adc::cli
