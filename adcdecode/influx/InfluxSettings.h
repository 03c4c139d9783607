// What a run that writes to InfluxDB is told (TInfluxSettings), shared by adcdecode and its
// InfluxDB module (InfluxModule.h), and what it reports at its end (TDeliveryCounts).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "adcdecode/delivery/DeliveryCounts.h"

namespace adc::cli {

// 1.x: POST /write?db=NAME[&rp=POLICY], user and password by HTTP basic authentication.
// 2.x: POST /api/v2/write?org=ORG&bucket=BUCKET, "Authorization: Token TOKEN".
struct TInfluxSettings {
  std::string WriteUrl;  // the URL without its user, with precision=ns added
  std::string Shown;     // the URL as messages show it (without user and secrets)
  std::optional<std::string> User;
  std::optional<std::string> Password;  // only with a user
  std::optional<std::string> Token;
  std::optional<std::string> CaFile;  // none: the system's certificate store
  std::size_t QueueLimit = 100000;
  std::chrono::milliseconds DrainTimeout{10000};
  // A request holds up to BatchPoints points, and waits no longer than BatchDelay for them.
  std::size_t BatchPoints = 5000;
  std::chrono::milliseconds BatchDelay{1000};
  // The first delay before a retry and the largest one; each failed attempt doubles it.
  std::chrono::milliseconds FirstRetryDelay{1000};
  std::chrono::milliseconds LastRetryDelay{30000};
  std::chrono::milliseconds RequestTimeout{30000};
};

}  // namespace adc::cli
