// The topics adcdecode publishes to, and the text a topic may hold.
//
//   ChannelTopicLevel("1") -> "1"    ChannelTopicLevel("/") -> "%2F"
//   ChannelTopicLevel("")  -> "%"    ChannelTopicLevel("%") -> "%25"
//   ChannelTopic("lab/bench1", "1") -> "lab/bench1/1"    StatusTopic("lab") -> "lab/status"
#pragma once

#include <string>
#include <string_view>

namespace adc::cli {

// The topic level of a channel text. A level must be valid UTF-8 without '/', '+', '#' or NUL
// and should be non-empty, so every byte outside printable ASCII and each of "/+#%" becomes
// %XX (upper-case hex); the empty channel (a line with no channel character) becomes a lone
// "%", which no encoded text can be. Distinct channels get distinct levels.
std::string ChannelTopicLevel(std::string_view channel);

// Whether a topic may hold the text, as MQTT brokers and libmosquitto take it: UTF-8 in its
// shortest form, with no surrogate, no control character (U+0000 to U+001F, U+007F to U+009F)
// and no noncharacter (U+FDD0 to U+FDEF, and the last two code points of every plane).
//   "lab/é" -> true    "a\xff" -> false    "a\tb" -> false    "\xc0\xaf" (overlong) -> false
bool IsMqttText(std::string_view text);

// "PREFIX/LEVEL" for a channel, "PREFIX/status" for the announcement.
std::string ChannelTopic(const std::string& prefix, std::string_view channel);
std::string StatusTopic(const std::string& prefix);

}  // namespace adc::cli
