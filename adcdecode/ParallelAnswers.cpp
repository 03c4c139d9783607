#include "adcdecode/ParallelAnswers.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "adcdecode/LineReader.h"
#include "adcdecode/PosixIo.h"

namespace adc::cli {

namespace {

constexpr long long kFirstScan = 256;  // bytes read first when looking for a line feed

// Reads [from, to) of the file into `buffer`, growing it when needed. Returns the number of
// bytes read (fewer when the file has become shorter), or -errno.
long long ReadRange(int fd, long long from, long long to, TReadBuffer& buffer) {
  const auto size = static_cast<std::size_t>(to - from);
  if (buffer.size() < size) buffer = TReadBuffer(std::max(size, 2 * buffer.size()));
  std::size_t done = 0;
  while (done < size) {
    const long count =
        ReadAt(fd, buffer.data() + done, size - done, from + static_cast<long long>(done));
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
  for (long long step = kFirstScan; from < to; step = std::min(2 * step, kPieceSize)) {
    const long long start = std::max(from, to - step);
    if (ReadRange(fd, start, to, buffer) != to - start) return -1;
    const auto found =
        std::string_view(buffer.data(), static_cast<std::size_t>(to - start)).rfind('\n');
    if (found != std::string_view::npos) return start + static_cast<long long>(found) + 1;
    to = start;
  }
  return -1;
}

// Aligned, so that workers filling neighbouring pieces do not share a cache line.
struct alignas(64) TPiece {
  TMemoryBuffer Answers;
  int ReadError = 0;
  std::exception_ptr Error;  // what the worker threw
  bool Done = false;         // under the lock
};

// What a worker uses: made by the calling thread, so that the workers start without
// allocating, and aligned like TPiece.
struct alignas(64) TWorkerState {
  explicit TWorkerState(const TFileRecords& file) : Input(kPieceSize), Writer(file) {}
  TReadBuffer Input;
  TRecordWriter Writer;
};

// Piece n holds the lines that start in [begin + n kPieceSize, begin + (n + 1) kPieceSize);
// its worker finds where they start and end, as its neighbours do, and reads them.
class TWorkers {
 public:
  TWorkers(int fd, long long begin, long long end, const TFileRecords& file, unsigned count)
      : fd_(fd),
        begin_(begin),
        end_(end),
        count_(static_cast<std::size_t>((end - begin + kPieceSize - 1) / kPieceSize)),
        pieces_(2 * count) {
    for (TPiece& piece : pieces_) piece.Answers.Reserve(kPieceSize / 2);
    states_.reserve(count + 1);
    for (unsigned i = 0; i <= count; ++i) states_.emplace_back(file);  // the last for the caller
    // The workers wait for the lock until all of them have been started.
    std::exception_ptr failure;
    {
      const std::lock_guard lock(mutex_);
      try {
        for (unsigned i = 0; i < count; ++i) {
          threads_.emplace_back([this, &state = states_[i]] { Work(state); });
        }
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      Stop();
      std::rethrow_exception(failure);
    }
  }
  ~TWorkers() { Stop(); }
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  std::size_t Count() const { return count_; }

  // Waits for piece n, n counted from 0 in turn, and decodes pieces meanwhile, as a worker
  // does. The piece stays valid until Release.
  TPiece& Wait(std::size_t n) {
    TPiece& piece = pieces_[n % pieces_.size()];
    std::unique_lock lock(mutex_);
    while (!piece.Done) {
      if (CanTake()) {
        DecodeNext(lock, states_.back());
      } else {
        finished_.wait(lock);
      }
    }
    return piece;
  }

  // Gives the place of the piece last waited for to the next one.
  void Release(TPiece& piece) {
    {
      const std::lock_guard lock(mutex_);
      piece.Done = false;
      ++releasedCount_;
    }
    freed_.notify_one();
  }

 private:
  bool CanTake() const { return next_ < count_ && next_ < releasedCount_ + pieces_.size(); }

  void Work(TWorkerState& state) {
    std::unique_lock lock(mutex_);
    for (;;) {
      freed_.wait(lock, [this] { return stopping_ || next_ == count_ || CanTake(); });
      if (stopping_ || next_ == count_) return;
      DecodeNext(lock, state);
      finished_.notify_one();
    }
  }

  // Takes the next piece and decodes it; the lock is held before and after.
  void DecodeNext(std::unique_lock<std::mutex>& lock, TWorkerState& state) {
    const std::size_t n = next_++;
    lock.unlock();
    TPiece& piece = pieces_[n % pieces_.size()];
    piece.Answers.Clear();
    piece.ReadError = 0;
    piece.Error = nullptr;
    try {
      Decode(n, state, piece);
    } catch (...) {
      piece.Error = std::current_exception();
    }
    lock.lock();
    piece.Done = true;
  }

  void Decode(std::size_t n, TWorkerState& state, TPiece& piece) {
    const long long from = n == 0 ? begin_ : LineStart(n, state.Input);
    const long long to = n + 1 == count_ ? end_ : LineStart(n + 1, state.Input);
    // A file that changes meanwhile may move the ends; the piece is then empty, not negative.
    const long long count = from < 0 ? from
                            : to < 0 ? to
                                     : ReadRange(fd_, from, std::max(from, to), state.Input);
    if (count < 0) {
      piece.ReadError = static_cast<int>(-count);
    } else {
      const std::string_view lines(state.Input.data(), static_cast<std::size_t>(count));
      state.Writer.Write(lines, piece.Answers, piece.Answers);
    }
  }

  // Where the first line of piece n starts: just past the first line feed from the byte
  // before the piece on, end_ when there is none (the line began in an earlier piece and
  // goes on to the end), or -errno. Read in growing steps.
  long long LineStart(std::size_t n, TReadBuffer& buffer) const {
    long long from = begin_ + static_cast<long long>(n) * kPieceSize - 1;
    for (long long step = kFirstScan; from < end_; step = std::min(2 * step, kPieceSize)) {
      const long long count = ReadRange(fd_, from, std::min(from + step, end_), buffer);
      if (count < 0) return count;
      if (count == 0) break;
      const auto found =
          std::string_view(buffer.data(), static_cast<std::size_t>(count)).find('\n');
      if (found != std::string_view::npos) return from + static_cast<long long>(found) + 1;
      from += count;
    }
    return end_;
  }

  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    freed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  const int fd_;
  const long long begin_;
  const long long end_;
  const std::size_t count_;           // the number of pieces
  std::vector<TPiece> pieces_;        // a ring: piece n is pieces_[n % size]
  std::vector<TWorkerState> states_;  // one for each worker, and the caller's last
  std::mutex mutex_;
  std::condition_variable finished_;  // a piece is done
  std::condition_variable freed_;     // a place in the ring is free, or the workers stop
  std::size_t next_ = 0;              // the next piece to take (under the lock)
  std::size_t releasedCount_ = 0;     // pieces written out (under the lock)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

TParallelResult WriteAnswersInParallel(int fd, long long begin, long long end,
                                       const TFileRecords& file, unsigned workerCount,
                                       TOutputBuffer& out) {
  const long long last = AfterLastLineFeed(fd, begin, end);
  if (last < 0) return {begin, 0};  // no whole line, or a read failed: read in turn

  TWorkers workers(fd, begin, last, file, workerCount);
  for (std::size_t n = 0; n < workers.Count(); ++n) {
    TPiece& piece = workers.Wait(n);
    if (piece.Error) std::rethrow_exception(piece.Error);
    if (piece.ReadError != 0) return {last, piece.ReadError};
    out.WriteThrough(piece.Answers.View());
    if (out.Error() != 0) break;
    workers.Release(piece);
  }
  return {last, 0};
}

}  // namespace adc::cli
