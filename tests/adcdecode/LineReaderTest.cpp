#include "adcdecode/engine/LineReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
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
