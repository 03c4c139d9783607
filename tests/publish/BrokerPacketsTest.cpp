#include "adcdecode/modules/mqtt/BrokerPackets.h"

#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace adc::mqtt {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

TEST(FirstPacketSize, CutsTheStreamAtWholePackets) {
  struct TRow {
    const char* Name;
    std::string Bytes;
    std::size_t Size;  // 0: not all there yet
  };
  const TRow rows[] = {
      {"nothing yet", "", 0},
      {"a PUBACK, the next packet's first byte after it", Bytes({0x40, 2, 0, 1, 0x40}), 4},
      {"a PUBACK cut short", Bytes({0x40, 2, 0}), 0},
      {"a PINGRESP: no body", Bytes({0xD0, 0}), 2},
      {"a length of two bytes (200), its body not all there", Bytes({0x30, 0xC8, 0x01, 0}), 0},
      {"a length of two bytes, cut inside the length", Bytes({0x30, 0xC8}), 0},
  };
  for (const TRow& row : rows) {
    const auto size = FirstPacketSize(row.Bytes);
    ASSERT_TRUE(std::holds_alternative<std::size_t>(size)) << row.Name;
    EXPECT_EQ(std::get<std::size_t>(size), row.Size) << row.Name;
  }
  std::string publish = Bytes({0x30, 0xC8, 0x01});  // 200 bytes of body
  publish.append(200, 'x');
  EXPECT_EQ(std::get<std::size_t>(FirstPacketSize(publish + "more")), 203u);
}

TEST(FirstPacketSize, RefusesHeadersNoBrokerMaySend) {
  const std::string fiveByteLength = Bytes({0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  EXPECT_EQ(std::get<std::string>(FirstPacketSize(fiveByteLength)),
            "a remaining length of more than four bytes");
  // 2 MiB: more than any broker sends a client that subscribes to nothing.
  const std::string huge = Bytes({0x30, 0x80, 0x80, 0x80, 0x01});
  EXPECT_EQ(std::get<std::string>(FirstPacketSize(huge)), "a packet of 2097152 bytes");
}

TEST(CheckBrokerPacket, TakesWellFormedPacketsWithEveryKindOfProperty) {
  const std::string rows[] = {
      Bytes({0x20, 3, 0, 0, 0}),  // CONNACK without properties
      Bytes({0x20, 2, 0, 0}),     // CONNACK of 3.1.1's form
      // CONNACK as Mosquitto 2 sends it: topic alias maximum, receive maximum, and an
      // assigned client id (a string), a maximum QoS (a byte), a session expiry (four bytes)
      Bytes({0x20, 22, 0,   0,   19,  0x22, 0, 10,   0x21, 0, 20, 0x12,
             0,    3,  'a', 'b', 'c', 0x24, 1, 0x11, 0,    0, 0,  60}),
      // CONNACK with a user property (a string pair) and a reason string
      Bytes({0x20, 14, 0, 0x87, 11, 0x26, 0, 1, 'k', 0, 1, 'v', 0x1F, 0, 1, 'r'}),
      Bytes({0x40, 2, 0, 1}),                           // PUBACK of 3.1.1's form
      Bytes({0x40, 3, 0, 1, 0x10}),                     // PUBACK with a reason code only
      Bytes({0x50, 8, 0, 1, 0, 4, 0x1F, 0, 1, 'x'}),    // PUBREC, reason string
      Bytes({0x70, 4, 0, 1, 0, 0}),                     // PUBCOMP with an empty property block
      Bytes({0xE0, 0}),                                 // DISCONNECT without a reason
      Bytes({0xE0, 1, 0x8E}),                           // DISCONNECT with a reason code only
      Bytes({0xE0, 7, 0x9C, 5, 0x1C, 0, 2, 'h', '2'}),  // with a server reference
      // PUBLISH at QoS 1: topic "t", packet id, a subscription identifier (a varint of two
      // bytes) and correlation data (binary)
      Bytes({0x32, 12, 0, 1, 't', 0, 5, 6, 0x0B, 0x80, 0x01, 0x09, 0, 0}),
      Bytes({0xD0, 0}),  // PINGRESP
  };
  for (const std::string& packet : rows) {
    EXPECT_EQ(CheckBrokerPacket(packet, true), "") << testing::PrintToString(packet);
  }
}

TEST(CheckBrokerPacket, RefusesPropertiesTheLibraryCannotRead) {
  struct TRow {
    const char* Name;
    std::string Packet;
    std::string Problem;
  };
  const TRow rows[] = {
      {"CONNACK, property id 0", Bytes({0x20, 4, 0, 0, 1, 0}),
       "a CONNACK with an unknown property (0x00)"},
      {"PUBACK, property id 0", Bytes({0x40, 5, 0, 1, 0, 1, 0}),
       "a PUBACK with an unknown property (0x00)"},
      {"PUBREL, an id MQTT 5 leaves out (0x04)", Bytes({0x62, 6, 0, 1, 0, 2, 0x04, 0}),
       "a PUBREL with an unknown property (0x04)"},
      {"DISCONNECT, an id of two bytes (128)", Bytes({0xE0, 4, 0, 2, 0x80, 0x01}),
       "a DISCONNECT with an unknown property (0x80)"},
      {"AUTH, an id that never ends", Bytes({0xF0, 3, 0, 1, 0x80}),
       "an AUTH with a property id cut short"},
      {"SUBACK, a block longer than the packet", Bytes({0x90, 4, 0, 1, 9, 0x1F}),
       "a SUBACK with a property length beyond its end"},
      {"CONNACK, a string longer than its block", Bytes({0x20, 7, 0, 0, 4, 0x1F, 0, 9, 'x'}),
       "a CONNACK with property 0x1F cut short"},
      {"CONNACK, a four-byte value of two", Bytes({0x20, 5, 0, 0, 3, 0x11, 0, 0}),
       "a CONNACK with property 0x11 cut short"},
      {"CONNACK, a string pair without its value", Bytes({0x20, 8, 0, 0, 5, 0x26, 0, 1, 'k', 0}),
       "a CONNACK with property 0x26 cut short"},
      {"PUBLISH, a topic longer than the packet", Bytes({0x30, 3, 0, 9, 't'}),
       "a PUBLISH with a property length beyond its end"},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(CheckBrokerPacket(row.Packet, true), row.Problem) << row.Name;
    // MQTT 3.1.1 has no properties: the library reads none of these bytes as one.
    EXPECT_EQ(CheckBrokerPacket(row.Packet, false), "") << row.Name;
  }
}

TEST(ReadDisconnect, GivesTheBrokersReasonAndWhereToGo) {
  struct TRow {
    const char* Name;
    std::string Packet;
    TBrokerDisconnect Expected;
  };
  const TRow rows[] = {
      {"the short form: a normal disconnection", Bytes({0xE0, 0}), {}},
      {"a reason code alone", Bytes({0xE0, 1, 0x8B}), {0x8B, "", ""}},
      {"a reason code, no properties", Bytes({0xE0, 2, 0x97, 0}), {0x97, "", ""}},
      {"a Server Reference",
       Bytes({0xE0, 9, 0x9C, 7, 0x1C, 0, 4, 'h', 'o', 's', 't'}),
       {0x9C, "host", ""}},
      {"a Reason String after a Session Expiry Interval and a User Property",
       Bytes({0xE0, 20,  0x8D, 18, 0x11, 0,    0, 0, 5,   0x26, 0,
              1,    'k', 0,    1,  'v',  0x1F, 0, 3, 'l', 'a',  't'}),
       {0x8D, "", "lat"}},
      {"both strings",
       Bytes({0xE0, 11, 0x9D, 9, 0x1F, 0, 1, 'x', 0x1C, 0, 2, 'h', '2'}),
       {0x9D, "h2", "x"}},
  };
  for (const TRow& row : rows) {
    ASSERT_EQ(CheckBrokerPacket(row.Packet, true), "") << row.Name;
    const std::optional<TBrokerDisconnect> read = ReadDisconnect(row.Packet, true);
    ASSERT_TRUE(read.has_value()) << row.Name;
    EXPECT_EQ(*read, row.Expected) << row.Name;
  }
}

TEST(ReadDisconnect, FindsNoneInOtherPacketsNorInMqtt311) {
  EXPECT_FALSE(ReadDisconnect(Bytes({0x40, 2, 0, 1}), true));        // a PUBACK
  EXPECT_FALSE(ReadDisconnect(Bytes({0x20, 3, 0, 0x8B, 0}), true));  // a CONNACK
  EXPECT_FALSE(ReadDisconnect(Bytes({0xE0, 0}), false));             // no DISCONNECT in 3.1.1
  // A property at the very end of the block, one byte: no string to read past it.
  EXPECT_EQ(ReadDisconnect(Bytes({0xE0, 4, 0x80, 2, 0x01, 1}), true),
            (TBrokerDisconnect{0x80, "", ""}));
}

}  // namespace
}  // namespace adc::mqtt
