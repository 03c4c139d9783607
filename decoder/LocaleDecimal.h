// The decimal separator of a locale, for callers that write numbers the way the user reads them.
#pragma once

#include <string>

namespace adc {

// The decimal symbol of the named locale's LC_NUMERIC category ("" = the user's locale, from
// LC_ALL, LC_NUMERIC, LANG in that order), read without changing the process's own locale.
// "." when the locale cannot be loaded or its symbol is empty or not exactly one character.
std::string DecimalSymbolOfLocale(const char* localeName);

}  // namespace adc
