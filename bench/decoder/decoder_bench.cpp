// DecodeReading in each of the five modes on realistic reading lines, and in the same run the
// two baselines its converting modes are held against: snprintf("%.15g") and std::to_chars of
// a double. After the table the run prints each converting mode's time as a ratio of both
// baselines (medians when run with repetitions), against the target of at most 0.5 × snprintf
// and at most 3 × to_chars.
#include <benchmark/benchmark.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "decoder/Conversion.h"
#include "decoder/NumberText.h"
#include "decoder/Reading.h"

namespace {

// A 10-bit converter's lines: value fields "0000" to "1023" spread over the range, channel
// digits 0 to 7, and the form's sample line first. A power of two, so the rotation is a mask.
constexpr std::size_t kLineCount = 64;

std::vector<std::string> MakeLines() {
  std::vector<std::string> lines{"#ADC,1,0271"};
  for (std::size_t i = 1; i < kLineCount; ++i) {
    char line[16];
    const unsigned value = static_cast<unsigned>((i * 661) % 1024);  // 661 is odd: all distinct
    std::snprintf(line, sizeof line, "#ADC,%u,%04u", static_cast<unsigned>(i % 8), value);
    lines.emplace_back(line);
  }
  return lines;
}

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = MakeLines();
  return lines;
}

// The doubles the baselines format: the 1023-step voltages of the same value fields, which need
// all 15 significant digits, like most answers.
const std::vector<double>& Voltages() {
  static const std::vector<double> voltages = [] {
    std::vector<double> v;
    for (const std::string& line : Lines())
      v.push_back(adc::StageVolts1023(std::stoi(line.substr(7))));
    return v;
  }();
  return voltages;
}

void BM_DecodeReading(benchmark::State& state, adc::TConversionMode mode) {
  const std::vector<std::string>& lines = Lines();
  std::size_t i = 0;
  for (auto _ : state) {
    adc::TReadingResult result = adc::DecodeReading(lines[i++ & (kLineCount - 1)], mode);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK_CAPTURE(BM_DecodeReading, cmRaw, adc::cmRaw);
BENCHMARK_CAPTURE(BM_DecodeReading, cmVolts1024, adc::cmVolts1024);
BENCHMARK_CAPTURE(BM_DecodeReading, cmVolts1023, adc::cmVolts1023);
BENCHMARK_CAPTURE(BM_DecodeReading, cmResistance, adc::cmResistance);
BENCHMARK_CAPTURE(BM_DecodeReading, cmTemperature, adc::cmTemperature);

// A baseline: one double of the rotating set formatted into a buffer per iteration.
template <class Format>
void FormatEach(benchmark::State& state, Format format) {
  const std::vector<double>& values = Voltages();
  std::array<char, 32> buffer{};
  std::size_t i = 0;
  for (auto _ : state) {
    double value = values[i++ & (kLineCount - 1)];
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(format(buffer, value));
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}

void BM_Snprintf15g(benchmark::State& state) {
  FormatEach(state, [](std::array<char, 32>& buffer, double value) {
    return std::snprintf(buffer.data(), buffer.size(), "%.15g", value);
  });
}
BENCHMARK(BM_Snprintf15g);

void BM_ToChars(benchmark::State& state) {
  FormatEach(state, [](std::array<char, 32>& buffer, double value) {
    return std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
  });
}
BENCHMARK(BM_ToChars);

// The console table, then the ratios of the converting modes to the baselines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (median || single) nanoseconds_[run.run_name.str()] = InNanoseconds(run);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto snprintf = nanoseconds_.find("BM_Snprintf15g");
    const auto toChars = nanoseconds_.find("BM_ToChars");
    if (snprintf == nanoseconds_.end() || toChars == nanoseconds_.end()) return;
    std::printf(
        "\nTarget: every converting mode <= 0.5 x snprintf(\"%%.15g\") and <= 3 x to_chars\n");
    std::printf("  snprintf %.1f ns, to_chars %.1f ns\n", snprintf->second, toChars->second);
    bool allMet = true;
    for (const char* mode : {"cmVolts1024", "cmVolts1023", "cmResistance", "cmTemperature"}) {
      const auto found = nanoseconds_.find(std::string("BM_DecodeReading/") + mode);
      if (found == nanoseconds_.end()) continue;
      const double toSnprintf = found->second / snprintf->second;
      const double toToChars = found->second / toChars->second;
      const bool met = toSnprintf <= 0.5 && toToChars <= 3.0;
      allMet = allMet && met;
      std::printf("  %-14s %7.1f ns  %5.2f x snprintf  %5.2f x to_chars  %s\n", mode, found->second,
                  toSnprintf, toToChars, met ? "met" : "MISSED");
    }
    std::printf("%s\n", allMet ? "All converting modes meet the target." : "Target missed.");
  }

 private:
  static double InNanoseconds(const Run& run) {
    double scale = 1;
    switch (run.time_unit) {
      case benchmark::kSecond:
        scale = 1e9;
        break;
      case benchmark::kMillisecond:
        scale = 1e6;
        break;
      case benchmark::kMicrosecond:
        scale = 1e3;
        break;
      case benchmark::kNanosecond:
        break;
    }
    return run.GetAdjustedCPUTime() * scale;
  }

  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Colour as the library's own console output has it: on a terminal, unless turned off.
  bool colour = isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") colour = false;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(colour ? benchmark::ConsoleReporter::OO_ColorTabular
                                : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
