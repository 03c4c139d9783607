// Mode raw with the answer format on a large regular file: the answers of its whole lines made
// by worker threads, a piece of the file each, and written in the file's order.
//
// The bytes from `begin` to the last line feed before `end` are cut into pieces of about
// kPieceSize bytes, each ending just after a line feed. A worker reads its piece with pread
// into its own buffer and writes the answers into memory (TRecordWriter, as for every other
// input); the calling thread writes them out in order, and decodes pieces too while the next
// one is not done. An answer of mode raw needs nothing of the lines before it, not even their
// number, and no message ever goes to standard error, so the output is byte for byte that of
// reading the file in turn.
#pragma once

#include "adcdecode/OutputBuffer.h"
#include "adcdecode/RecordWriter.h"

namespace adc::cli {

// Small enough that the buffers of all workers together stay small: memory a process touches
// for the first time is dear.
inline constexpr long long kPieceSize = 1 << 16;

struct TParallelResult {
  long long End = 0;  // where the lines handled end: the reading goes on from there
  int Error = 0;      // errno of a failed read, after which nothing more was written
};

// With `workerCount` threads beside the calling one.
TParallelResult WriteAnswersInParallel(int fd, long long begin, long long end,
                                       const TFileRecords& file, unsigned workerCount,
                                       TOutputBuffer& out);

}  // namespace adc::cli
