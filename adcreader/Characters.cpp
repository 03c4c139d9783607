/*
 * Both functions step through the text one whole character at a time from their own end, so the
 * work is bounded by count however long the text is.
 */
#include "adcreader/Characters.h"

#include <cassert>

namespace {

// Whether the units at `first` and `first + 1` are a surrogate pair: one character.
bool IsSurrogatePair(const QString& text, qsizetype first) {
  return first >= 0 && first + 1 < text.size() && text.at(first).isHighSurrogate() &&
         text.at(first + 1).isLowSurrogate();
}

}  // namespace

qsizetype EndOfFirstCharacters(const QString& text, qsizetype count) {
  assert(count >= 0);
  qsizetype at = 0;
  for (qsizetype n = 0; n < count && at < text.size(); ++n) {
    at += IsSurrogatePair(text, at) ? 2 : 1;
  }
  return at;
}

qsizetype StartOfLastCharacters(const QString& text, qsizetype count) {
  assert(count >= 0);
  qsizetype at = text.size();
  for (qsizetype n = 0; n < count && at > 0; ++n) {
    // At index 1 the pair test gets -1, which its range check refuses, so a single unit is taken.
    at -= IsSurrogatePair(text, at - 2) ? 2 : 1;
  }
  return at;
}
