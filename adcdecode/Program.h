// The whole of adcdecode behind main(): options, input files, decoding, output and exit status.
#pragma once

#include <span>
#include <string_view>

#include "adcdecode/engine/PosixIo.h"

namespace adc::cli {

// Exit statuses.
inline constexpr int kExitSuccess = 0;      // every line decoded without an error
inline constexpr int kExitDecodeError = 1;  // at least one value field failed to read
inline constexpr int kExitTrouble = 2;      // a usage error, an unreadable file, a write error
inline constexpr int kExitUndelivered = 3;  // --publish: a reading did not reach the broker

struct TStreams {
  int In = kStandardInput;
  int Out = kStandardOutput;
  int Err = kStandardError;
};

// Runs the program with the arguments after its name; returns the exit status.
int RunAdcDecode(std::span<const std::string_view> arguments, const TStreams& streams = {});

}  // namespace adc::cli
