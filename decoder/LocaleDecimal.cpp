#include "decoder/LocaleDecimal.h"

#include <langinfo.h>
#include <locale.h>

#include "decoder/Utf8.h"

namespace adc {

namespace {

// The radix character of the named locale's LC_NUMERIC category, read through a private locale
// object so that the process's own locale stays as it is. Empty when the locale cannot be loaded.
// The object is made the calling thread's locale for the one nl_langinfo call (uselocale is per
// thread) rather than asked with nl_langinfo_l, which a statically linked glibc answers with the
// C locale's "." whatever locale it is given.
std::string RadixCharOfLocale(const char* localeName) {
  locale_t locale = newlocale(LC_NUMERIC_MASK, localeName, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return {};
  const locale_t previous = uselocale(locale);
  const char* radix = nl_langinfo(RADIXCHAR);
  std::string symbol = radix != nullptr ? radix : "";
  uselocale(previous);
  freelocale(locale);
  return symbol;
}

}  // namespace

std::string DecimalSymbolOfLocale(const char* localeName) {
  std::string symbol = RadixCharOfLocale(localeName);
  return IsOneUtf8Character(symbol) ? symbol : ".";
}

}  // namespace adc
