// IsMqttText against libmosquitto's own check of topic texts, which the broker applies too: a
// prefix that one takes and the other refuses would either be refused late, on the first
// publish, or be refused needlessly at the start.
#include <string>

#include <gtest/gtest.h>
#include <mosquitto.h>

#include "adcdecode/publish/MqttTopics.h"
#include "adcdecode/publish/MqttUrl.h"

namespace adc::cli {
namespace {

bool MosquittoTakes(const std::string& text) {
  return mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
}

std::string Utf8Of(char32_t code) {
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

TEST(IsMqttText, AgreesWithLibmosquittoOnEveryCodePoint) {
  int refused = 0;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    const std::string text = "lab/" + Utf8Of(code);
    ASSERT_EQ(IsMqttText(text), MosquittoTakes(text))
        << "U+" << std::hex << static_cast<unsigned long>(code);
    refused += !MosquittoTakes(text);
  }
  // Surrogates, controls and noncharacters: the comparison saw both answers.
  EXPECT_EQ(refused, 0x800 + 0x20 + 0x21 + 0x20 + 17 * 2);
}

TEST(IsMqttText, AgreesWithLibmosquittoOnEveryShortByteString) {
  // Every string of up to three bytes: overlong forms, cut sequences, stray continuation bytes
  // and lead bytes that start no sequence among them.
  std::string text;
  for (int length = 1; length <= 3; ++length) {
    const long count = 1L << (8 * length);
    for (long bytes = 0; bytes < count; ++bytes) {
      text.clear();
      for (int k = 0; k < length; ++k) text += static_cast<char>((bytes >> (8 * k)) & 0xFF);
      ASSERT_EQ(IsMqttText(text), MosquittoTakes(text)) << ::testing::PrintToString(text);
    }
  }
}

TEST(IsMqttText, AgreesWithLibmosquittoOnFourByteSequences) {
  // Lead bytes F0 to FF with every second byte and the edges of the continuation range after:
  // overlong four-byte forms (F0 80..8F), code points past U+10FFFF (F4 90.., F5..).
  const unsigned char tails[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0xBF, 0xC0, 0xFF};
  for (int lead = 0xF0; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      for (const unsigned char third : tails) {
        for (const unsigned char fourth : tails) {
          const std::string text{static_cast<char>(lead), static_cast<char>(second),
                                 static_cast<char>(third), static_cast<char>(fourth)};
          ASSERT_EQ(IsMqttText(text), MosquittoTakes(text)) << ::testing::PrintToString(text);
        }
      }
    }
  }
}

}  // namespace
}  // namespace adc::cli
