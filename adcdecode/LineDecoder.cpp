#include "adcdecode/LineDecoder.h"

#include <cassert>
#include <limits>
#include <utility>

#include "capture/Records.h"
#include "decoder/ErrorText.h"
#include "decoder/Reading.h"

namespace adc::cli {

namespace {

constexpr std::size_t kFirstSlotCount = 1024;

void AppendText(std::vector<char>& arena, std::string_view text) {
  arena.insert(arena.end(), text.begin(), text.end());
}

}  // namespace

TLineDecoder::TLineDecoder(TConversionMode mode, TOutputFormat format, std::string decimalChar)
    : mode_(mode), format_(format), decimalChar_(std::move(decimalChar)), slots_(kFirstSlotCount) {}

TLineDecoder::TRendered TLineDecoder::Render(std::string_view line,
                                             std::vector<char>& arena) const {
  const capture::TDecodedRecord decoded = capture::DecodeRecord(line, mode_, decimalChar_);
  std::string record;
  capture::AppendRecordBody(record, format_, decoded.Fields());
  const std::string& message = decoded.Result.ErrorMessage;
  const bool failed = !message.empty();
  const std::string errorText = failed ? adc::ErrorBoxText(message) : std::string();

  // Drop the padding after the texts before, append, and pad again.
  if (arena.size() >= TDecodedLine::kPadding) arena.resize(arena.size() - TDecodedLine::kPadding);
  const std::size_t offset = arena.size();
  AppendText(arena, record);
  AppendText(arena, errorText);
  arena.resize(arena.size() + TDecodedLine::kPadding, '\0');
  return {offset, record.size(), errorText.size(), failed};
}

TDecodedLine TLineDecoder::DecodeUncached(std::string_view line) {
  uncached_.clear();
  const TRendered rendered = Render(line, uncached_);
  const char* record = uncached_.data();
  return {{record, rendered.RecordLength},
          {record + rendered.RecordLength, rendered.ErrorLength},
          rendered.Failed};
}

TDecodedLine TLineDecoder::Insert(std::size_t slot, const TKey& key, std::string_view line) {
  if (entries_.size() >= kMaxEntries) return DecodeUncached(line);
  const TRendered rendered = Render(line, arena_);
  // The arena's offsets are 32-bit: kMaxEntries short lines give short texts, far below that.
  assert(arena_.size() <= std::numeric_limits<std::uint32_t>::max());
  entries_.push_back(TEntry{static_cast<std::uint32_t>(rendered.Offset),
                            static_cast<std::uint32_t>(rendered.RecordLength),
                            static_cast<std::uint32_t>(rendered.ErrorLength), rendered.Failed});
  slots_[slot] = TSlot{key, static_cast<std::uint32_t>(entries_.size())};
  const TEntry entry = entries_.back();
  // Keep the load at most one half, so that probe sequences stay short.
  if (2 * entries_.size() > slots_.size()) Grow();
  return View(entry);
}

void TLineDecoder::Grow() {
  std::vector<TSlot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const TSlot& entry : old) {
    if (entry.Entry == 0) continue;
    std::size_t slot = SlotOf(HashOf(entry.Key), mask);
    while (slots_[slot].Entry != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

}  // namespace adc::cli
