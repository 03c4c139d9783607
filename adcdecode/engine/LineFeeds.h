// Finding the line feeds of a text 64 bytes at a time, to split a run of lines into lines. LF and
// CR LF end a line and are not part of it; every other byte, NUL and lone CR included, belongs to
// the line; bytes after the last LF form a last line without an end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace adc::cli {

inline constexpr std::size_t kLineFeedChunk = 64;

// Bit i is set where chunk[i] is a line feed, for the 64 bytes from chunk.
inline std::uint64_t LineFeedMask(const char* chunk) {
#if defined(__SSE2__)
  const __m128i lineFeeds = _mm_set1_epi8('\n');
  std::uint64_t mask = 0;
  for (unsigned i = 0; i < 4; ++i) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + std::size_t{16} * i));
    const auto bits =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeeds)));
    mask |= std::uint64_t{bits} << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < kLineFeedChunk; ++i) mask |= std::uint64_t{chunk[i] == '\n'} << i;
  return mask;
#endif
}

// The number of line feeds in the text.
inline std::size_t CountLineFeeds(std::string_view text) {
  std::size_t count = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  // Each byte of `sums` counts the line feeds at its place in up to kBlocks blocks of 16 bytes
  // (at most 255, so that no byte overflows); then the bytes are added up.
  constexpr std::size_t kBlocks = 255;
  const __m128i lineFeeds = _mm_set1_epi8('\n');
  while (text.size() - at >= 16) {
    __m128i sums = _mm_setzero_si128();
    for (std::size_t block = 0; block < kBlocks && text.size() - at >= 16; ++block, at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(bytes, lineFeeds));  // a match is -1
    }
    const __m128i halves = _mm_sad_epu8(sums, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) +
             static_cast<std::size_t>(_mm_extract_epi16(halves, 4));
  }
#endif
  for (; at < text.size(); ++at) count += text[at] == '\n';
  return count;
}

// Calls f(line) for each line of the text, in order, until f returns false. Returns whether
// every line was visited. Reads no byte outside the text.
template <class F>
bool ForEachLine(std::string_view text, F&& f) {
  const char* begin = text.data();  // of the next line
  for (std::size_t at = 0; at < text.size(); at += kLineFeedChunk) {
    const char* chunk = text.data() + at;
    std::uint64_t mask;
    if (text.size() - at >= kLineFeedChunk) {
      mask = LineFeedMask(chunk);
    } else {
      char last[kLineFeedChunk] = {};
      std::memcpy(last, chunk, text.size() - at);
      mask = LineFeedMask(last);
    }
    for (; mask != 0; mask &= mask - 1) {
      const char* lineFeed = chunk + std::countr_zero(mask);
      auto length = static_cast<std::size_t>(lineFeed - begin);
      if (length > 0 && lineFeed[-1] == '\r') --length;
      if (!f(std::string_view(begin, length))) return false;
      begin = lineFeed + 1;
    }
  }
  const char* end = text.data() + text.size();
  return begin == end || f(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

}  // namespace adc::cli
