// The five conversion modes as adcmonitor offers them: one table for the mode box, the command
// line, the settings and the help text. The order is that of adcreader's window, whose captions
// start each of ours; ours add the unit and tell the two volt scales apart. The names are
// those of every program of the package (capture/ModeNames.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "decoder/Conversion.h"

namespace adc::monitor {

struct TModeEntry {
  TConversionMode Mode;
  std::string_view Name;         // on the command line and in the settings: "raw", "v1024", ...
  std::string_view Caption;      // in the mode box: "V (1023 steps, 5.09 V)"
  std::string_view Description;  // for screen readers, which cannot tell the two "V" apart
  std::string_view Unit;         // of the plotted value, for the plot's axis and the readout
};

// cmRaw, cmVolts1024, cmVolts1023, cmResistance, cmTemperature, in this order.
std::span<const TModeEntry> ModeTable();

const TModeEntry& ModeEntry(TConversionMode mode);

// The names joined by `separator`: "raw|v1024|v1023|rt|temp" for usage texts, "raw, v1024, ..."
// for a message.
std::string ModeNameList(std::string_view separator = "|");

}  // namespace adc::monitor
