// The packets a broker sends, checked before the MQTT library reads them.
//
// libmosquitto 2.0 ends the process (a failed assertion) on some packets no broker should
// send, such as a property of id 0 in a CONNACK or a PUBACK; the connection's link
// (BrokerLink.h) passes the library only packets that CheckBrokerPacket() found well formed,
// and drops the connection as a protocol error otherwise.
//
// clang-format off
//   FirstPacketSize("\x40\x02\x00\x01\x20")      -> 4 (a PUBACK; the rest is the next packet)
//   FirstPacketSize("\x40\x02\x00")              -> 0 (not all there yet)
//   FirstPacketSize("\x40\xFF\xFF\xFF\xFF\x01") -> error: a remaining length of five bytes
//   CheckBrokerPacket("\x20\x03\x00\x00\x00", true)      -> "" (CONNACK, no properties)
//   CheckBrokerPacket("\x20\x04\x00\x00\x01\x00", true)  -> "a CONNACK with an unknown property (0x00)"
//   CheckBrokerPacket("\x20\x04\x00\x00\x01\x00", false) -> "" (3.1.1 has no properties)
//   ReadDisconnect("\xE0\x02\x8B\x00", true)  -> reason 0x8B (Server shutting down)
//   ReadDisconnect("\xE0\x00", true)          -> reason 0 (the short form)
//   ReadDisconnect("\x40\x02\x00\x01", true)  -> none: not a DISCONNECT
// clang-format on
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace adc::mqtt {

// The largest packet taken from a broker. A publisher subscribes to nothing, so a broker has
// no reason to send more than a few bytes at a time; a larger one is a protocol error.
inline constexpr std::size_t kLargestBrokerPacket = 1 << 20;

// The size of the packet at the start of `bytes` with its fixed header, 0 while it is not
// all there, or what is wrong with its header.
std::variant<std::size_t, std::string> FirstPacketSize(std::string_view bytes);

// What is wrong with one whole packet from the broker (as FirstPacketSize() cut it), in the
// protocol of the session (`mqtt5`), or "" when it is well formed as far as the library reads
// it: its property blocks, where MQTT 5 has them.
std::string CheckBrokerPacket(std::string_view packet, bool mqtt5);

// A DISCONNECT of MQTT 5 from the broker: why it ends the session.
struct TBrokerDisconnect {
  int Reason = 0;               // its reason code; 0 (normal disconnection) where it has none
  std::string ServerReference;  // its Server Reference (another server to use), or ""
  std::string ReasonString;     // its Reason String, or ""
  bool operator==(const TBrokerDisconnect&) const = default;
};

// The DISCONNECT in one whole packet that CheckBrokerPacket() found well formed in MQTT 5, or
// none for any other packet (and in MQTT 3.1.1, where a broker sends none).
std::optional<TBrokerDisconnect> ReadDisconnect(std::string_view packet, bool mqtt5);

}  // namespace adc::mqtt
