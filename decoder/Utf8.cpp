/*
 * Classes the lead byte, then checks the bytes after it; a failed check gives length 1, so a scan
 * moves on one byte and tries again there.
 */
#include "decoder/Utf8.h"

#include <cassert>

namespace adc {

namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0u) == 0x80u;
}

}  // namespace

std::size_t Utf8MultiByteLength(std::string_view text, std::size_t pos) {
  assert(pos < text.size());
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length;
  unsigned char low = 0x80u;  // allowed range of the second byte
  unsigned char high = 0xBFu;
  // 0xC0 and 0xC1 are left out: they could only encode values below 0x80, which one byte already
  // holds.
  if (lead >= 0xC2u && lead <= 0xDFu) {
    length = 2;
  } else if (lead >= 0xE0u && lead <= 0xEFu) {
    length = 3;
    if (lead == 0xE0u) low = 0xA0u;   // no overlong forms
    if (lead == 0xEDu) high = 0x9Fu;  // no surrogates
  } else if (lead >= 0xF0u && lead <= 0xF4u) {
    length = 4;
    if (lead == 0xF0u) low = 0x90u;   // no overlong forms
    if (lead == 0xF4u) high = 0x8Fu;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  // Must come before text[pos + 1] is read, which may lie past the end.
  if (text.size() - pos < length) return 1;
  const auto second = static_cast<unsigned char>(text[pos + 1]);
  if (second < low || second > high) return 1;
  for (std::size_t i = 2; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[pos + i]))) return 1;
  }
  return length;
}

bool IsOneUtf8Character(std::string_view text) {
  if (text.empty()) return false;
  const std::size_t length = Utf8CharLength(text, 0);
  // Length 1 is ambiguous: "A" and a stray 0x80 both give it, so the byte decides.
  return length == text.size() && (length > 1 || static_cast<unsigned char>(text[0]) < 0x80u);
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  // E2 82 41 counts 3: 41 is no continuation byte, so each byte stands alone.
  for (std::size_t pos = 0; pos < text.size(); pos += Utf8CharLength(text, pos)) ++count;
  return count;
}

}  // namespace adc
