// A large regular file decoded by worker threads: the records and messages of its whole lines,
// byte for byte those of reading it in turn, written in the file's order.
//
// The bytes from `begin` to just past the last line feed before `end` are cut into pieces of
// kPieceSize bytes; piece n holds the lines that start in it, so each line belongs to exactly one
// piece wherever the cuts fall. A worker reads its piece with pread, counts its lines, learns from
// the pieces before it how many lines stand before its first one, and runs the file's
// TRecordWriter on it into the piece's own out and err buffers; the workers' writers are copies
// of one, which share the lines their decoders keep (LineDecoder.h). The calling thread writes
// the pieces out in order, and decodes pieces too while the next one is not done: pieces no
// worker has taken, and where there are none, the next one itself, rather than wait for a
// worker that another program keeps from its processor (its copy of the piece is dropped). So
// the writing never waits for a worker that is not running, and a worker on a processor that
// other programs keep busy can only help. The pieces' buffers are kept for the next
// large file and given back only by the end of the process.
//
// Workers are started only where they help: one for each few pieces beyond the calling thread's.
//
// With times (--timestamp), a worker reads the clock once the bytes of its piece are read, the
// end of its last line included, and the piece's time is the later of that reading and the time
// of the piece before, carried along as the line numbers are: every line of a piece has its
// piece's time, and the times never go back in the file's order.
//
// A piece's last line that goes on more than kLongLineScan bytes past the piece is left to the
// calling thread, which reads it whole and decodes it after the piece is written, straight into
// the output as the sequential path does: only one such line is in memory at a time, and each
// byte of the file is read at most about twice, whatever the length of its lines. Such a line is
// timed once it is read, no earlier than its piece; a later piece timed before that is decoded
// again by the calling thread with the line's time.
#pragma once

#include <optional>
#include <string_view>

#include "adcdecode/engine/OutputBuffer.h"
#include "adcdecode/engine/RecordWriter.h"
#include "capture/Timestamp.h"

namespace adc::cli {

// Small enough that the buffers of all workers together stay small: memory a process touches
// for the first time is dear.
inline constexpr long long kPieceSize = 1 << 16;
// How far a worker looks past its piece for the end of the piece's last line (at least one
// piece, so that ordinary lines cut by a piece's end stay with the worker).
inline constexpr long long kLongLineScan = 4 * kPieceSize;
static_assert(kLongLineScan >= kPieceSize);

struct TParallelResult {
  long long End = 0;                // where the lines handled end: the reading goes on from there
  unsigned long long LastLine = 0;  // the number of the last line handled, where lines are numbered
  bool AnyFailed = false;           // a value field failed to read
  int Error = 0;                    // errno of a failed read, after which nothing more was written
};

// The times of the records, with --timestamp.
struct TPieceTimes {
  capture::TTimestampKind Kind = capture::tkNone;
  capture::TClock* Clock = nullptr;  // read by several threads at once
  std::string_view FileColumn;       // the file column of the records, empty for none
  // The run's first time, from which elapsed counts: given where an earlier file set it, else
  // set to the time of the first piece.
  std::optional<capture::TInstant> First;
};

// With at most `workerCount` threads beside the calling one; fewer, or none, where the file is
// small or the system gives no more threads (the calling thread then decodes the pieces
// itself). Messages go to `err`,
// which may be `out` itself: they then stand right after the record of their line. Lines are
// numbered from `begin` on, the first being line 1. `times`: nullptr where the records carry
// no time; otherwise `file` is Timed.
TParallelResult DecodeFileInParallel(int fd, long long begin, long long end,
                                     const TFileRecords& file, unsigned workerCount,
                                     TOutputBuffer& out, TOutputBuffer& err,
                                     TPieceTimes* times = nullptr);

// Gives back the buffers kept for the next large file, before a run goes on to read an input
// that may last for days (a device, a pipe, a followed file).
void ReleaseParallelBuffers();

}  // namespace adc::cli
