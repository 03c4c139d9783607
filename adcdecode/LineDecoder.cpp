/*
 * Renders a line's record and error text and keeps the result in a table, so that a repeated line
 * can be answered without decoding it again. Insert renders before the table's lock is taken; Keep
 * then copies the texts into chunks the table owns and publishes the entry through its slot. A
 * slot holds an entry's index plus one, so the zeroed slots start out empty.
 */
#include "adcdecode/LineDecoder.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <new>
#include <utility>

#include "capture/Records.h"
#include "decoder/ErrorText.h"
#include "decoder/Reading.h"

namespace adc::cli {

TLineDecoder::TTable::TTable()
    : slots_(static_cast<std::uint32_t*>(std::calloc(kSlots, sizeof(std::uint32_t)))),
      entries_(new TEntry[kMaxEntries]) {
  if (!slots_) throw std::bad_alloc();
}

const char* TLineDecoder::TTable::KeepTexts(const char* texts, std::size_t size) {
  // A full chunk is left as it is and a new one added, never resized, because kept entries point
  // into it. A text larger than kChunkSize gets a chunk of its own size.
  if (chunks_.empty() || chunkSize_ - chunkUsed_ < size) {
    chunkSize_ = std::max(size, kChunkSize);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunkSize_));
    chunkUsed_ = 0;
  }
  char* kept = chunks_.back().get() + chunkUsed_;
  std::memcpy(kept, texts, size);
  chunkUsed_ += size;
  return kept;
}

const TLineDecoder::TEntry* TLineDecoder::TTable::Keep(const TKey& key, const TEntry& rendered) {
  const std::lock_guard lock(mutex_);
  std::size_t slot = SlotOf(HashOf(key));
  for (;; slot = (slot + 1) & kMask) {
    // Relaxed is enough here: slots are stored to under the mutex this thread holds.
    const std::uint32_t entry = SlotAt(slot).load(std::memory_order_relaxed);
    if (entry == 0) break;
    if (entries_[entry - 1].Key == key) return &entries_[entry - 1];  // kept meanwhile
  }
  // With the table full, Insert falls back to the copy in uncached_, which the next Render
  // overwrites.
  if (entryCount_ == kMaxEntries) return nullptr;
  const std::size_t size = rendered.RecordLength + rendered.ErrorLength + TDecodedLine::kPadding;
  TEntry& kept = entries_[entryCount_++];
  kept = rendered;
  kept.Key = key;
  kept.Texts = KeepTexts(rendered.Texts, size);
  // Stored last, with release, so that a thread acquiring the slot's value sees the entry
  // complete; the first entry, entries_[0], is stored as 1.
  SlotAt(slot).store(static_cast<std::uint32_t>(entryCount_), std::memory_order_release);
  return &kept;
}

TLineDecoder::TLineDecoder(TConversionMode mode, TOutputFormat format, std::string decimalChar)
    : mode_(mode),
      format_(format),
      decimalChar_(std::move(decimalChar)),
      table_(std::make_shared<TTable>()) {}

TLineDecoder::TEntry TLineDecoder::Render(std::string_view line) {
  const capture::TDecodedRecord decoded = capture::DecodeRecord(line, mode_, decimalChar_);
  std::string record;
  capture::AppendRecordBody(record, format_, decoded.Fields());
  const std::string& message = decoded.Result.ErrorMessage;
  const bool failed = !message.empty();
  const std::string errorText = failed ? adc::ErrorBoxText(message) : std::string();

  uncached_.assign(record.begin(), record.end());
  uncached_.insert(uncached_.end(), errorText.begin(), errorText.end());
  uncached_.resize(uncached_.size() + TDecodedLine::kPadding, '\0');
  // A line that is not kept may be long, its texts too: past 32 bits they are not viewed here.
  assert(uncached_.size() <= std::numeric_limits<std::uint32_t>::max());
  return {TKey{}, uncached_.data(), static_cast<std::uint32_t>(record.size()),
          static_cast<std::uint32_t>(errorText.size()), failed};
}

TDecodedLine TLineDecoder::Insert(const TKey& key, std::string_view line) {
  const TEntry rendered = Render(line);
  const TEntry* kept = table_->Keep(key, rendered);
  return View(kept != nullptr ? *kept : rendered);
}

}  // namespace adc::cli
