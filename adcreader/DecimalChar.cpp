/*
 * One function-local string holds the separator; loading and setting overwrite it in place, so a
 * reference from DecimalChar shows later changes.
 */
#include "adcreader/DecimalChar.h"

#include <utility>

#include "decoder/LocaleDecimal.h"

namespace {

std::string& CurrentDecimalChar() {
  static std::string separator = ".";
  return separator;
}

}  // namespace

const std::string& DecimalChar() {
  return CurrentDecimalChar();
}

void LoadDecimalChar() {
  CurrentDecimalChar() = adc::DecimalSymbolOfLocale("");
}

void SetDecimalChar(std::string separator) {
  CurrentDecimalChar() = std::move(separator);
}
