#include "decoder/IntegerText.h"

#include <bit>
#include <utility>

#include "decoder/Exceptions.h"

namespace adc {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ReadInt32(std::string_view text, std::int32_t& result) {
  // The common case first: up to nine decimal digits and nothing else, always in range.
  if (!text.empty() && text.size() <= 9) {
    std::int32_t value = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
      value = value * 10 + (text[digits] - '0');
    }
    if (digits == text.size()) {
      result = value;
      return true;
    }
  }

  std::size_t i = 0;
  const std::size_t n = text.size();

  // Leading spaces: code 32 only, no tabs or other blanks.
  while (i < n && text[i] == ' ') ++i;

  // At most one sign, before any base prefix.
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // The base: "$", "x" or "X" alone, or "0x" / "0X".
  bool hexadecimal = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hexadecimal = true;
    i += 1;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hexadecimal = true;
    i += 2;
  }

  // At least one digit must follow, and nothing but digits up to the end.
  if (i == n) return false;

  if (hexadecimal) {
    // At most 8 significant digits, read as a 32-bit two's-complement pattern, so "$FFFFFFFF"
    // is -1; a sign negates the pattern modulo 2^32.
    std::uint32_t pattern = 0;
    int significant = 0;
    for (; i < n; ++i) {
      const int digit = HexDigitValue(text[i]);
      if (digit < 0) return false;
      if (significant > 0 || digit != 0) ++significant;
      if (significant > 8) return false;
      pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
    }
    if (negative) pattern = 0u - pattern;
    result = std::bit_cast<std::int32_t>(pattern);
    return true;
  }

  // Decimal: at most 2147483647, or 2147483648 with "-"; a larger magnitude is refused, never
  // wrapped.
  constexpr std::uint64_t kLimit = 2147483648u;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > kLimit) magnitude = kLimit + 1;  // stays out of range, cannot overflow
  }
  if (magnitude > (negative ? kLimit : kLimit - 1)) return false;
  const auto value = static_cast<std::int64_t>(magnitude);
  result = static_cast<std::int32_t>(negative ? -value : value);
  return true;
}

std::int32_t TextToInt32(std::string_view text) {
  std::int32_t value = 0;
  if (ReadInt32(text, value)) return value;
  std::string message;
  SetNotAnIntegerMessage(message, text);
  throw EConvertError(std::move(message));
}

void SetNotAnIntegerMessage(std::string& message, std::string_view text) {
  constexpr std::string_view kTail = "' is not a valid integer value";
  message.clear();
  message.reserve(text.size() + 1 + kTail.size());
  message += '\'';
  message += text;
  message += kTail;
}

}  // namespace adc
