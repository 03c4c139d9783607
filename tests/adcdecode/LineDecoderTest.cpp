#include "adcdecode/engine/LineDecoder.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/Records.h"
#include "decoder/ErrorText.h"
#include "decoder/Reading.h"

namespace adc::cli {
namespace {

using namespace std::string_literals;

// The body of a line's record as capture makes it, decoded afresh.
std::string RecordBody(TOutputFormat format, const std::string& line, TConversionMode mode) {
  std::string body;
  capture::AppendRecordBody(body, format, capture::DecodeRecord(line, mode).Fields());
  return body;
}

// What the record of a line must be: made from DecodeReading at the time of the call.
void ExpectDecoderRecord(TLineDecoder& decoder, TConversionMode mode, TOutputFormat format,
                         const std::string& line) {
  const TReadingResult result = DecodeReading(line, mode);
  const TDecodedLine decoded = decoder.Decode(line);
  EXPECT_EQ(decoded.Record(), RecordBody(format, line, mode)) << "line \"" << line << "\"";
  EXPECT_EQ(decoded.Failed(), !result.ErrorMessage.empty());
  EXPECT_EQ(decoded.ErrorText(), adc::ErrorBoxText(result.ErrorMessage));
  // The fields the other outputs of a run write from.
  const capture::TDecodedRecord record = capture::DecodeRecord(line, mode);
  const capture::TRecordFields fields = record.Fields();
  EXPECT_EQ(decoded.Fields().Type, fields.Type);
  EXPECT_EQ(decoded.Fields().Channel, fields.Channel);
  EXPECT_EQ(decoded.Fields().Answer, fields.Answer);
  EXPECT_EQ(decoded.Fields().Error, fields.Error);
  EXPECT_EQ(decoded.Fields().Value, fields.Value);
  EXPECT_EQ(decoded.Fields().Unit, fields.Unit);
  EXPECT_EQ(decoded.Fields().Mode, mode);
}

class LineDecoderTest : public ::testing::Test {};

TEST_F(LineDecoderTest, RepeatedLinesGetTheDecodersRecordInEveryModeAndFormat) {
  const std::vector<std::string> lines = {"#ADC,1,0271",
                                          "#ADC,1,0271",
                                          "",
                                          "#ADC",
                                          "#ADC,1,abc",
                                          "#ADC,1,abc",
                                          "#ADC,1,0\0"s
                                          "1",
                                          "#ADC,2,0271",
                                          "x",
                                          "#ADC,1,0271",
                                          "#ADC,1," + std::string(40, '1'),
                                          "#ADC,1," + std::string(40, '1'),
                                          "#ADC,\",1,5"};
  for (const TConversionMode mode :
       {cmRaw, cmVolts1024, cmVolts1023, cmResistance, cmTemperature}) {
    for (const TOutputFormat format : {ofAnswer, ofCsv, ofTsv, ofJsonl, ofInflux}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", format " + std::to_string(format));
      TLineDecoder decoder(mode, format);
      for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& line : lines) ExpectDecoderRecord(decoder, mode, format, line);
      }
    }
  }
}

// Lines that differ in exactly one byte must never share an entry, whatever their length
// (each length is read in different overlapping pieces), up to and past the cached length.
TEST_F(LineDecoderTest, LinesDifferingInOneByteAreKeptApart) {
  const std::string base = "#ADC,1,0271234567890";
  for (const TOutputFormat format : {ofAnswer, ofCsv, ofTsv, ofJsonl, ofInflux}) {
    TLineDecoder decoder(cmRaw, format);
    for (std::size_t length = 0; length <= TLineDecoder::kMaxCachedLine + 2; ++length) {
      const std::string line = base.substr(0, length);
      ExpectDecoderRecord(decoder, cmRaw, format, line);
      for (std::size_t position = 0; position < length; ++position) {
        std::string changed = line;
        changed[position] = '9';
        ExpectDecoderRecord(decoder, cmRaw, format, changed);
        changed[position] = '\0';
        ExpectDecoderRecord(decoder, cmRaw, format, changed);
      }
      ExpectDecoderRecord(decoder, cmRaw, format, line);  // and the line itself again
    }
  }
}

// Each decoder writes the separator it was made with, also in the records it kept, while
// decoders with other separators decode the same lines.
TEST_F(LineDecoderTest, WritesItsOwnSeparator) {
  const std::vector<std::string> separators = {".", ",", "\xc2\xb7"};
  std::vector<TLineDecoder> decoders;
  decoders.reserve(separators.size());
  for (const std::string& separator : separators) {
    decoders.emplace_back(cmVolts1024, ofAnswer, separator);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < separators.size(); ++i) {
      EXPECT_EQ(decoders[i].Decode("#ADC,1,0271").Record(), "1" + separators[i] + "3232421875\n");
    }
  }
}

// Beyond the number of lines it keeps, new lines are decoded each time, and the kept ones
// stay right.
TEST_F(LineDecoderTest, StaysExactPastItsCapacity) {
  TLineDecoder decoder(cmTemperature, ofCsv);
  const auto lineOf = [](std::size_t i) {
    return "#ADC," + std::to_string(i % 10) + "," + std::to_string(i / 10);
  };
  const std::size_t count = TLineDecoder::kMaxEntries + 1000;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string line = lineOf(i);
    if (decoder.Decode(line).Record() != RecordBody(ofCsv, line, cmTemperature)) {
      FAIL() << "first pass, line " << line;
    }
  }
  for (std::size_t i = 0; i < count; i += 7) {
    ExpectDecoderRecord(decoder, cmTemperature, ofCsv, lineOf(i));
  }
}

// Copies share the lines they keep: copies decoding on several threads at once, each meeting
// the same new lines in another order, all get the record of each line, and a copy made
// afterwards finds them too.
TEST_F(LineDecoderTest, CopiesOnThreadsShareTheLinesTheyKeep) {
  const TLineDecoder original(cmTemperature, ofJsonl);
  std::vector<std::string> lines;
  lines.reserve(3001);
  for (int value = 0; value < 3000; ++value) {
    lines.push_back("#ADC," + std::to_string(value % 4) + "," + std::to_string(value));
  }
  lines.emplace_back("#ADC,1,abc");
  std::vector<std::string> expected;
  expected.reserve(lines.size());
  for (const std::string& line : lines)
    expected.push_back(RecordBody(ofJsonl, line, cmTemperature));

  constexpr std::size_t kThreads = 6;
  std::vector<std::vector<std::size_t>> wrong(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, decoder = original]() mutable {
      for (std::size_t pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
          const std::size_t n = (i * (2 * t + 1) + t) % lines.size();  // each thread its order
          if (decoder.Decode(lines[n]).Record() != expected[n]) wrong[t].push_back(n);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(wrong[t].empty()) << "thread " << t << ", first wrong line "
                                  << (wrong[t].empty() ? "" : lines[wrong[t].front()]);
  }
  TLineDecoder later = original;
  for (std::size_t n = 0; n < lines.size(); n += 97) {
    ExpectDecoderRecord(later, cmTemperature, ofJsonl, lines[n]);
  }
}

}  // namespace
}  // namespace adc::cli
