// TLineDecoder: DecodeReading for one mode and output format, with the rendered record of each
// short line remembered, since captures repeat a small set of lines (a 10-bit converter sends
// at most 1,024 values on each channel).
//
// Exactness: DecodeReading is a pure function of the line, the mode and the decimal separator.
// The cache is keyed by the whole line, byte for byte, and holds one mode, one format and one
// separator for its lifetime, so every record is the one DecodeReading gives. It never looks
// inside a line.
//
// Bounds: lines longer than kMaxCachedLine bytes are decoded every time; once kMaxEntries
// distinct lines are held, further new lines are decoded every time too.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adcdecode/Options.h"
#include "decoder/Conversion.h"

namespace adc::cli {

// One decoded line as it is written. Both texts stay valid until the next Decode call, and
// kPadding bytes may be read from Record.data() (past its end too), so that a short record can
// be copied with one fixed-size move.
struct TDecodedLine {
  static constexpr std::size_t kPadding = 16;

  // The record's body (capture::AppendRecordBody): for the answer format AnswerText and
  // "\n"; for csv what follows the line number. Empty where the format writes no record
  // (influx, for a line without a value).
  std::string_view Record;
  // ErrorBoxText of the ErrorMessage, empty when the value field read well.
  std::string_view ErrorText;
  bool Failed = false;  // the value field did not read as an integer
};

class TLineDecoder {
 public:
  static constexpr std::size_t kMaxCachedLine = 16;
  static constexpr std::size_t kMaxEntries = 1u << 16;

  TLineDecoder(TConversionMode mode, TOutputFormat format, std::string decimalChar = ".");

  // The record for one line (without its line end).
  TDecodedLine Decode(std::string_view line) {
    assert(line.find('\n') == std::string_view::npos);
    if (line.size() > kMaxCachedLine) return DecodeUncached(line);
    const TKey key = KeyOf(line);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = SlotOf(HashOf(key), mask);; slot = (slot + 1) & mask) {
      const TSlot& candidate = slots_[slot];
      if (candidate.Entry == 0) return Insert(slot, key, line);
      if (candidate.Key == key) return View(entries_[candidate.Entry - 1]);
    }
  }

 private:
  // A line of at most kMaxCachedLine bytes as two words and its length. The words are loads
  // of 8, 4 or 1 bytes that together cover every byte of the line (overlapping where the line
  // is shorter than 16 bytes), so for a given length, equal words mean equal lines.
  struct TKey {
    std::uint64_t Words[2] = {0, 0};
    std::uint32_t Length = 0;
    friend bool operator==(const TKey&, const TKey&) = default;
  };

  struct TSlot {
    TKey Key;
    std::uint32_t Entry = 0;  // index in entries_ + 1; 0 marks an empty slot
  };

  static std::uint64_t Load(const char* p, std::size_t bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, bytes);
    return word;
  }

  static TKey KeyOf(std::string_view line) {
    const char* p = line.data();
    const std::size_t n = line.size();
    TKey key;
    key.Length = static_cast<std::uint32_t>(n);
    if (n >= 8) {
      key.Words[0] = Load(p, 8);
      key.Words[1] = Load(p + n - 8, 8);
    } else if (n >= 4) {
      key.Words[0] = Load(p, 4);
      key.Words[1] = Load(p + n - 4, 4);
    } else if (n > 0) {
      key.Words[0] = Load(p, 1) | Load(p + n / 2, 1) << 8 | Load(p + n - 1, 1) << 16;
    }
    return key;
  }

  static std::uint64_t HashOf(const TKey& key) {
    std::uint64_t hash = (key.Words[0] ^ key.Length) * 0x9E3779B97F4A7C15u;
    hash ^= key.Words[1] * 0xC2B2AE3D27D4EB4Fu;
    hash ^= hash >> 32;
    hash *= 0xFF51AFD7ED558CCDu;
    return hash ^ (hash >> 29);
  }

  // The first slot to probe: the hash's low bits, as many as the table's size (a power of two,
  // below 2^32) has; the rest of the hash is dropped on purpose, also where size_t is 32 bits.
  static std::size_t SlotOf(std::uint64_t hash, std::size_t mask) {
    assert(std::has_single_bit(mask + 1));
    return static_cast<std::size_t>(hash & mask);
  }

  // Where an entry's texts stand in the arena: the record, then the error text.
  struct TEntry {
    std::uint32_t Offset;
    std::uint32_t RecordLength;
    std::uint32_t ErrorLength;
    bool Failed;
  };

  TDecodedLine View(const TEntry& entry) const {
    const char* record = arena_.data() + entry.Offset;
    return {{record, entry.RecordLength},
            {record + entry.RecordLength, entry.ErrorLength},
            entry.Failed};
  }

  // Where Render put a line's texts: any length, since a line that is not cached may be long.
  struct TRendered {
    std::size_t Offset;
    std::size_t RecordLength;
    std::size_t ErrorLength;
    bool Failed;
  };

  // Decodes the line and appends its texts, followed by kPadding zero bytes, to `arena`.
  TRendered Render(std::string_view line, std::vector<char>& arena) const;
  TDecodedLine DecodeUncached(std::string_view line);
  TDecodedLine Insert(std::size_t slot, const TKey& key, std::string_view line);
  void Grow();

  TConversionMode mode_;
  TOutputFormat format_;
  const std::string decimalChar_;  // the separator of every number in the records
  std::vector<TSlot> slots_;
  std::vector<TEntry> entries_;
  std::vector<char> arena_;     // the texts of all entries, padding after the last
  std::vector<char> uncached_;  // the texts of the last line decoded without the cache
};

}  // namespace adc::cli
