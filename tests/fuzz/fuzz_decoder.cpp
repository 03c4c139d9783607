// libFuzzer target over DecodeReading and TextToInt32 that checks invariants, not only crashes.
//
// Input layout: byte 0 picks the mode (byte % 5) and the shape ((byte / 5) % 8). Shapes 0-3 put
// a prefix before the rest of the input (none, "#", "#ADC", "#ADC,1,") and decode that line, so
// that lines passing both checks and value fields that read as integers are reached without a
// seed corpus; TextToInt32 reads the rest as it stands. Shapes 4-7 make the rest into a number
// text near a range edge of the integer reading (EdgeNumberText) and use it as the value field
// of "#ADC,1," and as the text for TextToInt32.
//
// Checked for every input:
//  - DecodeReading throws nothing, for any line and mode.
//  - The result agrees with an independent split of the line into characters (a UTF-8 reader of
//    its own here): " Not #" / " Not ADC" refusals exactly, TypeText "" or "ADC", ChannelText the
//    6th character unless it is "," (so at most one character), the value field from the 8th.
//  - cmRaw: the answer is the value field, a suffix of the line, and there is no error message.
//  - Converting modes: an error message exactly when the value field does not read as an integer
//    (an independent reference reader below), and then AnswerText is empty and the message is
//    "'<value field>' is not a valid integer value"; otherwise the answer is a well-formed number
//    text that reads back (strtod) to the stage value within 1e-14 relative (5e-4 absolute for
//    the three-decimal temperature).
//  - DecodeReadingInto, through one buffer reused for every input, gives DecodeReading's texts
//    byte for byte, and a value exactly for the converted answers: the stage value.
//  - TextToInt32 of the whole line agrees with the reference reader on acceptance and value, and
//    its message quotes the whole text; ReadInt32 accepts and reads the same.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "decoder/Conversion.h"
#include "decoder/Exceptions.h"
#include "decoder/IntegerText.h"
#include "decoder/Reading.h"
#include "decoder/Utf8.h"

namespace {

using namespace std::string_literals;

[[noreturn]] void Fail(const char* what, std::string_view line, int mode, std::string_view got) {
  std::fprintf(stderr, "INVARIANT BROKEN: %s\n  mode %d, line (%zu bytes) [%.*s]\n  got [%.*s]\n",
               what, mode, line.size(), static_cast<int>(line.size()), line.data(),
               static_cast<int>(got.size()), got.data());
  std::abort();
}

void Check(bool ok, const char* what, std::string_view line, int mode, std::string_view got) {
  if (!ok) Fail(what, line, mode, got);
}

// ---------------------------------------------------------------------------------------------
// Reference: characters of UTF-8 text. A well-formed sequence (shortest form, no surrogate, at
// most U+10FFFF) is one character; any other byte is a character on its own.

std::size_t ReferenceCharLength(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) length = 2;
  if ((lead & 0xF0) == 0xE0) length = 3;
  if ((lead & 0xF8) == 0xF0) length = 4;
  if (length == 0 || pos + length > text.size()) return 1;
  std::uint32_t codePoint = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 1;
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  constexpr std::uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kShortest[length] || codePoint > 0x10FFFF) return 1;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 1;
  return length;
}

// The byte offset of character `index` (from 0), or the text's size when there are fewer.
std::size_t ReferenceOffset(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  while (index-- > 0 && pos < text.size()) pos += ReferenceCharLength(text, pos);
  return pos;
}

// ---------------------------------------------------------------------------------------------
// Reference: the integer reading, in 64-bit arithmetic. Leading spaces, one optional sign, "$",
// "x", "X", "0x" or "0X" for hexadecimal; then only digits, at least one. Decimal: magnitude at
// most 2^31 - 1, or 2^31 after "-". Hexadecimal: at most 8 significant digits, the 32-bit
// pattern as two's complement, "-" negating modulo 2^32.

int DigitValue(char c, int base) {
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

std::optional<std::int32_t> ReferenceInt32(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with("$") || text.starts_with("x") || text.starts_with("X")) {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t magnitude = 0;
  int significant = 0;
  for (const char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    if (significant > 0 || digit > 0) ++significant;
    // Ten decimal digits can still be in range, eleven cannot; hexadecimal allows eight.
    if (significant > (base == 16 ? 8 : 10)) return std::nullopt;
    magnitude = magnitude * base + digit;
  }
  constexpr std::int64_t kTwoTo31 = std::int64_t{1} << 31;
  constexpr std::int64_t kTwoTo32 = std::int64_t{1} << 32;
  if (base == 10) {
    if (magnitude > (negative ? kTwoTo31 : kTwoTo31 - 1)) return std::nullopt;
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  }
  std::int64_t value = magnitude >= kTwoTo31 ? magnitude - kTwoTo32 : magnitude;
  if (negative) value = value == -kTwoTo31 ? value : -value;  // -(-2^31) wraps to itself
  return static_cast<std::int32_t>(value);
}

std::string NotAnIntegerMessage(std::string_view text) {
  return "'"s.append(text).append("' is not a valid integer value");
}

// ---------------------------------------------------------------------------------------------
// Shapes of the number texts (separator "."), checked before they are read back.

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// -?D(.F)?(E-?X)? with no trailing zero in F, at most 15 significant digits, no "+", no
// exponent with leading zeros, and the layout rule: scientific exactly when the exponent is at
// least 15 or below -4.
bool IsGeneralText(std::string_view text) {
  if (text == "0") return true;
  if (text.starts_with("-")) text.remove_prefix(1);
  std::string_view power;  // the exponent after "E", sign included
  if (const std::size_t e = text.find('E'); e != std::string_view::npos) {
    power = text.substr(e + 1);
    text = text.substr(0, e);
    const std::string_view magnitude = power.starts_with("-") ? power.substr(1) : power;
    if (!AllDigits(magnitude) || (magnitude.size() > 1 && magnitude[0] == '0')) return false;
  }
  std::string_view integer = text;
  std::string_view fraction;
  if (const std::size_t dot = text.find('.'); dot != std::string_view::npos) {
    integer = text.substr(0, dot);
    fraction = text.substr(dot + 1);
    if (!AllDigits(fraction) || fraction.back() == '0') return false;
  }
  if (!AllDigits(integer) || (integer.size() > 1 && integer[0] == '0')) return false;
  // At most 15 significant digits (an integer part may be padded with zeros).
  const std::string digits = std::string(integer).append(fraction);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos || digits.find_last_not_of('0') - first >= 15) return false;
  if (!power.empty()) {
    const int exponent = std::stoi(std::string(power));
    return integer.size() == 1 && integer != "0" && (exponent >= 15 || exponent <= -5);
  }
  // Fixed layout: below 10^15, and from 10^-4 up (at most three zeros after "0.").
  return integer.size() <= 15 && (integer != "0" || fraction.find_first_not_of('0') <= 3);
}

// -?I.DDD C with no leading zeros in I (a single "0" below 1) and no "-" before an all-zero
// number.
bool IsTemperatureText(std::string_view text) {
  if (!text.ends_with(" C")) return false;
  text.remove_suffix(2);
  const bool negative = text.starts_with("-");
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot != 4) return false;
  const std::string_view integer = text.substr(0, dot);
  if (!AllDigits(integer) || !AllDigits(text.substr(dot + 1))) return false;
  if (integer.size() > 1 && integer[0] == '0') return false;
  return !negative || text.find_first_not_of("0.") != std::string_view::npos;
}

// The stage value that the answer of a converting mode is made from.
double StageValue(std::int32_t n, adc::TConversionMode mode) {
  if (mode == adc::cmVolts1024) return adc::StageVolts1024(n);
  const double volts = adc::StageVolts1023(n);
  if (mode == adc::cmVolts1023) return volts;
  const double resistance = adc::StageResistance(volts);
  if (mode == adc::cmResistance) return resistance;
  return adc::StageTemperature(resistance);
}

void CheckConvertedAnswer(std::string_view line, int mode, std::int32_t n,
                          const std::string& answer) {
  const auto conversion = static_cast<adc::TConversionMode>(mode);
  const double stage = StageValue(n, conversion);
  Check(std::isfinite(stage), "a stage value is not finite", line, mode, answer);
  if (conversion == adc::cmVolts1024) {
    // n × 5 is exact in a double and so is the division by 1024.
    Check(stage == static_cast<double>(n) * 5 / 1024, "V1 is not exactly n × 5 / 1024", line, mode,
          answer);
  }
  const bool temperature = conversion == adc::cmTemperature;
  Check(temperature ? IsTemperatureText(answer) : IsGeneralText(answer),
        "the answer is not a well-formed number text", line, mode, answer);
  char* end = nullptr;
  const double parsed = std::strtod(answer.c_str(), &end);
  Check(*end == '\0' || (temperature && std::string_view(end) == " C"),
        "the answer does not read back as a number", line, mode, answer);
  // The difference of two nearby doubles is rounded by at most half an ulp of itself.
  const double error = std::fabs(parsed - stage);
  const double allowed =
      temperature ? 5e-4 * (1 + 1e-12) + std::fabs(stage) * 0x1p-50 : std::fabs(stage) * 1e-14;
  Check(error <= allowed, "the answer is too far from the stage value", line, mode, answer);
}

void CheckDecodeReading(std::string_view line, int mode) {
  adc::TReadingResult result;
  try {
    result = adc::DecodeReading(line, static_cast<adc::TConversionMode>(mode));
  } catch (const std::exception& error) {
    Fail("DecodeReading threw", line, mode, error.what());
  } catch (...) {
    Fail("DecodeReading threw something that is not a std::exception", line, mode, "");
  }
  const std::string& answer = result.AnswerText;
  static adc::TReadingBuffer buffer;
  const adc::TReadingView view =
      adc::DecodeReadingInto(line, static_cast<adc::TConversionMode>(mode), buffer);
  Check(view.TypeText == result.TypeText && view.ChannelText == result.ChannelText &&
            view.AnswerText == answer && view.ErrorMessage == result.ErrorMessage,
        "DecodeReadingInto and DecodeReading give other texts", line, mode, view.AnswerText);
  const bool converted =
      mode != adc::cmRaw && !result.TypeText.empty() && result.ErrorMessage.empty();
  Check(view.Value.has_value() == converted, "a value without a converted answer, or none with it",
        line, mode, answer);
  Check(result.TypeText.empty() || result.TypeText == "ADC", "TypeText is neither \"\" nor ADC",
        line, mode, result.TypeText);
  Check(adc::Utf8Length(result.ChannelText) <= 1, "ChannelText is longer than one character", line,
        mode, result.ChannelText);

  if (!line.starts_with("#")) {
    Check(result == adc::TReadingResult{"", "", " Not #", ""}, "no lead \"#\" but not Not #", line,
          mode, answer);
    return;
  }
  // "#" and "ADC" are single-byte characters: characters 2 to 4 are "ADC" exactly when the line
  // starts with these four bytes.
  if (!line.starts_with("#ADC")) {
    Check(result == adc::TReadingResult{"", "", " Not ADC", ""}, "wrong type but not Not ADC", line,
          mode, answer);
    return;
  }
  Check(result.TypeText == "ADC", "the line passed both checks but TypeText is not ADC", line, mode,
        result.TypeText);

  const std::size_t channelStart = ReferenceOffset(line, 5);
  std::string_view channel;
  if (channelStart < line.size() && line[channelStart] != ',') {
    channel = line.substr(channelStart, ReferenceCharLength(line, channelStart));
  }
  Check(result.ChannelText == channel, "ChannelText is not the 6th character", line, mode,
        result.ChannelText);
  const std::string_view valueField = line.substr(ReferenceOffset(line, 7));

  if (mode == adc::cmRaw) {
    Check(line.ends_with(answer), "raw answer is not a suffix of the line", line, mode, answer);
    Check(answer == valueField, "raw answer is not the value field", line, mode, answer);
    Check(result.ErrorMessage.empty(), "raw mode has an error message", line, mode,
          result.ErrorMessage);
    return;
  }
  Check(result.ErrorMessage.empty() != answer.empty(),
        "converting mode: error message and answer are not exactly one of them", line, mode,
        answer + "|" + result.ErrorMessage);
  const std::optional<std::int32_t> n = ReferenceInt32(valueField);
  if (!n) {
    Check(result.ErrorMessage == NotAnIntegerMessage(valueField),
          "value field rejected by the reference, but no or another message", line, mode,
          result.ErrorMessage);
    return;
  }
  Check(result.ErrorMessage.empty(), "value field accepted by the reference, but an error", line,
        mode, result.ErrorMessage);
  CheckConvertedAnswer(line, mode, *n, answer);
  Check(view.Value && *view.Value == StageValue(*n, static_cast<adc::TConversionMode>(mode)),
        "DecodeReadingInto's value is not the stage value", line, mode, answer);
}

void CheckTextToInt32(std::string_view text) {
  const std::optional<std::int32_t> expected = ReferenceInt32(text);
  Check(adc::ReadInt32(text) == expected, "ReadInt32 and the reference differ", text, -1, "");
  try {
    const std::int32_t value = adc::TextToInt32(text);
    Check(expected.has_value(), "TextToInt32 accepted what the reference rejects", text, -1,
          std::to_string(value));
    Check(value == *expected, "TextToInt32 and the reference read different values", text, -1,
          std::to_string(value) + " vs " + std::to_string(*expected));
  } catch (const adc::EConvertError& error) {
    Check(!expected.has_value(), "TextToInt32 rejected what the reference accepts", text, -1,
          error.Message());
    Check(error.Message() == NotAnIntegerMessage(text), "the message does not quote the text", text,
          -1, error.Message());
  }
}

constexpr std::string_view kPrefixes[] = {"", "#", "#ADC", "#ADC,1,"};

// A number text near a range edge of the integer reading, which random bytes rarely spell:
// byte 0 picks the edge (0; 2^31, the decimal limits; 2^32 = 16^8, the ninth hexadecimal digit;
// 10^10, the eleventh decimal digit) and the case of hexadecimal digits, byte 1 a signed offset
// of up to ±128, byte 2 the writing (sign, base prefix, leading zeros and spaces); the rest of
// the bytes is appended as it stands.
std::string EdgeNumberText(std::string_view bytes) {
  const auto byte = [&bytes](std::size_t k) {
    return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
  };
  constexpr std::int64_t kEdges[] = {0, std::int64_t{1} << 31, std::int64_t{1} << 32, 10000000000};
  const std::int64_t shifted =
      kEdges[byte(0) % 4] + static_cast<std::int64_t>(static_cast<std::int8_t>(byte(1)));
  const auto magnitude = static_cast<std::uint64_t>(shifted < 0 ? -shifted : shifted);
  const unsigned writing = byte(2);
  constexpr std::string_view kSigns[] = {"", "-", "+", "-"};
  constexpr std::string_view kBases[] = {"", "$", "x", "0X", "", "0x", "X", ""};
  const std::string_view base = kBases[(writing >> 2) % 8];
  char digits[24];
  const bool upper = (byte(0) & 4) != 0;
  std::snprintf(digits, sizeof digits,
                base.empty() ? "%llu"
                : upper      ? "%llX"
                             : "%llx",
                static_cast<unsigned long long>(magnitude));
  std::string text(writing >> 7, ' ');
  text.append(kSigns[writing % 4]).append(base).append((writing >> 5) % 4, '0').append(digits);
  return text.append(bytes.substr(std::min<std::size_t>(bytes.size(), 3)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 5;
  const unsigned shape = (data[0] / 5u) % 8u;  // 0-3: a prefix; 4-7: a number near an edge
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (shape < 4) {
    CheckDecodeReading(std::string(kPrefixes[shape]).append(rest), mode);
    CheckTextToInt32(rest);
    return 0;
  }
  const std::string text = EdgeNumberText(rest);
  CheckDecodeReading("#ADC,1," + text, mode);
  CheckTextToInt32(text);
  return 0;
}
