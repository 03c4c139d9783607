// What a run that delivers readings to a server (an MQTT broker, InfluxDB) reports at its end,
// for the exit status.
#pragma once

namespace adc::cli {

struct TDeliveryCounts {
  unsigned long long Published = 0;  // handed over for delivery
  unsigned long long Delivered = 0;
  unsigned long long Dropped = 0;      // the queue was full
  unsigned long long Refused = 0;      // the server refused them
  unsigned long long Undelivered = 0;  // still unacknowledged at the end of the drain
  bool AllDelivered() const { return Delivered == Published; }
};

}  // namespace adc::cli
