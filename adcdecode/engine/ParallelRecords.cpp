#include "adcdecode/engine/ParallelRecords.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "adcdecode/engine/LineFeeds.h"
#include "adcdecode/engine/LineReader.h"
#include "adcdecode/engine/PosixIo.h"

namespace adc::cli {

namespace {

// A worker's stack: its deepest calls are the decoder's, a few KiB; the sanitizers' frames
// are larger.
constexpr std::size_t kWorkerStackSize = 1u << 20;

// Places in the ring of pieces for each thread (at least 1): enough that the workers go on while
// the writing thread is held up for a moment, few enough that the records of all places, touched
// for the first time and given back at the end, do not cost more than the waits they save.
constexpr unsigned kRingPerThread = 2;
static_assert(kRingPerThread >= 1);

// The pieces a thread must have at least for it to pay: a thread costs about a piece's work to
// start and to hand its pieces on.
constexpr long long kPiecesPerThread = 4;

// The workers that can help with `bytes`, at most `allowed`: one for each kPiecesPerThread
// pieces beyond the calling thread's. Whether their processors are busy with other programs
// does not matter: the calling thread never waits for a worker that is not running
// (TWorkers::Wait), and a worker that runs takes a share of a processor that would otherwise go
// to the other programs alone.
unsigned UsefulWorkerCount(unsigned allowed, long long bytes) {
  const long long threads = (bytes + kPieceSize - 1) / kPieceSize / kPiecesPerThread;
  return static_cast<unsigned>(std::clamp<long long>(threads - 1, 0, allowed));
}

// The workers allocate little (the texts of the new lines they meet), so they share the main
// thread's heap: glibc would map one of its own for each thread at its first allocation, and a
// mapping holds up the page faults of every other thread (7 to 10 % of a run's time on 15
// threads when measured).
void ShareTheMainArena() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

// Bytes read first when looking for a line feed, then twice as many each time up to
// kLongLineRead, the bytes read at a time while a long line is read whole.
constexpr long long kFirstScan = 256;
constexpr long long kLongLineRead = 1 << 20;
static_assert(kLongLineRead >= kFirstScan);

// Reads [from, to) of the file into `buffer` from `at` on, growing it when needed. Returns the
// number of bytes read (fewer when the file has become shorter), or -errno.
long long ReadRange(int fd, long long from, long long to, TReadBuffer& buffer, std::size_t at = 0) {
  assert(from <= to);
  const auto size = static_cast<std::size_t>(to - from);
  if (buffer.size() < at + size) buffer.Grow(std::max(at + size, 2 * buffer.size()));
  std::size_t done = 0;
  while (done < size) {
    const long count =
        ReadAt(fd, buffer.data() + at + done, size - done, from + static_cast<long long>(done));
    if (count < 0) return count;
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return static_cast<long long>(done);
}

// Just past the last line feed in [from, to), read backwards in growing steps; -1 when there
// is none or a read fails.
long long AfterLastLineFeed(int fd, long long from, long long to) {
  TReadBuffer buffer;
  for (long long step = kFirstScan; from < to; step = std::min(2 * step, kLongLineRead)) {
    const long long start = std::max(from, to - step);
    if (ReadRange(fd, start, to, buffer) != to - start) return -1;
    const auto found =
        std::string_view(buffer.data(), static_cast<std::size_t>(to - start)).rfind('\n');
    if (found != std::string_view::npos) return start + static_cast<long long>(found) + 1;
    to = start;
  }
  return -1;
}

// Reads the line that starts at `from` into `buffer` from `offset` on, up to and with its line
// feed, or up to `limit`. Returns its length, or -errno.
long long ReadLineAt(int fd, long long from, long long limit, TReadBuffer& buffer,
                     std::size_t offset = 0) {
  std::size_t length = 0;
  for (long long step = kFirstScan; from + static_cast<long long>(length) < limit;
       step = std::min(2 * step, kLongLineRead)) {
    const long long at = from + static_cast<long long>(length);
    const long long count = ReadRange(fd, at, std::min(at + step, limit), buffer, offset + length);
    if (count <= 0) return count < 0 ? count : static_cast<long long>(length);
    const std::string_view read(buffer.data() + offset + length, static_cast<std::size_t>(count));
    if (const auto found = read.find('\n'); found != std::string_view::npos) {
      return static_cast<long long>(length) + static_cast<long long>(found) + 1;
    }
    length += static_cast<std::size_t>(count);
  }
  return static_cast<long long>(length);
}

// Aligned, so that workers filling neighbouring pieces do not share a cache line.
struct alignas(64) TPiece {
  TMemoryBuffer Out;
  TMemoryBuffer Err;                   // the messages, where they do not go into Out
  unsigned long long LineCount = 0;    // the lines that start in the piece, where they are numbered
  unsigned long long LinesBefore = 0;  // known once every piece before is counted
  long long LongLine = -1;             // where a last line left to the writing thread starts
  capture::TInstant ReadTime;          // with times: when its bytes were read
  capture::TInstant Time;              // with times: its lines' time, known with LinesBefore
  int ReadError = 0;
  std::exception_ptr Error;  // what the worker threw
  bool Counted = false;      // under the lock
  bool Done = false;         // under the lock
};

// The ring of pieces, kept from one large file to the next and never freed: the end of the
// process takes its memory back at once, where freeing the written buffers one by one costs
// about as much as writing them.
using TRing = std::vector<std::unique_ptr<TPiece>>;
class TKeptRing {
 public:
  static std::unique_ptr<TRing> Take(std::size_t size) {
    std::unique_ptr<TRing> ring(kept_.exchange(nullptr));
    if (!ring) ring = std::make_unique<TRing>();
    while (ring->size() < size) ring->push_back(std::make_unique<TPiece>());
    return ring;
  }
  static void Keep(std::unique_ptr<TRing> ring) {
    delete kept_.exchange(ring.release());  // another run's, where runs overlap
  }
  static void Release() { delete kept_.exchange(nullptr); }

 private:
  static inline std::atomic<TRing*> kept_{nullptr};
};

// What a worker uses: made by the calling thread, so that the workers start without
// allocating, and aligned like TPiece. The writers are copies of one, so that they share the
// lines their decoders keep: each distinct line is decoded about once, not once in each thread.
struct alignas(64) TWorkerState {
  explicit TWorkerState(TRecordWriter writer)
      : Input(static_cast<std::size_t>(kPieceSize + 1 + kLongLineScan)),
        Scratch(static_cast<std::size_t>(kPieceSize + 1)),
        Writer(std::move(writer)) {}
  TReadBuffer Input;
  TReadBuffer Scratch;  // another piece, read to count its lines
  TRecordWriter Writer;
  capture::TRecordTime Time;    // with times: of the piece being decoded
  capture::TRecordFrame Frame;  // the writer's, made from Time
};

// Piece n holds the lines that start in [start, stop), where start = begin + n kPieceSize; it is
// read from one byte before, to see whether a line starts right at `start`.
//
// Lines are numbered in the file's order, so a worker decodes its piece once every piece before
// has counted its lines. A worker whose predecessor is slow to count (its thread not running)
// counts that piece itself rather than wait. With times a piece is counted only once all its
// bytes are read and the clock read after them, by its own worker: its predecessors' times come
// with their counts.
class TWorkers {
 public:
  TWorkers(int fd, long long begin, long long end, const TFileRecords& file, unsigned count,
           bool messagesInOut, TPieceTimes* times)
      : fd_(fd),
        begin_(begin),
        end_(end),
        count_(static_cast<std::size_t>((end - begin + kPieceSize - 1) / kPieceSize)),
        messagesInOut_(messagesInOut),
        format_(file.Format),
        times_(times),
        // Room for the records of a piece of short lines: the plain answers are about as long
        // as the lines, the other formats and the times many times as long. The memory costs
        // nothing until written; a buffer grown would copy its records and touch their memory
        // twice.
        room_(static_cast<std::size_t>((file.Format == ofAnswer && !file.Timed ? 2 : 16) *
                                       kPieceSize)),
        ringSize_(std::size_t{kRingPerThread} * (std::max(count, 1u) + 1)),
        ring_(TKeptRing::Take(ringSize_)),
        pieces_(*ring_) {
    assert(times == nullptr || (file.Timed && times->Clock != nullptr));
    assert(begin < end);  // at least one piece
    for (const std::unique_ptr<TPiece>& place : pieces_) {
      TPiece& piece = *place;
      piece.Out.Clear();
      piece.Out.Reserve(room_);
      piece.Done = false;  // where the writing of the run before ended early
      piece.Counted = false;
    }
    states_.reserve(count + 1);
    const TRecordWriter writer(file);
    for (unsigned i = 0; i <= count; ++i) states_.emplace_back(writer);  // the last for the caller
    ShareTheMainArena();
    // The workers wait for the lock until all of them have been started. A thread the system
    // refuses (a process limit, no room for its stack) leaves the work to those there are.
    SetThreadStackSize(kWorkerStackSize);
    const std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this, &state = states_[i]] { Work(state); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~TWorkers() {
    Stop();
    TKeptRing::Keep(std::move(ring_));
  }
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  std::size_t Count() const { return count_; }

  // Piece n, n counted from 0 in turn, once decoded. Meanwhile this thread decodes the pieces
  // no worker has taken, as a worker does; when there are none and a worker is still at piece
  // n, it decodes piece n itself rather than wait: a worker whose processor is given to another
  // program for a while then holds up nothing but its own copy of the piece, which is dropped.
  // The piece stays valid until Release.
  TPiece& Wait(std::size_t n) {
    std::unique_lock lock(mutex_);
    while (!pieces_[n % ringSize_]->Done) {
      if (CanTake()) {
        DecodeNext(lock, states_.back());
      } else if (n < next_) {
        return TakeOver(n, lock);
      } else {
        done_.wait(lock);
      }
    }
    return *pieces_[n % ringSize_];
  }

  // Gives the place of the piece last waited for to the next one.
  void Release(TPiece& piece) {
    {
      const std::lock_guard lock(mutex_);
      piece.Done = false;
      piece.Counted = false;
      ++releasedCount_;
    }
    takeable_.notify_one();  // one place more: one piece more may be taken
  }

  // Decodes piece n, which was waited for, again with a later time: its lines then follow a
  // long line timed after the piece.
  void DecodeAgain(std::size_t n, TPiece& piece, const capture::TInstant& time) {
    piece.Out.Clear();
    piece.Err.Clear();
    piece.LongLine = -1;
    piece.ReadError = 0;
    piece.Time = time;
    std::unique_lock lock(mutex_, std::defer_lock);
    Decode(n, states_.back(), piece, lock, true);
  }

  // Pieces not yet given a time get this one at least: that of a long line written before them.
  void RaiseTimes(const capture::TInstant& time) {
    const std::lock_guard lock(mutex_);
    latest_ = latest_ ? capture::LaterOf(*latest_, time) : time;
  }

  // Whether a value field failed in any piece decoded; after Stop, since a worker may still be
  // decoding a piece when the writing ends early (a failed read or write).
  bool AnyFailed() const {
    assert(threads_.empty());
    return std::any_of(states_.begin(), states_.end(),
                       [](const TWorkerState& state) { return state.Writer.AnyFailed(); });
  }

  // Ends the workers once each has finished its piece.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    takeable_.notify_all();
    numberedChanged_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  bool CanTake() const { return next_ < count_ && next_ < releasedCount_ + ringSize_; }

  // Decodes piece n, which a worker is still decoding, in a place of its own, the worker's being
  // left to it and kept aside until the end; the lock is held before and after.
  TPiece& TakeOver(std::size_t n, std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<TPiece>& place = pieces_[n % ringSize_];
    // A place that an earlier take-over left to its worker, if that worker is done with it.
    auto spare = std::find_if(left_.begin(), left_.end(),
                              [](const std::unique_ptr<TPiece>& piece) { return piece->Done; });
    std::unique_ptr<TPiece> own =
        spare != left_.end() ? std::move(*spare) : std::make_unique<TPiece>();
    if (spare != left_.end()) left_.erase(spare);
    // What is known of the piece's lines stays with the piece: its count and, with times, its
    // time, if its worker counted the piece (before that it may still be reading the clock).
    own->Counted = place->Counted;
    if (own->Counted) {
      own->LineCount = place->LineCount;
      own->LinesBefore = place->LinesBefore;
      own->ReadTime = place->ReadTime;
      own->Time = place->Time;
    }
    own->Done = false;
    own->Out.Reserve(room_);
    std::swap(own, place);
    left_.push_back(std::move(own));
    DecodeTaken(n, states_.back(), *place, lock);
    return *place;
  }

  void Work(TWorkerState& state) {
    std::unique_lock lock(mutex_);
    for (;;) {
      takeable_.wait(lock, [this] { return stopping_ || next_ == count_ || CanTake(); });
      if (stopping_ || next_ == count_) return;
      DecodeNext(lock, state);
    }
  }

  // Takes the next piece and decodes it; the lock is held before and after.
  void DecodeNext(std::unique_lock<std::mutex>& lock, TWorkerState& state) {
    const std::size_t n = next_++;
    if (next_ == count_) takeable_.notify_all();  // the waiting workers are done
    TPiece& piece = *pieces_[n % ringSize_];
    piece.LineCount = 0;  // under the lock: another worker may count the piece
    DecodeTaken(n, state, piece, lock);
    done_.notify_one();  // only the writing thread waits for pieces
  }

  // Decodes piece n, taken by this thread, into `piece`: its records, or the error of its
  // reading or decoding; then marks it done. The lock is held before and after.
  void DecodeTaken(std::size_t n, TWorkerState& state, TPiece& piece,
                   std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    piece.Out.Clear();
    piece.Err.Clear();
    piece.LongLine = -1;
    piece.ReadError = 0;
    piece.Error = nullptr;
    try {
      Decode(n, state, piece, lock);
    } catch (...) {
      piece.Error = std::current_exception();
    }
    if (!lock.owns_lock()) lock.lock();
    // After a failure, so that later pieces do not wait.
    if (!piece.Counted) {
      if (times_ != nullptr) piece.ReadTime = times_->Clock->Now();
      Count(piece);
    }
    piece.Done = true;
  }

  // Records the line count of a piece, unless another worker did; under the lock.
  void Publish(TPiece& piece, unsigned long long lineCount) {
    if (piece.Counted) return;
    piece.LineCount = lineCount;
    Count(piece);
  }

  // Marks the piece counted and numbers every piece whose predecessors are all counted; under
  // the lock.
  void Count(TPiece& piece) {
    piece.Counted = true;
    const std::size_t before = numbered_;
    for (; numbered_ < next_; ++numbered_) {
      TPiece& first = *pieces_[numbered_ % ringSize_];
      if (!first.Counted) break;
      first.LinesBefore = linesNumbered_;
      linesNumbered_ += first.LineCount;
      if (times_ != nullptr) {
        latest_ = latest_ ? capture::LaterOf(*latest_, first.ReadTime) : first.ReadTime;
        first.Time = *latest_;
        if (!times_->First) times_->First = first.Time;
      }
    }
    if (numbered_ != before) numberedChanged_.notify_all();
  }

  // Reads piece n into `buffer`: returns the number of bytes, fewer where the file has become
  // shorter, or -errno.
  long long ReadPiece(std::size_t n, TReadBuffer& buffer) const {
    const long long start = begin_ + static_cast<long long>(n) * kPieceSize;
    return ReadRange(fd_, n == 0 ? start : start - 1, std::min(start + kPieceSize, end_), buffer);
  }

  struct TPieceLines {
    std::size_t First = std::string_view::npos;  // where the first line starts in the bytes read
    unsigned long long Count = 0;                // the lines that start in the piece
  };

  // The lines of piece n in its bytes as ReadPiece gives them. The line feeds before the last
  // byte end lines that start in the piece; one at the last byte ends the piece's last line.
  static TPieceLines LinesOf(std::size_t n, std::string_view head) {
    if (head.empty()) return {};
    const std::string_view starts = head.substr(0, head.size() - 1);
    std::size_t first = 0;
    if (n != 0) {
      const std::size_t found = starts.find('\n');
      if (found == std::string_view::npos) return {};  // within a line of an earlier piece
      first = found + 1;
    }
    return {first, 1 + CountLineFeeds(starts.substr(first))};
  }

  // Waits until every piece before n is counted; the lock is held before and after. Without
  // times a piece not yet counted is counted here at once, since counting a piece costs less
  // than a thread's sleep and wake-up: a worker then never waits for another.
  void WaitForNumbers(std::size_t n, TReadBuffer& scratch, std::unique_lock<std::mutex>& lock) {
    if (times_ != nullptr) {
      // Only a piece's own worker knows when all its bytes were read.
      numberedChanged_.wait(lock, [this, n] { return stopping_ || numbered_ > n; });
      return;
    }
    while (!stopping_ && numbered_ <= n) {
      const std::size_t m = numbered_;  // taken, not yet counted
      lock.unlock();
      const long long count = ReadPiece(m, scratch);
      lock.lock();
      // Meanwhile its worker may have counted it, and its place in the ring have gone to a
      // later piece; a failed read is left to its worker to report, whose count is awaited.
      if (numbered_ != m) continue;
      if (count < 0) {
        numberedChanged_.wait(lock, [this, m] { return stopping_ || numbered_ > m; });
        continue;
      }
      Publish(*pieces_[m % ringSize_],
              LinesOf(m, {scratch.data(), static_cast<std::size_t>(count)}).Count);
    }
  }

  // The frame of the records of a piece of this time.
  void SetTime(TWorkerState& state, const capture::TInstant& time) const {
    state.Time = capture::MakeRecordTime(times_->Kind, time, times_->First.value_or(time));
    state.Frame = capture::MakeRecordFrame(format_, times_->FileColumn, &state.Time);
    state.Writer.SetFrame(state.Frame);
  }

  // `again`: by the writing thread, for a piece already counted and numbered (DecodeAgain).
  void Decode(std::size_t n, TWorkerState& state, TPiece& piece, std::unique_lock<std::mutex>& lock,
              bool again = false) {
    const long long count = ReadPiece(n, state.Input);
    if (count < 0) {
      piece.ReadError = static_cast<int>(-count);
      return;
    }
    const long long start = begin_ + static_cast<long long>(n) * kPieceSize;
    const long long from = n == 0 ? start : start - 1;
    const long long stop = from + count;
    const std::string_view head(state.Input.data(), static_cast<std::size_t>(count));
    const TPieceLines lines = LinesOf(n, head);
    const bool numbered = state.Writer.NumbersLines();
    assert(numbered || times_ == nullptr);  // timed records show their line numbers
    // Without times the count is told at once, so that the pieces after need not wait for the
    // end of this one's last line.
    if (numbered && times_ == nullptr) {
      lock.lock();
      Publish(piece, lines.Count);
      lock.unlock();
    }

    // The piece's last line ends at `stop` or further on.
    std::size_t linesEnd = head.size();
    if (lines.First != std::string_view::npos && head.back() != '\n' && stop < end_) {
      // Where the last line starts, before the reading below may move the buffer.
      const std::size_t lastLineFeed = head.substr(0, head.size() - 1).rfind('\n');
      const long long length =
          ReadLineAt(fd_, stop, std::min(stop + kLongLineScan, end_), state.Input, head.size());
      if (length < 0) {
        piece.ReadError = static_cast<int>(-length);
        return;
      }
      const std::string_view rest(state.Input.data() + head.size(),
                                  static_cast<std::size_t>(length));
      if (!rest.empty() && rest.back() == '\n') {
        linesEnd += rest.size();
      } else {
        // A long line: the writing thread reads it whole.
        linesEnd = lastLineFeed == std::string_view::npos || lastLineFeed < lines.First
                       ? lines.First
                       : lastLineFeed + 1;
        piece.LongLine = from + static_cast<long long>(linesEnd);
      }
    }
    if (times_ != nullptr && !again) {
      piece.ReadTime = times_->Clock->Now();
      lock.lock();
      Publish(piece, lines.Count);
      lock.unlock();
    }
    if (lines.First == std::string_view::npos) return;

    if (again) {
      state.Writer.SetLinesBefore(piece.LinesBefore);
    } else if (numbered) {
      lock.lock();
      WaitForNumbers(n, state.Scratch, lock);
      const bool stopping = stopping_;
      lock.unlock();
      if (stopping) return;  // nothing more is written: the numbers may not be known
      state.Writer.SetLinesBefore(piece.LinesBefore);
    }
    if (times_ != nullptr) SetTime(state, piece.Time);
    const std::string_view decoded(state.Input.data() + lines.First, linesEnd - lines.First);
    state.Writer.Write(decoded, piece.Out, messagesInOut_ ? piece.Out : piece.Err);
  }

  const int fd_;
  const long long begin_;
  const long long end_;
  const std::size_t count_;  // the number of pieces
  const bool messagesInOut_;
  const TOutputFormat format_;
  TPieceTimes* const times_;  // nullptr: no times
  const std::size_t room_;    // reserved in each piece's Out
  const std::size_t ringSize_;
  std::unique_ptr<TRing> ring_;
  TRing& pieces_;  // a ring: piece n is *pieces_[n % ringSize_]
  // The places of pieces this thread took over, left to their workers (under the lock).
  std::vector<std::unique_ptr<TPiece>> left_;
  std::vector<TWorkerState> states_;  // one for each worker, and the caller's last
  std::mutex mutex_;
  std::condition_variable takeable_;         // a place in the ring is free, or the workers stop
  std::condition_variable numberedChanged_;  // more pieces are numbered, or the workers stop
  std::condition_variable done_;             // a piece is done
  std::size_t next_ = 0;                     // the next piece to take (under the lock)
  std::size_t numbered_ = 0;                 // pieces whose LinesBefore is known (under the lock)
  unsigned long long linesNumbered_ = 0;     // the lines of those pieces (under the lock)
  // With times: that of the last piece numbered, or later (RaiseTimes); under the lock.
  std::optional<capture::TInstant> latest_;
  std::size_t releasedCount_ = 0;  // pieces written out (under the lock)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void ReleaseParallelBuffers() {
  TKeptRing::Release();
}

TParallelResult DecodeFileInParallel(int fd, long long begin, long long end,
                                     const TFileRecords& file, unsigned workerCount,
                                     TOutputBuffer& out, TOutputBuffer& err, TPieceTimes* times) {
  assert(0 <= begin && begin <= end);
  const long long last = AfterLastLineFeed(fd, begin, end);
  if (last < 0) return {begin, 0, false, 0};  // no whole line, or a read failed: read in turn

  std::optional<TWorkers> made;
  try {
    made.emplace(fd, begin, last, file, UsefulWorkerCount(workerCount, last - begin), &err == &out,
                 times);
  } catch (const std::bad_alloc&) {
    return {begin, 0, false, 0};  // no room for the workers' buffers: read in turn
  }
  TWorkers& workers = *made;
  TParallelResult result{last, 0, false, 0};
  TRecordWriter longLines(file);  // for the lines left to this thread
  TReadBuffer longLine;
  std::optional<capture::TInstant> written;  // with times: the time of the records written last
  capture::TRecordTime longLineTime;
  capture::TRecordFrame longLineFrame;
  for (std::size_t n = 0; n < workers.Count(); ++n) {
    TPiece& piece = workers.Wait(n);
    if (piece.Error) std::rethrow_exception(piece.Error);
    if (times != nullptr && piece.ReadError == 0) {
      // Only records after a long line can have been given an earlier time.
      if (written && !piece.Out.View().empty() &&
          capture::LaterOf(piece.Time, *written) != piece.Time) {
        workers.DecodeAgain(n, piece, capture::LaterOf(piece.Time, *written));
      }
      written = written ? capture::LaterOf(*written, piece.Time) : piece.Time;
    }
    if (piece.ReadError != 0) {
      result.Error = piece.ReadError;
      break;
    }
    out.WriteThrough(piece.Out.View());
    if (&err != &out) err.Append(piece.Err.View());
    if (piece.LongLine >= 0 && out.Error() == 0) {
      const long long length = ReadLineAt(fd, piece.LongLine, last, longLine);
      if (length < 0) {
        result.Error = static_cast<int>(-length);
        break;
      }
      if (longLines.NumbersLines())
        longLines.SetLinesBefore(piece.LinesBefore + piece.LineCount - 1);
      if (times != nullptr) {
        written = capture::LaterOf(times->Clock->Now(), *written);
        workers.RaiseTimes(*written);
        longLineTime = capture::MakeRecordTime(times->Kind, *written, *times->First);
        longLineFrame = capture::MakeRecordFrame(file.Format, times->FileColumn, &longLineTime);
        longLines.SetFrame(longLineFrame);
      }
      longLines.Write({longLine.data(), static_cast<std::size_t>(length)}, out, err);
      longLine = TReadBuffer();  // its memory is given back before the next one
    }
    result.LastLine = piece.LinesBefore + piece.LineCount;
    if (out.Error() != 0) break;
    workers.Release(piece);
  }
  workers.Stop();
  result.AnyFailed = workers.AnyFailed() || longLines.AnyFailed();
  return result;
}

}  // namespace adc::cli
