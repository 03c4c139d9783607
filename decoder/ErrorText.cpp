/*
 * Punctuates error messages for display.
 */
#include "decoder/ErrorText.h"

namespace adc {

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // Unsigned, because bytes from 0x80 can be negative as plain char.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > 0x2Eu) text += '.';
  return text;
}

}  // namespace adc
