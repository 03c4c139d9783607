// The decimal separator of the window's answers: the decimal symbol of the user's locale, read
// at start-up and again whenever the toolkit announces a locale change, and handed to the
// decoder on each press of Button1.
#pragma once

#include <string>

// The current separator: one character (in UTF-8, so it may take several bytes); "." until
// LoadDecimalChar first runs. Read and written by the thread that runs the window only.
const std::string& DecimalChar();

// Sets the separator to adc::DecimalSymbolOfLocale("") (the user's locale, from LC_ALL,
// LC_NUMERIC, LANG), "." when that locale cannot be loaded or has no one-character symbol.
void LoadDecimalChar();

// Sets the separator as it stands, for tests that need a known one.
void SetDecimalChar(std::string separator);
