// The names of the conversion modes on a command line or in a settings file, shared by every
// program of the package: "raw", "v1024", "v1023", "rt", "temp", in the order of
// TConversionMode.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "decoder/Conversion.h"

namespace adc::capture {

struct TModeName {
  TConversionMode Mode;
  std::string_view Name;
};

inline constexpr std::array<TModeName, 5> kModeNames{{
    {cmRaw, "raw"},
    {cmVolts1024, "v1024"},
    {cmVolts1023, "v1023"},
    {cmResistance, "rt"},
    {cmTemperature, "temp"},
}};

// "temp" -> cmTemperature; any other text (also "TEMP") -> nothing.
constexpr std::optional<TConversionMode> ModeFromName(std::string_view name) {
  for (const TModeName& entry : kModeNames) {
    if (entry.Name == name) return entry.Mode;
  }
  return std::nullopt;
}

// cmTemperature -> "temp".
constexpr std::string_view NameOfMode(TConversionMode mode) {
  for (const TModeName& entry : kModeNames) {
    if (entry.Mode == mode) return entry.Name;
  }
  return {};
}

}  // namespace adc::capture
