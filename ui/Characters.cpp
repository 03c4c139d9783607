/*
 * Finds the UTF-16 index where a text's first or last `count` characters end or begin, taking a
 * surrogate pair as one character.
 */
#include "ui/Characters.h"

#include <cassert>

qsizetype EndOfFirstCharacters(const QString& text, qsizetype count) {
  assert(count >= 0);
  qsizetype at = 0;
  for (qsizetype n = 0; n < count && at < text.size(); ++n) {
    // A high surrogate that ends the text counts alone, keeping `at` within the size.
    at += text.at(at).isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
  }
  return at;
}

qsizetype StartOfLastCharacters(const QString& text, qsizetype count) {
  assert(count >= 0);
  qsizetype at = text.size();
  for (qsizetype n = 0; n < count && at > 0; ++n) {
    at -= text.at(at - 1).isLowSurrogate() && at > 1 ? 2 : 1;
  }
  return at;
}
