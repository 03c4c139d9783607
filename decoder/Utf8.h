// Splitting UTF-8 text into characters. A byte that starts no valid UTF-8 sequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a code point above
// U+10FFFF) counts as one character on its own, so every byte of a text belongs to exactly one
// character and no text is rejected.
#pragma once

#include <cassert>
#include <cstddef>
#include <string_view>

namespace adc {

// The length in bytes (1 to 4) of the character that starts at text[pos]; pos < text.size().
std::size_t Utf8MultiByteLength(std::string_view text, std::size_t pos);
inline std::size_t Utf8CharLength(std::string_view text, std::size_t pos) {
  assert(pos < text.size());
  return static_cast<unsigned char>(text[pos]) < 0x80u ? 1 : Utf8MultiByteLength(text, pos);
}

// Whether the text is exactly one valid UTF-8 character (a lone byte of 0x80 or more is not).
bool IsOneUtf8Character(std::string_view text);

// The number of characters of the text.
std::size_t Utf8Length(std::string_view text);

}  // namespace adc
