/*
 * Checks the line limit and words the messages about overlong lines and values; CutValue finds the
 * offsets from which AppendShownValueMessage builds the shortened text.
 */
#include "capture/LongLines.h"

#include <utility>

#include "capture/CommandLine.h"
#include "decoder/Utf8.h"

namespace adc::capture {

std::string ParseMaxLine(std::string_view value, std::size_t& maxLine) {
  const std::optional<unsigned long long> bytes = WholeNumber<unsigned long long>(value);
  // A refused value leaves maxLine as it was.
  if (!bytes || *bytes == 0 || *bytes > kMaxMaxLine) {
    return InvalidValue("line limit", value,
                        "a number of bytes, 1 to " + std::to_string(kMaxMaxLine));
  }
  maxLine = static_cast<std::size_t>(*bytes);
  return {};
}

std::string LineTooLongText(std::size_t maxLine, unsigned long long droppedInAll) {
  return "a line of more than " + std::to_string(maxLine) + " bytes dropped (" +
         std::to_string(droppedInAll) + " dropped in all)";
}

std::optional<TValueCut> CutValue(std::string_view message) {
  if (message.empty() || message.front() != '\'') return {};
  // The last quote, so that quotes inside the value do not end it; a lone quote gives 0 and
  // returns below, before close - 1 could wrap.
  const std::size_t close = message.rfind('\'');
  // No more bytes than characters to show: shown whole.
  if (close <= 1 + kShownValueCharacters) return {};
  const std::string_view value = message.substr(1, close - 1);
  std::size_t at = 0;
  for (std::size_t shown = 0; shown < kShownValueCharacters; ++shown) {
    if (at == value.size()) return {};
    at += Utf8CharLength(value, at);
  }
  if (at == value.size()) return {};
  // Offsets into the message, hence the 1 for the opening quote: 100 fives give 81, 100 and 101.
  return TValueCut{1 + at, value.size(), close};
}

std::string ShownValueMessage(std::string_view message) {
  struct TText {
    std::string Text;
    void Append(std::string_view piece) { Text += piece; }
    void AppendNumber(unsigned long long n) { Text += std::to_string(n); }
  } shown;
  AppendShownValueMessage(shown, message);
  // Without std::move the member would be copied.
  return std::move(shown.Text);
}

}  // namespace adc::capture
