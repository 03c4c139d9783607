#include "decoder/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
class CheckedWriter {
 public:
  explicit CheckedWriter(TNumberTextBuffer& buffer) : buffer_(buffer) {}

  void Append(char c) {
    if (!long_ && length_ < TNumberTextBuffer::kShortCapacity) {
      buffer_.Short[length_++] = c;
    } else {
      AppendLong(std::string_view(&c, 1));
    }
  }
  void Append(std::string_view text) {
    if (!long_ && text.size() <= TNumberTextBuffer::kShortCapacity - length_) {
      for (const char c : text) buffer_.Short[length_++] = c;
    } else {
      AppendLong(text);
    }
  }
  void AppendDigits(std::string_view digits) { Append(digits); }
  void AppendZeros(int count) {
    for (; count > 0; --count) Append('0');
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

// A number text written into a TNumberTextBuffer's Short array without a check on each piece,
// for texts whose length, plus the read-ahead of a digit copy, is known to fit (FitsShort).
// Digits are copied TDecimalDigits::kReadAhead bytes at a time; the bytes past a piece are
// overwritten by the next piece or lie beyond the text.
class UncheckedWriter {
 public:
  explicit UncheckedWriter(TNumberTextBuffer& buffer) : begin_(buffer.Short.data()), end_(begin_) {}

  void Append(char c) { *end_++ = c; }
  void Append(std::string_view text) {
    for (const char c : text) *end_++ = c;  // separators and tails: a few bytes
  }
  // digits points into a TDecimalDigits, which may be read kReadAhead bytes on.
  void AppendDigits(std::string_view digits) {
    std::memcpy(end_, digits.data(), TDecimalDigits::kReadAhead);
    end_ += digits.size();
  }
  // Up to kReadAhead zeros in one fixed-size store (the bytes past them are overwritten or lie
  // beyond the text, as after a digit copy); more one at a time.
  void AppendZeros(int count) {
    if (count <= 0) return;
    if (static_cast<std::size_t>(count) <= TDecimalDigits::kReadAhead) {
      std::memset(end_, '0', TDecimalDigits::kReadAhead);
      end_ += count;
      return;
    }
    for (; count > 0; --count) *end_++ = '0';
  }
  std::string_view Text() const { return {begin_, static_cast<std::size_t>(end_ - begin_)}; }

 private:
  char* begin_;
  char* end_;
};

// Whether a text of at most `length` bytes fits a Short array with the read-ahead of a digit
// copy after it.
constexpr bool FitsShort(std::size_t length) {
  return length + TDecimalDigits::kReadAhead <= TNumberTextBuffer::kShortCapacity;
}

// The longest general text, the separator aside: "-" and one digit, the separator, 14 digits,
// "E-" and a power of at most 4 digits ("-4.94065645841247E-324"), or below 1 "-0", the
// separator, 3 zeros and 15 digits.
constexpr std::size_t kMaxGeneralLength = 22;

template <class Writer>
void AppendNumber(Writer& text, int value) {  // value >= 0
  char reversed[12];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count > 0) text.Append(reversed[--count]);
}

template <class Writer>
void WriteGeneral(Writer& text, double value, std::string_view decimalChar) {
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
      text.AppendDigits(digits.substr(1));
    }
    text.Append('E');
    const int power = d.Exponent - 1;
    if (power < 0) text.Append('-');
    AppendNumber(text, power < 0 ? -power : power);
  } else if (d.Exponent >= 1) {
    // An integer part of Exponent digits, padded with zeros where the digits end before it;
    // the separator only when digits are left for the fraction.
    const auto integerDigits = static_cast<std::size_t>(d.Exponent);
    if (digits.size() <= integerDigits) {
      text.AppendDigits(digits);
      text.AppendZeros(d.Exponent - d.Length);
    } else {
      text.AppendDigits(digits.substr(0, integerDigits));
      text.Append(decimalChar);
      text.AppendDigits(digits.substr(integerDigits));
    }
  } else {
    // Below 1: "0", the separator, -Exponent zeros, then the digits.
    text.Append('0');
    text.Append(decimalChar);
    text.AppendZeros(-d.Exponent);
    text.AppendDigits(digits);
  }
}

// The tail as written: quoted text (in ' or ") is copied without its quotes; a quote that is
// never closed runs to the end.
template <class Writer>
void AppendTail(Writer& text, std::string_view tail) {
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

template <class Writer>
void WritePattern(Writer& text, const TNumberPattern& shape, double value,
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
  text.AppendDigits(digits.substr(0, fromDigits));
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
    text.AppendDigits(rest.substr(0, fromRest));
    written += static_cast<int>(fromRest);
    text.AppendZeros(shape.DecimalPlaces - written);
  }

  AppendTail(text, shape.Tail);
}

}  // namespace

std::string_view WriteGeneralNumberText(TNumberTextBuffer& buffer, double value,
                                        std::string_view decimalChar) {
  if (FitsShort(kMaxGeneralLength + decimalChar.size())) {
    UncheckedWriter text(buffer);
    WriteGeneral(text, value, decimalChar);
    return text.Text();
  }
  CheckedWriter text(buffer);
  WriteGeneral(text, value, decimalChar);
  return text.Text();
}

std::string_view WritePatternNumberText(TNumberTextBuffer& buffer, const TNumberPattern& pattern,
                                        double value, std::string_view decimalChar) {
  // A sign, the integer places or the 18 integer digits of a value below 1e18, the separator,
  // the decimal places and the tail (its quotes are not written); or the general text.
  constexpr std::size_t kMaxIntegerDigits = 18;
  const std::size_t patternLength =
      1 + std::max(static_cast<std::size_t>(pattern.IntegerPlaces), kMaxIntegerDigits) +
      decimalChar.size() + static_cast<std::size_t>(pattern.DecimalPlaces) + pattern.Tail.size();
  if (FitsShort(std::max(patternLength, kMaxGeneralLength + decimalChar.size()))) {
    UncheckedWriter text(buffer);
    WritePattern(text, pattern, value, decimalChar);
    return text.Text();
  }
  CheckedWriter text(buffer);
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
