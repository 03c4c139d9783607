#include "adcdecode/publish/MqttTopics.h"

#include <cstring>

namespace adc::cli {

bool IsMqttText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence's length and the least code point it may encode, so that no character has
    // two encodings.
    std::size_t length = 1;
    char32_t least = 0;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      least = 0x10000;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      least = 0x800;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      least = 0x80;
    } else if (lead >= 0x80) {
      return false;  // a continuation byte, or one that starts no sequence
    }
    // The lead byte's bits of the code point: 7 - length of them after a sequence's lead.
    char32_t code = length == 1 ? lead : lead & ((1u << (7 - length)) - 1u);
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // Control characters, and the code points Unicode keeps as noncharacters.
    if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) return false;
    if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFEu) == 0xFFFEu) return false;
    i += length;
  }
  return true;
}

std::string ChannelTopicLevel(std::string_view channel) {
  if (channel.empty()) return "%";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string level;
  for (const char c : channel) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte > 0x20 && byte < 0x7F && std::strchr("/+#%", c) == nullptr;
    if (plain) {
      level += c;
    } else {
      level += '%';
      level += kHex[byte >> 4];
      level += kHex[byte & 0xF];
    }
  }
  return level;
}

std::string ChannelTopic(const std::string& prefix, std::string_view channel) {
  return prefix + "/" + ChannelTopicLevel(channel);
}

std::string StatusTopic(const std::string& prefix) {
  return prefix + "/status";
}

}  // namespace adc::cli
