// TLineAssembler: lines of pieces of any size, the tail of a line sent before the port was
// opened, which is dropped and counted unless it begins with '#', and lines past the limit.
#include "adcmonitor/LineAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace adc::monitor {
namespace {

struct TAssembled {
  std::vector<std::string> Lines;
  std::uint64_t Dropped = 0;
};

// Feeds the pieces after an open (or without one) and finishes the stream.
TAssembled Assemble(const std::vector<std::string>& pieces, bool afterOpen) {
  TLineAssembler assembler;
  TAssembled assembled;
  if (afterOpen) assembler.StartAfterOpen();
  auto take = [&](std::string_view line) { assembled.Lines.emplace_back(line); };
  for (const std::string& piece : pieces) assembler.Feed(piece, take);
  assembler.Finish(take);
  assembled.Dropped = assembler.DroppedCount();
  return assembled;
}

TEST(LineAssembler, TheTailOfALineSentBeforeTheOpenIsDroppedAndCounted) {
  const struct {
    const char* Why;
    std::vector<std::string> Pieces;
    bool AfterOpen;
    std::vector<std::string> Lines;
    std::uint64_t Dropped;
  } rows[] = {
      {"a tail, then whole lines", {"C,1,0271\r\n#ADC,2,0001\r\n"}, true, {"#ADC,2,0001"}, 1},
      {"the tail in pieces", {"DC,1", ",0271", "\r\n#ADC,2,0001\n"}, true, {"#ADC,2,0001"}, 1},
      // The line may have begun exactly when the port opened.
      {"a first line that begins with '#'", {"#ADC,1,0271\r\n"}, true, {"#ADC,1,0271"}, 0},
      {"'#' in the first piece of several", {"#AD", "C,1,0271\r\n"}, true, {"#ADC,1,0271"}, 0},
      // Only the first line is a tail: later refused lines are lines.
      {"only the first line", {"x\nADC,1,0271\n"}, true, {"ADC,1,0271"}, 1},
      {"a bare line end as the tail", {"\r\n#ADC,1,0005\r\n"}, true, {"#ADC,1,0005"}, 1},
      {"no open: every line is handed on",
       {"C,1,0271\r\n#ADC,2,0001\r\n"},
       false,
       {"C,1,0271", "#ADC,2,0001"},
       0},
      {"the bytes after the last line feed",
       {"#ADC,1,1\n#ADC,1,2"},
       false,
       {"#ADC,1,1", "#ADC,1,2"},
       0},
  };
  for (const auto& row : rows) {
    const TAssembled assembled = Assemble(row.Pieces, row.AfterOpen);
    EXPECT_EQ(assembled.Lines, row.Lines) << row.Why;
    EXPECT_EQ(assembled.Dropped, row.Dropped) << row.Why;
  }
}

// A line longer than the limit ("|" in Lines, in its place) is dropped up to its line feed as
// its bytes come (the window's memory with 50 MB of them: MonitorWindowTest).
TEST(LineAssembler, ALineLongerThanTheLimitIsDroppedAsItComes) {
  const std::string nuls(100000, '\0');  // a line held in break
  const struct {
    const char* Why;
    std::size_t MaxLine;
    std::vector<std::string> Pieces;
    bool AfterOpen;
    std::string Lines;  // each line followed by ";"
    std::uint64_t TooLong;
    std::uint64_t Dropped;
  } rows[] = {
      {"short lines pass", 11, {"#ADC,1,0271\r\n#ADC,2,1\n"}, false, "#ADC,1,0271;#ADC,2,1;", 0, 0},
      {"one byte more", 10, {"#ADC,1,0271\n#B\n"}, false, "|#B;", 1, 1},
      {"CR LF is not counted", 4, {"#A,1\r", "\n"}, false, "#A,1;", 0, 0},
      {"a lone CR is", 4, {"#A,1\r#\n"}, false, "|", 1, 1},
      {"in its place", 4, {"#A,1\n#ADC,1,2\n#B\n"}, false, "#A,1;|#B;", 1, 1},
      {"in pieces", 4, {"#A", "DC,1,", "0271", "\n#B\n"}, false, "|#B;", 1, 1},
      {"a line without end", 16, {"#A\n", nuls, nuls, "\r\n#B\n"}, false, "#A;|#B;", 1, 1},
      {"the tail after an open is no line too long", 16, {nuls, "\n#B\n"}, true, "#B;", 0, 1},
      {"no limit: a replay's lines",
       TLineAssembler::kNoLimit,
       {"#A", nuls, "\n"},
       false,
       "#A" + nuls + ";",
       0,
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Why);
    TLineAssembler assembler(row.MaxLine);
    if (row.AfterOpen) assembler.StartAfterOpen();
    std::string lines;
    for (const std::string& piece : row.Pieces) {
      assembler.Feed(
          piece,
          [&](std::string_view line) {
            lines += line;
            lines += ';';
          },
          [&] { lines += '|'; });
    }
    EXPECT_EQ(lines, row.Lines);
    EXPECT_EQ(assembler.TooLongCount(), row.TooLong);
    EXPECT_EQ(assembler.DroppedCount(), row.Dropped);
    EXPECT_FALSE(assembler.HasPartialLine());
  }
}

TEST(LineAssembler, AResetDropsAndCountsTheUnfinishedLine) {
  TLineAssembler assembler;
  std::vector<std::string> lines;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  assembler.Feed("#ADC,1,02", take);
  EXPECT_TRUE(assembler.Reset());
  EXPECT_FALSE(assembler.Reset()) << "nothing left to drop";
  assembler.Feed("#ADC,2,0001\n", take);
  EXPECT_EQ(lines, std::vector<std::string>{"#ADC,2,0001"});
  EXPECT_EQ(assembler.DroppedCount(), 1u);
}

}  // namespace
}  // namespace adc::monitor
