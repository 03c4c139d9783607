// DecodeReading and DecodeReadingInto in each of the five modes on realistic reading lines, the
// stages of a converted answer one by one, and in the same run the two baselines the converting
// modes are held against: std::to_chars and snprintf("%.15g") of a double. After the table the
// run prints each converting mode's time as a ratio of both baselines (medians when run with
// repetitions), against the targets: every converting mode of DecodeReadingInto at most
// 2.5 × to_chars, cmTemperature through DecodeReading at most 3 × to_chars.
#include <benchmark/benchmark.h>

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "decoder/Conversion.h"
#include "decoder/IntegerText.h"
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
// The value, hidden from the optimizer by an empty asm that claims to change it. Not
// benchmark::DoNotOptimize on a local variable: with GCC 12 its two-alternative "+m,r"
// constraint hands on a register that never held the value (google/benchmark issue 903, GCC
// bug 92597), so every baseline would format the same wrong number. One plain register
// constraint keeps the value.
template <class T>
T Opaque(T value) {
  auto bits =
      std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(value);
  asm volatile("" : "+r"(bits));
  return std::bit_cast<T>(bits);
}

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

void BM_DecodeReadingInto(benchmark::State& state, adc::TConversionMode mode) {
  const std::vector<std::string>& lines = Lines();
  adc::TReadingBuffer buffer;
  std::size_t i = 0;
  for (auto _ : state) {
    const adc::TReadingView view =
        adc::DecodeReadingInto(lines[i++ & (kLineCount - 1)], mode, buffer);
    benchmark::DoNotOptimize(view);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_DecodeReadingInto, cmRaw, adc::cmRaw);
BENCHMARK_CAPTURE(BM_DecodeReadingInto, cmVolts1024, adc::cmVolts1024);
BENCHMARK_CAPTURE(BM_DecodeReadingInto, cmVolts1023, adc::cmVolts1023);
BENCHMARK_CAPTURE(BM_DecodeReadingInto, cmResistance, adc::cmResistance);
BENCHMARK_CAPTURE(BM_DecodeReadingInto, cmTemperature, adc::cmTemperature);

// The stages of a converted answer one by one, to show where a mode's time goes: reading the
// value field, the arithmetic of each mode, and writing each kind of number text.
void BM_StageReadInt32(benchmark::State& state) {
  const std::vector<std::string>& lines = Lines();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string_view field = std::string_view(lines[i++ & (kLineCount - 1)]).substr(7);
    benchmark::DoNotOptimize(adc::ReadInt32(field));
  }
}
BENCHMARK(BM_StageReadInt32);

void BM_StageArithmetic(benchmark::State& state, adc::TConversionMode mode) {
  std::array<std::int32_t, kLineCount> values{};
  for (std::size_t k = 0; k < kLineCount; ++k) values[k] = std::stoi(Lines()[k].substr(7));
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int32_t n = Opaque(values[i++ & (kLineCount - 1)]);
    benchmark::DoNotOptimize(adc::FinalStageValue(n, mode));
  }
}
BENCHMARK_CAPTURE(BM_StageArithmetic, cmVolts1024, adc::cmVolts1024);
BENCHMARK_CAPTURE(BM_StageArithmetic, cmVolts1023, adc::cmVolts1023);
BENCHMARK_CAPTURE(BM_StageArithmetic, cmResistance, adc::cmResistance);
BENCHMARK_CAPTURE(BM_StageArithmetic, cmTemperature, adc::cmTemperature);

void BM_StageText(benchmark::State& state, adc::TConversionMode mode) {
  std::array<double, kLineCount> values{};
  for (std::size_t k = 0; k < kLineCount; ++k) {
    values[k] = adc::FinalStageValue(std::stoi(Lines()[k].substr(7)), mode);
  }
  adc::TNumberTextBuffer buffer;
  std::size_t i = 0;
  for (auto _ : state) {
    const double value = Opaque(values[i++ & (kLineCount - 1)]);
    benchmark::DoNotOptimize(adc::WriteAnswerText(buffer, value, mode));
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_StageText, cmVolts1024, adc::cmVolts1024);
BENCHMARK_CAPTURE(BM_StageText, cmVolts1023, adc::cmVolts1023);
BENCHMARK_CAPTURE(BM_StageText, cmResistance, adc::cmResistance);
BENCHMARK_CAPTURE(BM_StageText, cmTemperature, adc::cmTemperature);

// A baseline: one double of the rotating set formatted into a buffer per iteration.
template <class Format>
void FormatEach(benchmark::State& state, Format format) {
  const std::vector<double>& values = Voltages();
  std::array<char, 32> buffer{};
  std::size_t i = 0;
  for (auto _ : state) {
    const double value = Opaque(values[i++ & (kLineCount - 1)]);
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
        "\nTargets: DecodeReadingInto, every converting mode <= 2.5 x to_chars;\n"
        "         DecodeReading, cmTemperature <= 3 x to_chars\n");
    std::printf("  to_chars %.1f ns, snprintf %.1f ns\n", toChars->second, snprintf->second);
    bool allMet = true;
    const struct {
      const char* name;
      double limit;  // × to_chars; 0: shown without a target
    } rows[] = {
        {"BM_DecodeReadingInto/cmVolts1024", 2.5},  {"BM_DecodeReadingInto/cmVolts1023", 2.5},
        {"BM_DecodeReadingInto/cmResistance", 2.5}, {"BM_DecodeReadingInto/cmTemperature", 2.5},
        {"BM_DecodeReading/cmVolts1024", 0},        {"BM_DecodeReading/cmVolts1023", 0},
        {"BM_DecodeReading/cmResistance", 0},       {"BM_DecodeReading/cmTemperature", 3.0},
    };
    for (const auto& row : rows) {
      const auto found = nanoseconds_.find(row.name);
      if (found == nanoseconds_.end()) continue;
      const double toToChars = found->second / toChars->second;
      const double toSnprintf = found->second / snprintf->second;
      const bool met = row.limit == 0 || toToChars <= row.limit;
      allMet = allMet && met;
      std::printf("  %-35s %7.1f ns  %5.2f x to_chars  %5.2f x snprintf  %s\n", row.name,
                  found->second, toToChars, toSnprintf,
                  row.limit == 0 ? "" : (met ? "met" : "MISSED"));
    }
    std::printf("%s\n", allMet ? "All targets met." : "Target missed.");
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
