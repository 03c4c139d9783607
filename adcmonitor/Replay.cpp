/*
 * Reads a whole file on a worker thread and decodes it into a TReplayed. Start launches Run, which
 * chooses between recording and capture by the first line and feeds the text through a
 * TLineAssembler into a fresh TMonitorCore. Progress and cancelling go through atomics while it
 * runs; the result is stored at the end and fetched by Take, which joins the worker. Start and the
 * destructor end an earlier worker through Cancel.
 */
#include "adcmonitor/Replay.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>

#include "adcmonitor/LineAssembler.h"
#include "adcmonitor/Modes.h"
#include "adcmonitor/RecordingReplay.h"
#include "decoder/IntegerText.h"

namespace adc::monitor {

namespace {

std::string_view FirstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The moments the lines of a capture without times are shown at: one line a millisecond,
// the last at the file's modification time.
TTime CaptureLineTime(TTime last, std::size_t lineIndex, std::size_t lineCount) {
  // With three lines, index 0 lands 2 ms before `last` and index 2 on it. lineIndex must be below
  // lineCount, as the subtraction is unsigned.
  return last - std::chrono::milliseconds(lineCount - 1 - lineIndex);
}

// Lines are handed on in batches of this many bytes, between which progress is told and a
// cancel is seen.
constexpr std::size_t kBatchBytes = 1 << 16;

template <class F>
void FeedInBatches(std::string_view text, TLineAssembler& lines, F&& take,
                   std::atomic<std::size_t>& done, const std::atomic<bool>& cancel) {
  while (!text.empty() && !cancel) {
    const std::size_t size = std::min(text.size(), kBatchBytes);
    lines.Feed(text.substr(0, size), take);
    text.remove_prefix(size);
    done += size;
  }
  lines.Finish(take);
}

}  // namespace

void TRecordedUnit::Take(std::string_view answer) {
  constexpr double kHighestVolts = 5.09;
  const std::optional<double> value = NumberOfAnswer(answer, decimalChar_);
  if (!value) return;
  any_ = true;
  allCounts_ = allCounts_ && ReadInt32(answer).has_value();
  allCelsius_ = allCelsius_ && answer.ends_with(" C");
  allVolts_ = allVolts_ && *value >= 0 && *value <= kHighestVolts;
}

// The order decides when several flags hold: "2.5 C" also lies in the volt range, and "3" is both
// a count and a possible voltage. So {"3", "4"} gives the count unit, while {"3", "1.25"} clears
// allCounts_ and gives volts. With no number at all the three flags are still true, which is why
// any_ is tested first.
std::string TRecordedUnit::Unit() const {
  TConversionMode mode = cmResistance;
  if (!any_) return {};
  if (allCelsius_) {
    mode = cmTemperature;
  } else if (allCounts_) {
    mode = cmRaw;
  } else if (allVolts_) {
    mode = cmVolts1024;
  }
  return std::string(ModeEntry(mode).Unit);
}

TReplayJob::~TReplayJob() {
  Cancel();
}

void TReplayJob::Start(const QString& path, TConversionMode mode, std::string decimalChar,
                       std::function<void()> finished) {
  // Joins an earlier worker, since assigning to a joinable std::thread terminates the program. It
  // leaves cancel_ true, so the flags are reset after it, and before the new thread starts,
  // because Run clears running_ itself.
  Cancel();
  finished_ = std::move(finished);
  cancel_ = false;
  done_ = 0;
  total_ = 0;
  running_ = true;
  worker_ = std::thread(&TReplayJob::Run, this, path, mode, std::move(decimalChar));
}

double TReplayJob::Progress() const {
  const std::size_t total = total_;
  return total == 0 ? 0.0 : static_cast<double>(done_) / static_cast<double>(total);
}

TReplayed TReplayJob::Take() {
  if (worker_.joinable()) worker_.join();
  return std::exchange(result_, {});
}

// Must not be called from `finished`, which runs on the worker: a thread cannot join itself.
void TReplayJob::Cancel() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
  running_ = false;
  result_ = {};
}

void TReplayJob::Run(const QString& path, TConversionMode mode, const std::string& decimalChar) {
  TReplayed replayed;
  replayed.Core = std::make_unique<TMonitorCore>(mode, decimalChar);
  TMonitorCore& core = *replayed.Core;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    replayed.Error = file.errorString();
  } else {
    const QByteArray bytes = file.readAll();
    const TTime last{std::chrono::milliseconds(QFileInfo(file).lastModified().toMSecsSinceEpoch())};
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    total_ = text.size();
    TLineAssembler lines;
    if (IsRecordingHeader(FirstLine(text))) {
      // A recording shows its rows at their own times; rows that do not read are events.
      replayed.Recording = true;
      bool header = true;
      TRecordedUnit unit(decimalChar);
      auto take = [&](std::string_view line) {
        if (std::exchange(header, false)) return;
        if (const std::optional<TRecordedRow> row = ParseRecordedRow(line)) {
          if (!row->Gap && row->Error.empty()) unit.Take(row->Answer);
          core.TakeRecordedRow(*row);
          replayed.LatestX = std::max(replayed.LatestX, PlotX(row->Time));
        } else {
          core.Note(TClock::now(), "not a row of a recording: " + std::string(line));
        }
      };
      FeedInBatches(text, lines, take, done_, cancel_);
      replayed.Unit = unit.Unit();
    } else {
      // Counted beforehand because the times are laid backwards from the last line. "a\nb" has one
      // line end but counts as two lines.
      auto lineCount = static_cast<std::size_t>(bytes.count('\n'));
      if (!text.empty() && text.back() != '\n') ++lineCount;
      std::size_t index = 0;
      auto take = [&](std::string_view line) {
        core.TakeLine(line, CaptureLineTime(last, index++, lineCount));
      };
      FeedInBatches(text, lines, take, done_, cancel_);
      replayed.LatestX = PlotX(last);
    }
  }
  // Stored before running_ drops and `finished` is called, so that whoever reacts to either finds
  // it complete.
  result_ = std::move(replayed);
  running_ = false;
  if (!cancel_ && finished_) finished_();
}

}  // namespace adc::monitor
