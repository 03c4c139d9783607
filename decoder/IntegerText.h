// Reading a text as a signed 32-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace adc {

// Reads the whole text as a signed 32-bit integer: leading spaces, one optional sign, then
// decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
//   "0271" -> 271    "  -271" -> -271    "$FF" -> 255    "$FFFFFFFF" -> -1    "-$1" -> -1
//   "271 ", "12.5", "", "-", "0x", "2147483648"  -> EConvertError
// Throws EConvertError("'<text>' is not a valid integer value") with the whole text unchanged.
std::int32_t TextToInt32(std::string_view text);

// TextToInt32 without the exception: sets `result` and returns true, or returns false (leaving
// `result` as it was) where TextToInt32 throws.
//   "0271" -> true, 271    "$FFFFFFFF" -> true, -1    "12.5" -> false
bool ReadInt32(std::string_view text, std::int32_t& result);

// The same as an optional: the value, or nothing where TextToInt32 throws.
inline std::optional<std::int32_t> ReadInt32(std::string_view text) {
  std::int32_t value = 0;
  if (ReadInt32(text, value)) return value;
  return std::nullopt;
}

// Sets `message` to the message of TextToInt32's EConvertError for `text`, reusing the
// string's storage: "'<text>' is not a valid integer value".
void SetNotAnIntegerMessage(std::string& message, std::string_view text);

}  // namespace adc
