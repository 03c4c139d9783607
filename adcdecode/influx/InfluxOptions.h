// The command-line options of --influx and the settings of TInfluxWriter made from them.
//
//   --influx http://127.0.0.1:8086/write?db=lab         -> 1.x, WriteUrl ...&precision=ns
//   --influx https://ann@db.lab:8086/write?db=lab       -> 1.x as user ann (password file)
//   --influx http://h:8086/api/v2/write?org=o&bucket=b  -> 2.x (needs --influx-token-file)
//   --influx http://h:8086/write?db=lab&p=s3cret        -> error: no secrets in the URL
//   --influx ftp://h/write?db=lab                       -> error: http:// or https://
//   --influx-queue without --influx                     -> error "the InfluxDB options need
//   --influx URL"
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "adcdecode/influx/InfluxSettings.h"
#include "capture/CommandLine.h"

namespace adc::cli {

struct TInfluxOptions {
  std::optional<std::string> Url;  // --influx; none: nothing is written to InfluxDB
  std::optional<std::string> PasswordFile;
  std::optional<std::string> TokenFile;
  std::optional<std::string> CaFile;
  std::optional<std::size_t> QueueLimit;
  std::optional<std::chrono::milliseconds> DrainTimeout;
  bool AnyGiven = false;  // an option other than --influx was given
};

// The rows of --influx and its options, for adcdecode's command line (capture/CommandLine.h).
std::span<const capture::TOption<TInfluxOptions>> InfluxOptions();

// The environment variable that may hold the 1.x password.
inline constexpr const char* kInfluxPasswordVariable = "ADCDECODE_INFLUX_PASSWORD";

struct TInfluxSetup {
  std::optional<TInfluxSettings> Settings;  // none: nothing is written to InfluxDB
  std::string Error;                        // a usage error, empty when sound
};

// The settings: the URL checked (scheme, endpoint, database or bucket, no secrets), the
// password read (from the file, else `environmentPassword` when it is not nullptr) and the
// token read from its file, each file readable by its owner only.
TInfluxSetup MakeInfluxSetup(const TInfluxOptions& options, const char* environmentPassword);

}  // namespace adc::cli
