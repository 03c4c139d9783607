// Finding the line feeds of a text 64 bytes at a time: splitting a run of lines into lines, and
// counting them. LF and CR LF end a line and are not part of it; every other byte, NUL and lone
// CR included, belongs to the line; bytes after the last LF form a last line without an end.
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
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * i));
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

// Calls visit(chunk, mask) for the text in pieces of 64 bytes from its start, with the line
// feeds of each piece as LineFeedMask gives them (none past the text's end), until visit
// returns false. Reads no byte outside the text. Returns whether every piece was visited.
template <class Visit>
bool ForEachLineFeedMask(std::string_view text, Visit&& visit) {
  const char* chunk = text.data();
  std::size_t left = text.size();
  for (; left >= kLineFeedChunk; chunk += kLineFeedChunk, left -= kLineFeedChunk) {
    if (!visit(chunk, LineFeedMask(chunk))) return false;
  }
  if (left == 0) return true;
  char last[kLineFeedChunk] = {};
  std::memcpy(last, chunk, left);
  return visit(chunk, LineFeedMask(last));
}

// Calls f(line) for each line of the text, in order, until f returns false. Returns whether
// every line was visited.
template <class F>
bool ForEachLine(std::string_view text, F&& f) {
  const char* begin = text.data();
  const bool visited = ForEachLineFeedMask(text, [&](const char* chunk, std::uint64_t mask) {
    for (; mask != 0; mask &= mask - 1) {
      const char* lineFeed = chunk + std::countr_zero(mask);
      auto length = static_cast<std::size_t>(lineFeed - begin);
      if (length > 0 && lineFeed[-1] == '\r') --length;
      if (!f(std::string_view(begin, length))) return false;
      begin = lineFeed + 1;
    }
    return true;
  });
  const char* end = text.data() + text.size();
  return visited &&
         (begin == end || f(std::string_view(begin, static_cast<std::size_t>(end - begin))));
}

// The number of lines of the text, as ForEachLine visits them.
inline std::size_t CountLines(std::string_view text) {
  std::size_t lineFeeds = 0;
  ForEachLineFeedMask(text, [&](const char*, std::uint64_t mask) {
    lineFeeds += static_cast<std::size_t>(std::popcount(mask));
    return true;
  });
  return lineFeeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace adc::cli
