#include "adcdecode/engine/LineReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace adc::cli {
namespace {

// Everything the reader hands on from a pipe that a writer fills piece by piece.
struct TReadResult {
  std::string Bytes;       // the runs of lines, one after another
  bool WholeLines = true;  // every run but the last ended with a line feed
  int Reads = 0;           // how often the reader was about to read
};

TReadResult ReadThroughPipe(const std::vector<std::string>& pieces) {
  int fds[2];
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&pieces, fd = fds[1]] {
    for (const std::string& piece : pieces) {
      for (std::size_t done = 0; done < piece.size();) {
        const ssize_t count = write(fd, piece.data() + done, piece.size() - done);
        if (count <= 0) break;
        done += static_cast<std::size_t>(count);
      }
    }
    close(fd);
  });
  TReadResult result;
  TLineReader reader(fds[0], [&result] { ++result.Reads; });
  std::string_view lines;
  std::string last;
  while (reader.NextLines(lines) == TLineReader::lsLines) {
    if (!last.empty() && last.back() != '\n') result.WholeLines = false;
    last = lines;
    result.Bytes += lines;
  }
  writer.join();
  close(fds[0]);
  return result;
}

TEST(LineReader, HandsOnEveryByteInRunsOfWholeLines) {
  struct TRow {
    const char* Name;
    std::vector<std::string> Pieces;
  };
  const std::string longLine = std::string(300000, '7') + "\n";  // grows the buffer twice
  const TRow rows[] = {
      {"nothing", {}},
      {"one line", {"#ADC,1,0271\r\n"}},
      {"a line in three pieces", {"#ADC,", "1,02", "71\n"}},
      {"last line without an end", {"a\nb\n", "c"}},
      {"only a line without an end", {"abc"}},
      {"odd pieces", {"a\nbc", "d\ne", "f", "\r\n", "\n\n"}},
      {"long line between short ones", {"x\ny", longLine, "z\n", longLine.substr(5)}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string expected;
    for (const std::string& piece : row.Pieces) expected += piece;
    const TReadResult result = ReadThroughPipe(row.Pieces);
    EXPECT_EQ(result.Bytes, expected);
    EXPECT_TRUE(result.WholeLines);
    EXPECT_GE(result.Reads, 1);
  }
}

// The runs of lines of at most a limit: a longer line is dropped ("|" in Runs, in its place
// among the lines), also while it is still coming, and what is held stays within the limit.
TEST(LineRuns, ALineLongerThanTheLimitIsDroppedInItsPlaceAndNeverHeld) {
  struct TRow {
    const char* Name;
    std::size_t MaxLine;
    std::vector<std::string> Pieces;
    std::string Runs;  // the runs one after another, "|" for each line dropped
  };
  const std::string nuls(200000, '\0');  // a line held in break, past the first buffer
  const TRow rows[] = {
      {"short lines pass", 11, {"#ADC,1,0271\n#ADC,2,0300\r\n"}, "#ADC,1,0271\n#ADC,2,0300\r\n"},
      {"CR LF is not counted", 4, {"#A,1\r\n"}, "#A,1\r\n"},
      {"a lone CR counts", 4, {"#A,1\r#\n"}, "|"},
      {"one byte more is dropped", 10, {"#ADC,1,0271\n#B\n"}, "|#B\n"},
      {"in the middle of a run", 4, {"#A,1\r\n#ADC,1,2\n#B\n"}, "#A,1\r\n|#B\n"},
      {"two in a row", 4, {"#ADC,1\n#ADC,2\n#C\n"}, "||#C\n"},
      {"dropped as it comes", 4, {"#A", "DC,1,", "0271", "\n#B\n"}, "|#B\n"},
      {"its line feed in a later piece", 16, {"#A\n", nuls, nuls, "\n#B\n"}, "#A\n|#B\n"},
      {"a CR at the limit waits for its LF", 4, {"#A,1\r", "\n"}, "#A,1\r\n"},
      {"an empty line is a line", 1, {"\n\r\n"}, "\n\r\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TLineRuns runs(1u << 16);
    std::string seen;
    for (const std::string& piece : row.Pieces) {
      for (std::size_t done = 0; done < piece.size();) {
        const std::span<char> space = runs.Space();
        const std::size_t count = std::min(space.size(), piece.size() - done);
        std::memcpy(space.data(), piece.data() + done, count);
        runs.Added(count);
        done += count;
        std::string_view lines;
        for (;;) {
          const TLineRuns::TBoundedRun run = runs.NextBoundedRun(lines, row.MaxLine);
          if (run == TLineRuns::brNone) break;
          seen += run == TLineRuns::brTooLong ? std::string_view("|") : lines;
        }
        EXPECT_LE(runs.Pending().size(), row.MaxLine + 1) << "held past the limit";
      }
    }
    EXPECT_EQ(seen, row.Runs);
  }
}

// Growing moves the pages of the buffer instead of copying: the bytes must come along.
TEST(ReadBuffer, GrowingKeepsEveryByteAndAlignsTheStart) {
  TReadBuffer buffer(1000);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<char>(i * 7);
  for (const std::size_t size : {1000u, 4096u, 1u << 20, 3u << 20}) {
    SCOPED_TRACE(size);
    buffer.Grow(size);
    EXPECT_EQ(buffer.size(), size);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % TReadBuffer::kAlignment, 0u);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < 1000; ++i) wrong += buffer.data()[i] != static_cast<char>(i * 7);
    EXPECT_EQ(wrong, 0u);
    buffer.data()[size + TReadBuffer::kPadding - 1] = 'x';  // the padding may be written too
  }
}

}  // namespace
}  // namespace adc::cli
