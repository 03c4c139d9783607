#include "decoder/NumberText.h"

#include <algorithm>
#include <cmath>

#include "decoder/DecimalDigits.h"

namespace adc {

namespace {

// "INF", "-INF" or "NAN" for a value that is not finite; empty otherwise.
std::string_view NonFiniteText(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  return {};
}

// A number text built in a TNumberTextBuffer: in its Short array while the text fits, and once
// a piece does not fit, the whole text so far and everything after it in its Long string.
class TextWriter {
 public:
  explicit TextWriter(TNumberTextBuffer& buffer) : buffer_(buffer) {}

  void Append(char c) {
    if (!long_ && length_ < TNumberTextBuffer::kShortCapacity) {
      buffer_.Short[length_++] = c;
    } else {
      AppendLong(std::string_view(&c, 1));
    }
  }
  void Append(std::string_view text) {
    if (!long_ && text.size() <= TNumberTextBuffer::kShortCapacity - length_) {
      for (const char c : text) buffer_.Short[length_++] = c;  // short texts: cheaper than memcpy
    } else {
      AppendLong(text);
    }
  }
  void AppendZeros(int count) {
    for (; count > 0; --count) Append('0');
  }
  void AppendNumber(int value) {  // value >= 0
    char reversed[12];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (count > 0) Append(reversed[--count]);
  }
  std::string_view Text() const {
    if (long_) return buffer_.Long;
    return {buffer_.Short.data(), length_};
  }

 private:
  void AppendLong(std::string_view text) {
    if (!long_) {
      long_ = true;
      buffer_.Long.assign(buffer_.Short.data(), length_);
    }
    buffer_.Long += text;
  }

  TNumberTextBuffer& buffer_;
  std::size_t length_ = 0;
  bool long_ = false;
};

void WriteGeneral(TextWriter& text, double value, std::string_view decimalChar) {
  if (const std::string_view special = NonFiniteText(value); !special.empty()) {
    text.Append(special);
    return;
  }
  constexpr int kSignificantDigits = 15;
  // The layout is fixed while the rounded value has at most 15 integer digits and, below 1, at
  // most three zeros after the decimal point (1e-4 <= |rounded| < 1e15); else scientific.
  constexpr int kLargestFixedExponent = 15;
  constexpr int kSmallestFixedExponent = -3;
  const TDecimalDigits d = MakeDecimalDigits(value, kSignificantDigits, NoDecimalLimit);
  if (d.Length == 0) {  // zero of either sign
    text.Append('0');
    return;
  }

  if (d.Negative) text.Append('-');
  const std::string_view digits = d.Digits();

  if (d.Exponent > kLargestFixedExponent || d.Exponent < kSmallestFixedExponent) {
    // One digit, the rest after the separator (none when there is no rest), and the power of
    // ten without a plus sign or leading zeros: "1E15", "1.2345E-5".
    text.Append(digits[0]);
    if (digits.size() > 1) {
      text.Append(decimalChar);
      text.Append(digits.substr(1));
    }
    text.Append('E');
    const int power = d.Exponent - 1;
    if (power < 0) text.Append('-');
    text.AppendNumber(power < 0 ? -power : power);
  } else if (d.Exponent >= 1) {
    // An integer part of Exponent digits, padded with zeros where the digits end before it;
    // the separator only when digits are left for the fraction.
    const auto integerDigits = static_cast<std::size_t>(d.Exponent);
    if (digits.size() <= integerDigits) {
      text.Append(digits);
      text.AppendZeros(d.Exponent - d.Length);
    } else {
      text.Append(digits.substr(0, integerDigits));
      text.Append(decimalChar);
      text.Append(digits.substr(integerDigits));
    }
  } else {
    // Below 1: "0", the separator, -Exponent zeros, then the digits.
    text.Append('0');
    text.Append(decimalChar);
    text.AppendZeros(-d.Exponent);
    text.Append(digits);
  }
}

// The tail as written: quoted text (in ' or ") is copied without its quotes; a quote that is
// never closed runs to the end.
void AppendTail(TextWriter& text, std::string_view tail) {
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = tail.find(c, i + 1);
      const std::size_t end = close == std::string_view::npos ? tail.size() : close;
      text.Append(tail.substr(i + 1, end - i - 1));
      i = end;
    } else {
      text.Append(c);
    }
  }
}

void WritePattern(TextWriter& text, const TNumberPattern& shape, double value,
                  std::string_view decimalChar) {
  if (const std::string_view special = NonFiniteText(value); !special.empty()) {
    text.Append(special);
    return;
  }
  // Every digit up to 18 significant ones, cut at the pattern's decimal places.
  constexpr int kMaxDigits = 18;
  const TDecimalDigits d = MakeDecimalDigits(value, kMaxDigits, shape.DecimalPlaces);
  // Values of 1e18 or more have integer digits beyond those computed: the general text.
  if (d.Exponent > kMaxDigits) {
    WriteGeneral(text, value, decimalChar);
    return;
  }

  // A value rounded to zero has no digits and no sign.
  if (d.Negative) text.Append('-');

  // The integer part: at least as many digits as there are integer places, zeros in front.
  const std::string_view digits = d.Digits();
  const int integerDigits = d.Exponent > 0 ? d.Exponent : 0;
  text.AppendZeros(shape.IntegerPlaces - integerDigits);
  const auto fromDigits = std::min(static_cast<std::size_t>(integerDigits), digits.size());
  text.Append(digits.substr(0, fromDigits));
  text.AppendZeros(integerDigits - static_cast<int>(fromDigits));

  // The separator and exactly DecimalPlaces decimals: zeros before the digits of a value below
  // 0.1, zeros after the digits where they end early.
  if (shape.DecimalPlaces > 0) {
    text.Append(decimalChar);
    int written = 0;
    if (d.Exponent < 0) {
      const int zeros = std::min(-d.Exponent, shape.DecimalPlaces);
      text.AppendZeros(zeros);
      written = zeros;
    }
    const std::string_view rest = digits.substr(fromDigits);
    const auto fromRest =
        std::min(rest.size(), static_cast<std::size_t>(shape.DecimalPlaces - written));
    text.Append(rest.substr(0, fromRest));
    written += static_cast<int>(fromRest);
    text.AppendZeros(shape.DecimalPlaces - written);
  }

  AppendTail(text, shape.Tail);
}

}  // namespace

std::string_view WriteGeneralNumberText(TNumberTextBuffer& buffer, double value,
                                        std::string_view decimalChar) {
  TextWriter text(buffer);
  WriteGeneral(text, value, decimalChar);
  return text.Text();
}

std::string_view WritePatternNumberText(TNumberTextBuffer& buffer, const TNumberPattern& pattern,
                                        double value, std::string_view decimalChar) {
  TextWriter text(buffer);
  WritePattern(text, pattern, value, decimalChar);
  return text.Text();
}

std::string GeneralNumberText(double value, std::string_view decimalChar) {
  TNumberTextBuffer buffer;
  return std::string(WriteGeneralNumberText(buffer, value, decimalChar));
}

std::string PatternNumberText(std::string_view pattern, double value,
                              std::string_view decimalChar) {
  return PatternNumberText(ParseNumberPattern(pattern), value, decimalChar);
}

std::string PatternNumberText(const TNumberPattern& pattern, double value,
                              std::string_view decimalChar) {
  TNumberTextBuffer buffer;
  return std::string(WritePatternNumberText(buffer, pattern, value, decimalChar));
}

}  // namespace adc
