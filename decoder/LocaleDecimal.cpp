#include "decoder/LocaleDecimal.h"

#include <langinfo.h>
#include <locale.h>

#include "decoder/Utf8.h"

namespace adc {

namespace {

// The radix character of the named locale's LC_NUMERIC category, read through a private locale
// object so that the process's own locale stays as it is. Empty when the locale cannot be loaded.
std::string RadixCharOfLocale(const char* localeName) {
  locale_t locale = newlocale(LC_NUMERIC_MASK, localeName, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return {};
  const char* radix = nl_langinfo_l(RADIXCHAR, locale);
  std::string symbol = radix != nullptr ? radix : "";
  freelocale(locale);
  return symbol;
}

}  // namespace

std::string DecimalSymbolOfLocale(const char* localeName) {
  std::string symbol = RadixCharOfLocale(localeName);
  return IsOneUtf8Character(symbol) ? symbol : ".";
}

}  // namespace adc
