// The text an error is shown with to the user.
#pragma once

#include <string>
#include <string_view>

namespace adc {

// The message followed by "." when its last character's code is above that of "." (0x2E),
// else the message unchanged. In UTF-8 a character of more than one byte ends in a byte of
// 0x80 or above, so any non-ASCII last character gets the full stop.
//   "Done." -> "Done."   "Stop!" -> "Stop!"   "Why?" -> "Why?."   "a" -> "a."   "" -> ""
//   "'abc' is not a valid integer value" -> "'abc' is not a valid integer value."
std::string ErrorBoxText(std::string_view message);

}  // namespace adc
