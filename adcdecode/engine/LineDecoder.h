// TLineDecoder: DecodeReading for one mode and output format, with the rendered record and the
// decoded fields of each short line remembered, since captures repeat a small set of lines (a
// 10-bit converter sends at most 1,024 values on each channel). The record serves the run's
// output, the fields every other output of the run (Sink.h), so that a line is decoded once.
//
// Exactness: DecodeReading is a pure function of the line, the mode and the decimal separator.
// The cache is keyed by the whole line, byte for byte, and holds one mode, one format and one
// separator for its lifetime, so every record is the one DecodeReading gives. It never looks
// inside a line.
//
// Bounds: lines longer than kMaxCachedLine bytes are decoded every time; once kMaxEntries
// distinct lines are held, further new lines are decoded every time too.
//
// Threads: a copy of a TLineDecoder shares the lines its original holds and adds to them, so the
// threads that decode pieces of one file decode each distinct line about once between them,
// each with its own copy. Lines are found and kept without a lock.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adcdecode/engine/OutputFormat.h"
#include "capture/Records.h"
#include "decoder/Conversion.h"

namespace adc::cli {

// The formats a decoder writes the body of each line's record in: the record's own, and at
// most kMaxMore others that the run's other outputs write (TSink::BodyFormat); and the mode
// the lines are decoded in.
struct TBodyFormats {
  static constexpr std::size_t kMaxMore = 2;
  TOutputFormat Record = ofAnswer;
  std::array<TOutputFormat, kMaxMore> More{};
  std::size_t MoreCount = 0;
  TConversionMode Mode = cmRaw;
};

// Where the texts of a decoded line are: the record, the error text, then the fields' type,
// channel, answer and error message, then the bodies in the more formats, then kPadding zero
// bytes.
struct TLineTexts {
  const char* Texts;
  std::uint32_t RecordLength;
  std::uint32_t ErrorLength;
  std::uint32_t AnswerLength;
  std::uint32_t MessageLength;
  std::array<std::uint32_t, TBodyFormats::kMaxMore> MoreLengths;
  double Value;  // where HasValue
  std::uint8_t TypeLength;
  std::uint8_t ChannelLength;
  bool HasValue;
  bool Failed;

  // Where the fields' texts begin.
  std::size_t FieldsOffset() const { return std::size_t{RecordLength} + ErrorLength; }
  // Where the more formats' bodies begin.
  std::size_t MoreOffset() const {
    return FieldsOffset() + TypeLength + ChannelLength + AnswerLength + MessageLength;
  }
  std::size_t Length() const {
    std::size_t length = MoreOffset();
    for (const std::uint32_t more : MoreLengths) length += more;
    return length;
  }
};

// One decoded line as it is written: two pointers, so that it is returned in registers. Its
// texts stay valid until the next Decode call (those of a kept line as long as the decoder
// and its copies), and kPadding bytes may be read from Record().data() (past its end too), so
// that a short record can be copied with one fixed-size move.
struct TDecodedLine {
  static constexpr std::size_t kPadding = 16;

  const TLineTexts* Texts = nullptr;
  const TBodyFormats* Formats = nullptr;

  // The record's body (capture::AppendRecordBody): for the answer format AnswerText and
  // "\n"; for csv what follows the line number. Empty where the format writes no record
  // (influx, for a line without a value).
  std::string_view Record() const { return {Texts->Texts, Texts->RecordLength}; }
  // ErrorBoxText of the ErrorMessage, empty when the value field read well.
  std::string_view ErrorText() const {
    return {Texts->Texts + Texts->RecordLength, Texts->ErrorLength};
  }
  bool Failed() const { return Texts->Failed; }  // the value field did not read as an integer

  // The body of the line's record in `format` where the decoder writes that format (the
  // record's, or one of its more), else nothing. Empty where the format writes no record.
  std::optional<std::string_view> Body(TOutputFormat format) const {
    if (format == Formats->Record) return Record();
    std::size_t at = Texts->MoreOffset();
    for (std::size_t i = 0; i < Formats->MoreCount; ++i) {
      if (Formats->More[i] == format) {
        return std::string_view(Texts->Texts + at, Texts->MoreLengths[i]);
      }
      at += Texts->MoreLengths[i];
    }
    return std::nullopt;
  }

  // What the record was written from (capture::DecodeRecord's fields), for the other outputs
  // of a run; made only when asked for, since the records need none of it.
  capture::TRecordFields Fields() const {
    const char* text = Texts->Texts + Texts->FieldsOffset();
    const auto take = [&text](std::size_t length) {
      const std::string_view taken(text, length);
      text += length;
      return taken;
    };
    capture::TRecordFields fields;
    fields.Type = take(Texts->TypeLength);
    fields.Channel = take(Texts->ChannelLength);
    fields.Answer = take(Texts->AnswerLength);
    fields.Error = take(Texts->MessageLength);
    if (Texts->HasValue) {
      fields.Value = Texts->Value;
      fields.Unit = capture::UnitOfMode(Formats->Mode);
    }
    fields.Mode = Formats->Mode;
    return fields;
  }
};

class TLineDecoder {
 public:
  static constexpr std::size_t kMaxCachedLine = 16;
  static constexpr std::size_t kMaxEntries = 1u << 16;

  // `more`: the other formats whose bodies it writes too (at most TBodyFormats::kMaxMore, none
  // of them `format`).
  TLineDecoder(TConversionMode mode, TOutputFormat format, std::string decimalChar = ".",
               std::span<const TOutputFormat> more = {});
  // Shares the lines `other` holds; the copy and the original may decode on two threads at once.
  TLineDecoder(const TLineDecoder& other)
      : formats_(other.formats_), decimalChar_(other.decimalChar_), table_(other.table_) {}
  TLineDecoder(TLineDecoder&&) = default;
  TLineDecoder& operator=(const TLineDecoder&) = delete;

  // The record for one line (without its line end).
  TDecodedLine Decode(std::string_view line) {
    assert(line.find('\n') == std::string_view::npos);
    if (line.size() > kMaxCachedLine) return DecodeUncached(line);
    const TKey key = KeyOf(line);
    if (const TEntry* entry = table_->Find(key)) return View(entry->Texts);
    return Insert(key, line);
  }

 private:
  // A line of at most kMaxCachedLine bytes as two words and its length. The words are loads
  // of 8, 4 or 1 bytes that together cover every byte of the line (overlapping where the line
  // is shorter than 16 bytes), so for a given length, equal words mean equal lines.
  // Without member initializers, so that the table's entries are not touched before use.
  struct TKey {
    std::uint64_t Words[2];
    std::uint32_t Length;
    friend bool operator==(const TKey&, const TKey&) = default;
  };

  static std::uint64_t Load(const char* p, std::size_t bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, bytes);
    return word;
  }

  static TKey KeyOf(std::string_view line) {
    const char* p = line.data();
    const std::size_t n = line.size();
    TKey key{};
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

  struct TEntry {
    TKey Key;
    TLineTexts Texts;
  };

  TDecodedLine View(const TLineTexts& texts) const { return {&texts, &formats_}; }

  // Memory of the table's, where one copy of a decoder puts the texts of the lines it keeps.
  struct TTextSpace {
    char* At = nullptr;
    std::size_t Left = 0;
  };

  // The lines kept, shared by a decoder and its copies: an open-addressing table of fixed size
  // (at most half full, so that probe sequences stay short) whose slots are set once, by a
  // compare-and-swap, after their entry is written. An entry never changes once it has a slot.
  class TTable {
   public:
    TTable();
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    const TEntry* Find(const TKey& key) const {
      for (std::size_t slot = SlotOf(HashOf(key));; slot = (slot + 1) & kMask) {
        const std::uint32_t entry = SlotAt(slot).load(std::memory_order_acquire);
        if (entry == 0) return nullptr;
        if (entries_[entry - 1].Key == key) return &entries_[entry - 1];
      }
    }

    // The entry of `key` with the texts `rendered` (followed by kPadding bytes), copied into
    // `space`: a new one, or the one another thread kept meanwhile; nullptr when the table is
    // full.
    const TEntry* Keep(const TKey& key, const TLineTexts& rendered, TTextSpace& space);

   private:
    static constexpr std::size_t kSlots = 2 * kMaxEntries;
    static constexpr std::size_t kMask = kSlots - 1;
    static_assert(std::has_single_bit(kSlots) && kSlots <= UINT32_MAX);
    static constexpr std::size_t kChunkSize = 1u << 16;  // of the texts' memory
    static constexpr std::size_t kCacheLine = 64;

    // The first slot to probe: the hash's low bits, as many as the table has; the rest of the
    // hash is dropped on purpose, also where size_t is 32 bits.
    static std::size_t SlotOf(std::uint64_t hash) { return static_cast<std::size_t>(hash & kMask); }

    // 0: empty; else the index of its entry + 1.
    std::atomic_ref<std::uint32_t> SlotAt(std::size_t slot) const {
      return std::atomic_ref<std::uint32_t>(slots_[slot]);
    }
    const char* KeepTexts(const char* texts, std::size_t size, TTextSpace& space);

    // Zeroed, and so touched, by the thread that makes the table: threads that touch fresh
    // pages at once wait for each other in the kernel, which takes longer than the zeroing.
    std::unique_ptr<std::uint32_t[]> slots_;
    std::unique_ptr<TEntry[]> entries_;  // left as they are until kept
    // Written by the threads that keep lines, on cache lines of their own: sharing one with
    // the pointers above, which every lookup reads, made each lookup on 8 threads wait.
    alignas(kCacheLine) std::atomic<std::size_t> entriesTaken_{0};
    alignas(kCacheLine) std::mutex mutex_;         // for the chunks
    std::vector<std::unique_ptr<char[]>> chunks_;  // the texts of the entries
  };

  // Decodes the line into uncached_ (its texts, followed by kPadding zero bytes) and
  // uncachedTexts_.
  const TLineTexts& Render(std::string_view line);
  TDecodedLine DecodeUncached(std::string_view line) { return View(Render(line)); }
  TDecodedLine Insert(const TKey& key, std::string_view line);

  TBodyFormats formats_;
  std::string decimalChar_;  // the separator of every number in the records
  std::shared_ptr<TTable> table_;
  std::vector<char> uncached_;  // the texts of the last line decoded without the table
  TLineTexts uncachedTexts_{};  // where they are
  TTextSpace space_;            // this copy's own
};

}  // namespace adc::cli
