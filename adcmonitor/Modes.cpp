/*
 * Holds the conversion modes in one constant table that both lookups scan from front to back, so
 * the order of its entries is also the order of the names in ModeNameList.
 */
#include "adcmonitor/Modes.h"

#include <array>

#include "capture/ModeNames.h"

namespace adc::monitor {

namespace {

using capture::NameOfMode;

constexpr std::array<TModeEntry, 5> kModes{{
    {cmRaw, NameOfMode(cmRaw), "Nothing (count)", "the value field as it stands", "count"},
    {cmVolts1024, NameOfMode(cmVolts1024), "V (1024 steps, 5 V)", "voltage, 5 V over 1024 steps",
     "V"},
    {cmVolts1023, NameOfMode(cmVolts1023), "V (1023 steps, 5.09 V)",
     "voltage, 5.09 V over 1023 steps", "V"},
    {cmResistance, NameOfMode(cmResistance), "RT (\u03a9)", "resistance", "\u03a9"},
    {cmTemperature, NameOfMode(cmTemperature), "C\" (\u00b0C)", "temperature", "\u00b0C"},
}};

}  // namespace

std::span<const TModeEntry> ModeTable() {
  return kModes;
}

const TModeEntry& ModeEntry(TConversionMode mode) {
  for (const TModeEntry& entry : kModes) {
    if (entry.Mode == mode) return entry;
  }
  // A mode without an entry gets the first one, cmRaw, so the returned reference is valid for any
  // argument.
  return kModes.front();
}

std::string ModeNameList(std::string_view separator) {
  std::string list;
  for (const TModeEntry& entry : kModes) {
    if (!list.empty()) list += separator;
    list += entry.Name;
  }
  return list;
}

}  // namespace adc::monitor
