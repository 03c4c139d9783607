/*
 * Renders a line that the lookup did not find and keeps its texts in the table that a decoder
 * shares with its copies. Render puts all texts into the decoder's own buffer; Keep copies them
 * into the table's memory, fills an entry and only then publishes its index in a slot, so that a
 * lookup without a lock meets finished entries only. When the table is full, the result views the
 * decoder's buffer, which the next rendering overwrites.
 */
#include "adcdecode/engine/LineDecoder.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

#include "capture/Records.h"
#include "decoder/ErrorText.h"
#include "decoder/Reading.h"

namespace adc::cli {

// The entries start uninitialized, so they may be read only through a nonzero slot.
TLineDecoder::TTable::TTable()
    : slots_(std::make_unique<std::uint32_t[]>(kSlots)), entries_(new TEntry[kMaxEntries]) {}

const char* TLineDecoder::TTable::KeepTexts(const char* texts, std::size_t size,
                                            TTextSpace& space) {
  // What is left of the old chunk is given up. Space belongs to one decoder, so only the list of
  // chunks needs the lock; growing that list does not move the texts.
  if (space.Left < size) {
    const std::size_t chunkSize = std::max(size, kChunkSize);
    const std::lock_guard lock(mutex_);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunkSize));
    space = {chunks_.back().get(), chunkSize};
  }
  char* kept = space.At;
  std::memcpy(kept, texts, size);
  space.At += size;
  space.Left -= size;
  return kept;
}

const TLineDecoder::TEntry* TLineDecoder::TTable::Keep(const TKey& key, const TLineTexts& rendered,
                                                       TTextSpace& space) {
  std::size_t slot = SlotOf(HashOf(key));
  std::uint32_t found = 0;
  // Ends because at most half of the slots are ever filled.
  const auto probe = [&] {  // to the entry of the key, or the empty slot where it goes
    for (;; slot = (slot + 1) & kMask) {
      found = SlotAt(slot).load(std::memory_order_acquire);
      if (found == 0 || entries_[found - 1].Key == key) return;
    }
  };
  probe();
  if (found != 0) return &entries_[found - 1];  // kept meanwhile
  // Keeps the counter from growing with every new line once the table is full; threads racing past
  // this check are caught by the next one.
  if (entriesTaken_.load(std::memory_order_relaxed) >= kMaxEntries) return nullptr;
  const std::size_t taken = entriesTaken_.fetch_add(1, std::memory_order_relaxed);
  if (taken >= kMaxEntries) return nullptr;
  TEntry& kept = entries_[taken];
  kept.Key = key;
  kept.Texts = rendered;
  kept.Texts.Texts = KeepTexts(rendered.Texts, rendered.Length() + TDecodedLine::kPadding, space);
  // Shifted by one because 0 marks an empty slot: entry 0 is stored as 1.
  const auto index = static_cast<std::uint32_t>(taken + 1);
  // Another thread may fill the slot first: with the same line (whose entry then serves, this
  // one being left unused), or with another, and the probe goes on.
  while (!SlotAt(slot).compare_exchange_strong(found, index, std::memory_order_release,
                                               std::memory_order_acquire)) {
    // The failed exchange has loaded the other thread's index into found. For another key, the
    // probe steps past this slot and leaves found at 0 for the next exchange.
    if (entries_[found - 1].Key == key) return &entries_[found - 1];
    probe();
    if (found != 0) return &entries_[found - 1];
  }
  return &kept;
}

TLineDecoder::TLineDecoder(TConversionMode mode, TOutputFormat format, std::string decimalChar,
                           std::span<const TOutputFormat> more)
    : decimalChar_(std::move(decimalChar)), table_(std::make_shared<TTable>()) {
  assert(more.size() <= TBodyFormats::kMaxMore);
  formats_.Mode = mode;
  formats_.Record = format;
  for (const TOutputFormat other : more) {
    assert(other != format);
    formats_.More[formats_.MoreCount++] = other;
  }
}

const TLineTexts& TLineDecoder::Render(std::string_view line) {
  const capture::TDecodedRecord decoded = capture::DecodeRecord(line, formats_.Mode, decimalChar_);
  const capture::TRecordFields fields = decoded.Fields();
  std::string record;
  capture::AppendRecordBody(record, formats_.Record, fields);
  std::array<std::string, TBodyFormats::kMaxMore> more;
  for (std::size_t i = 0; i < formats_.MoreCount; ++i) {
    capture::AppendRecordBody(more[i], formats_.More[i], fields);
  }
  const bool failed = !fields.Error.empty();
  const std::string errorText = failed ? adc::ErrorBoxText(fields.Error) : std::string();

  // A line that is not kept may be long, its texts too: past 32 bits they are not viewed here.
  const auto length = [](std::string_view text) {
    assert(text.size() <= std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(text.size());
  };
  TLineTexts& entry = uncachedTexts_;
  entry.RecordLength = length(record);
  entry.ErrorLength = length(errorText);
  // The type is "ADC" or empty, the channel one character or none.
  entry.TypeLength = static_cast<std::uint8_t>(fields.Type.size());
  entry.ChannelLength = static_cast<std::uint8_t>(fields.Channel.size());
  entry.AnswerLength = length(fields.Answer);
  entry.MessageLength = length(fields.Error);
  entry.HasValue = fields.Value.has_value();
  entry.Value = fields.Value.value_or(0.0);
  entry.Failed = failed;
  uncached_.clear();
  // This order must match the offsets in TLineTexts: with a record of 5 bytes, no error text, a
  // type of 3 and a channel of 1, the answer begins at byte 9.
  for (const std::string_view text : {std::string_view(record), std::string_view(errorText),
                                      fields.Type, fields.Channel, fields.Answer, fields.Error}) {
    uncached_.insert(uncached_.end(), text.begin(), text.end());
  }
  // Runs over unused formats too, setting their lengths to 0, since Length() adds up all of them.
  for (std::size_t i = 0; i < more.size(); ++i) {
    entry.MoreLengths[i] = length(more[i]);
    uncached_.insert(uncached_.end(), more[i].begin(), more[i].end());
  }
  uncached_.resize(uncached_.size() + TDecodedLine::kPadding, '\0');
  // Taken last, because the insertions above may move the buffer.
  entry.Texts = uncached_.data();
  return entry;
}

TDecodedLine TLineDecoder::Insert(const TKey& key, std::string_view line) {
  const TLineTexts& rendered = Render(line);
  const TEntry* kept = table_->Keep(key, rendered, space_);
  return View(kept != nullptr ? kept->Texts : rendered);
}

}  // namespace adc::cli
