// The decoder from many threads at once, each with a separator of its own: no answer may show
// another thread's separator or differ from the answer decoded alone, through DecodeReading or
// through DecodeReadingInto with a buffer of the thread's own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decoder/Reading.h"

namespace adc {
namespace {

constexpr TConversionMode kModes[] = {cmRaw, cmVolts1024, cmVolts1023, cmResistance, cmTemperature};

std::vector<std::string> SampleLines() {
  std::vector<std::string> lines = {"#ADC,1,abc",  "#ADC,1,12.5",       "ADC,1,0271",
                                    "#ADX,1,0271", "#ADC,,-2147483648", "#ADC,1,$FF"};
  for (int n = 0; n < 1024; n += 3) lines.push_back("#ADC,1," + std::to_string(n));
  return lines;
}

// A converted answer with "." replaced by the separator: in these answers the only "." is the
// one between the integer and the decimal digits.
std::string WithSeparator(std::string answer, const std::string& separator) {
  const std::size_t at = answer.find('.');
  if (at != std::string::npos) answer.replace(at, 1, separator);
  return answer;
}

TEST(DecoderThreads, EachThreadGetsItsOwnSeparator) {
  const std::vector<std::string> lines = SampleLines();
  // Decoded alone, with ".", before any thread starts.
  std::vector<TReadingResult> alone;
  std::vector<std::optional<double>> aloneValues;
  TReadingBuffer aloneBuffer;
  for (const TConversionMode mode : kModes) {
    for (const std::string& line : lines) {
      alone.push_back(DecodeReading(line, mode));
      aloneValues.push_back(DecodeReadingInto(line, mode, aloneBuffer).Value);
    }
  }

  const std::vector<std::string> separators = {".", ",", "\xD9\xAB", "\xC2\xB7", "'", "::"};
  constexpr int kThreadsPerSeparator = 2;
  constexpr int kRounds = 3;
  std::vector<int> mismatches(separators.size() * kThreadsPerSeparator, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      const std::string& separator = separators[t % separators.size()];
      TReadingBuffer buffer;  // one per thread
      for (int round = 0; round < kRounds; ++round) {
        std::size_t i = 0;
        for (const TConversionMode mode : kModes) {
          for (const std::string& line : lines) {
            const std::optional<double> expectedValue = aloneValues[i];
            TReadingResult expected = alone[i++];
            if (mode != cmRaw) expected.AnswerText = WithSeparator(expected.AnswerText, separator);
            if (DecodeReading(line, mode, separator) != expected) ++mismatches[t];
            const TReadingView view = DecodeReadingInto(line, mode, buffer, separator);
            if (view.TypeText != expected.TypeText || view.ChannelText != expected.ChannelText ||
                view.AnswerText != expected.AnswerText ||
                view.ErrorMessage != expected.ErrorMessage || view.Value != expectedValue) {
              ++mismatches[t];
            }
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    EXPECT_EQ(mismatches[t], 0) << "thread " << t << ", separator \""
                                << separators[t % separators.size()] << "\"";
  }
}

}  // namespace
}  // namespace adc
