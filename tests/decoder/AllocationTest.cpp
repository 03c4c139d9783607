// DecodeReadingInto allocates nothing once its buffer has served a few lines: every operator
// new of the test program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "decoder/Reading.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace adc {
namespace {

long AllocationsDuring(const auto& work) {
  const long before = allocations.load();
  work();
  return allocations.load() - before;
}

TEST(DecodeReadingInto, AllocatesNothingPerLine) {
  // A direct call, which the compiler may not leave out as it may a new-expression.
  ASSERT_EQ(AllocationsDuring([] { ::operator delete(::operator new(1)); }), 1)
      << "the counter must see an allocation";

  std::vector<std::string> lines = {"#ADC,1,abc", "ADC,1,0271",         "#ADX,1,0271",
                                    "#ADC,,0271", "#ADC,1,-2147483648", "#ADC,1,$FFFFFFFF"};
  for (int n = 0; n < 1024; n += 17) lines.push_back("#ADC,2," + std::to_string(n));
  const TConversionMode modes[] = {cmRaw, cmVolts1024, cmVolts1023, cmResistance, cmTemperature};
  const std::string separators[] = {".", ",", "\xD9\xAB", "\xF0\x9F\x98\x80"};

  TReadingBuffer buffer;
  // The longest message of the lines, once: its storage is kept from then on.
  DecodeReadingInto("#ADC,1,abcdefghijklmnop", cmVolts1024, buffer);
  const long counted = AllocationsDuring([&] {
    for (const std::string& separator : separators) {
      for (const TConversionMode mode : modes) {
        for (const std::string& line : lines) {
          const TReadingView view = DecodeReadingInto(line, mode, buffer, separator);
          if (view.AnswerText.empty() && view.ErrorMessage.empty()) std::abort();
        }
      }
    }
  });
  EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace adc
