#include "adcdecode/LineDecoder.h"

#include "adcdecode/RecordFormat.h"
#include "decoder/Reading.h"

namespace adc::cli {

namespace {

constexpr std::size_t kFirstSlotCount = 1024;

}  // namespace

TLineDecoder::TLineDecoder(TConversionMode mode, TOutputFormat format)
    : mode_(mode), format_(format), decimalChar_(DecimalChar), slots_(kFirstSlotCount) {}

TDecodedLine TLineDecoder::Render(std::string_view line) const {
  const TReadingResult result = DecodeReading(line, mode_);
  TDecodedLine decoded;
  if (format_ == ofCsv) {
    decoded.Record = CsvRecordTail(result);
  } else {
    decoded.Record = result.AnswerText;
    decoded.Record += '\n';
  }
  decoded.Failed = !result.ErrorMessage.empty();
  if (decoded.Failed) decoded.ErrorText = ErrorBoxText(result.ErrorMessage);
  return decoded;
}

const TDecodedLine& TLineDecoder::DecodeUncached(std::string_view line) {
  uncached_ = Render(line);
  return uncached_;
}

const TDecodedLine& TLineDecoder::Insert(std::size_t slot, const TKey& key, std::string_view line) {
  if (entries_.size() >= kMaxEntries) return DecodeUncached(line);
  entries_.push_back(Render(line));
  slots_[slot] = TSlot{key, static_cast<std::uint32_t>(entries_.size())};
  // Keep the load at most one half, so that probe sequences stay short.
  if (2 * entries_.size() > slots_.size()) Grow();
  return entries_.back();
}

void TLineDecoder::Clear() {
  entries_.clear();
  slots_.assign(kFirstSlotCount, TSlot{});
  decimalChar_ = DecimalChar;
}

void TLineDecoder::Grow() {
  std::vector<TSlot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const TSlot& entry : old) {
    if (entry.Entry == 0) continue;
    std::size_t slot = HashOf(entry.Key) & mask;
    while (slots_[slot].Entry != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

}  // namespace adc::cli
