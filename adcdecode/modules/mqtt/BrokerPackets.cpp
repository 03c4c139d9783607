#include "adcdecode/modules/mqtt/BrokerPackets.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace adc::mqtt {

namespace {

// An MQTT variable byte integer of at most four bytes at `at`, moving `at` past it; none when
// the bytes end first or it has more than four.
std::optional<std::size_t> ReadVarint(std::string_view bytes, std::size_t& at) {
  std::size_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= bytes.size()) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(bytes[at++]);
    value |= static_cast<std::size_t>(byte & 0x7Fu) << (7 * i);
    if ((byte & 0x80u) == 0) return value;
  }
  return std::nullopt;
}

// The size of a property's value after its id, by the type MQTT 5 gives the id; 0 for an id it
// does not define. Strings and binary data are given by their length field (kCounted), a
// string pair by two (kPair), a variable byte integer by its own bytes (kVarint).
constexpr int kCounted = -1, kPair = -2, kVarint = -3;
int PropertyValueSize(std::size_t id) {
  switch (id) {
    case 0x01:
    case 0x17:
    case 0x19:
    case 0x24:
    case 0x25:
    case 0x28:
    case 0x29:
    case 0x2A:
      return 1;
    case 0x13:
    case 0x21:
    case 0x22:
    case 0x23:
      return 2;
    case 0x02:
    case 0x11:
    case 0x18:
    case 0x27:
      return 4;
    case 0x0B:
      return kVarint;
    case 0x03:
    case 0x08:
    case 0x09:
    case 0x12:
    case 0x15:
    case 0x16:
    case 0x1A:
    case 0x1C:
    case 0x1F:
      return kCounted;
    case 0x26:
      return kPair;
    default:
      return 0;
  }
}

std::string HexText(std::size_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%02zX", value);
  return text;
}

// Whether a two-byte length and that many bytes stand at `at`; moves past them.
bool SkipCounted(std::string_view bytes, std::size_t& at) {
  if (bytes.size() - at < 2) return false;
  const std::size_t length =
      static_cast<std::uint8_t>(bytes[at]) * 256u + static_cast<std::uint8_t>(bytes[at + 1]);
  if (bytes.size() - at - 2 < length) return false;
  at += 2 + length;
  return true;
}

// What is wrong with the property block at `at` of `body`, or "".
std::string CheckProperties(std::string_view body, std::size_t at) {
  const std::optional<std::size_t> length = ReadVarint(body, at);
  if (!length || body.size() - at < *length) return "a property length beyond its end";
  const std::string_view block = body.substr(at, *length);
  for (std::size_t p = 0; p < block.size();) {
    const std::optional<std::size_t> id = ReadVarint(block, p);
    if (!id) return "a property id cut short";
    const int size = PropertyValueSize(*id);
    if (size == 0) return "an unknown property (" + HexText(*id) + ")";
    bool whole = true;
    if (size > 0) {
      whole = block.size() - p >= static_cast<std::size_t>(size);
      p += static_cast<std::size_t>(size);
    } else if (size == kVarint) {
      whole = ReadVarint(block, p).has_value();
    } else {
      whole = SkipCounted(block, p) && (size != kPair || SkipCounted(block, p));
    }
    if (!whole) return "property " + HexText(*id) + " cut short";
  }
  return {};
}

// Where the property block of a packet of type `kind` starts in its `body` under MQTT 5, or
// none when it has none (the body ends before it, or the type has no properties).
std::optional<std::size_t> PropertiesAt(unsigned kind, unsigned flags, std::string_view body) {
  std::size_t at = 0;
  switch (kind) {
    case 2:  // CONNACK: flags, reason code
      at = 2;
      break;
    case 4:
    case 5:
    case 6:
    case 7:  // PUBACK, PUBREC, PUBREL, PUBCOMP: packet id, reason code
      at = 3;
      break;
    case 9:
    case 11:  // SUBACK, UNSUBACK: packet id
      at = 2;
      break;
    case 14:
    case 15:  // DISCONNECT, AUTH: reason code
      at = 1;
      break;
    case 3:                                            // PUBLISH: topic, packet id at QoS 1 and 2
      if (!SkipCounted(body, at)) return body.size();  // cut short: no property length
      if (((flags >> 1) & 3u) != 0) at += 2;
      return at;
    default:
      return std::nullopt;
  }
  if (body.size() <= at) return std::nullopt;
  return at;
}

const char* PacketName(unsigned kind) {
  static const char* const kNames[16] = {
      "a packet of type 0", "a CONNECT",  "a CONNACK",      "a PUBLISH",
      "a PUBACK",           "a PUBREC",   "a PUBREL",       "a PUBCOMP",
      "a SUBSCRIBE",        "a SUBACK",   "an UNSUBSCRIBE", "an UNSUBACK",
      "a PINGREQ",          "a PINGRESP", "a DISCONNECT",   "an AUTH"};
  return kNames[kind & 15u];
}

}  // namespace

std::variant<std::size_t, std::string> FirstPacketSize(std::string_view bytes) {
  std::size_t at = 1;
  if (bytes.empty()) return std::size_t{0};
  const std::optional<std::size_t> remaining = ReadVarint(bytes, at);
  if (!remaining) {
    if (bytes.size() < 5) return std::size_t{0};
    return std::string("a remaining length of more than four bytes");
  }
  if (*remaining > kLargestBrokerPacket) {
    return "a packet of " + std::to_string(*remaining) + " bytes";
  }
  const std::size_t size = at + *remaining;
  return bytes.size() < size ? 0 : size;
}

std::string CheckBrokerPacket(std::string_view packet, bool mqtt5) {
  const auto header = static_cast<std::uint8_t>(packet[0]);
  const unsigned kind = header >> 4u;
  if (!mqtt5) return {};
  std::size_t at = 1;
  ReadVarint(packet, at);
  const std::string_view body = packet.substr(at);
  const std::optional<std::size_t> properties = PropertiesAt(kind, header & 15u, body);
  if (!properties) return {};
  const std::string problem = CheckProperties(body, *properties);
  if (problem.empty()) return {};
  return std::string(PacketName(kind)) + " with " + problem;
}

std::optional<TBrokerDisconnect> ReadDisconnect(std::string_view packet, bool mqtt5) {
  constexpr std::size_t kServerReference = 0x1C, kReasonString = 0x1F;
  if (!mqtt5 || packet.empty() || static_cast<std::uint8_t>(packet[0]) >> 4u != 14) {
    return std::nullopt;
  }
  std::size_t at = 1;
  ReadVarint(packet, at);
  const std::string_view body = packet.substr(at);
  TBrokerDisconnect disconnect;
  if (body.empty()) return disconnect;
  disconnect.Reason = static_cast<std::uint8_t>(body[0]);
  std::size_t p = 1;
  const std::optional<std::size_t> length = ReadVarint(body, p);
  if (!length || body.size() - p < *length) return disconnect;
  const std::string_view block = body.substr(p, *length);
  for (std::size_t q = 0; q < block.size();) {
    const std::optional<std::size_t> id = ReadVarint(block, q);
    if (!id) break;
    const int size = PropertyValueSize(*id);
    const std::size_t start = q;
    if (size > 0) {
      q += static_cast<std::size_t>(size);
    } else if (size == kVarint) {
      if (!ReadVarint(block, q)) break;
    } else if (!SkipCounted(block, q) || (size == kPair && !SkipCounted(block, q))) {
      break;
    }
    if (q > block.size()) break;
    if (*id != kServerReference && *id != kReasonString) continue;
    // A string: its two-byte length, then its bytes, up to q.
    std::string& text =
        *id == kServerReference ? disconnect.ServerReference : disconnect.ReasonString;
    text = std::string(block.substr(start + 2, q - start - 2));
  }
  return disconnect;
}

}  // namespace adc::mqtt
