// TTrace's pieces and bounds, and TLineAssembler against adcdecode's own line splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adcdecode/engine/LineFeeds.h"
#include "adcmonitor/LineAssembler.h"
#include "adcmonitor/Trace.h"

namespace adc::monitor {
namespace {

// Copies the index of each piece's first point into a vector, which EXPECT_EQ can compare with a
// list and print. A trace without points still gives {0}.
std::vector<std::size_t> Starts(const TTrace& trace) {
  return {trace.PieceStarts().begin(), trace.PieceStarts().end()};
}

TEST(Trace, BreaksStartPiecesOnlyBetweenPoints) {
  TTrace trace;
  trace.Break();  // before any point: nothing to break
  trace.Append(1, 10);
  trace.Append(2, 20);
  trace.Break();
  trace.Break();  // twice in one gap is one break
  trace.Append(5, 50);
  trace.Break();  // a break with no point after it yet
  // Two points precede the first break, so the second piece starts at index 2. The last break is
  // only pending and adds no start.
  EXPECT_EQ(Starts(trace), (std::vector<std::size_t>{0, 2}));
  trace.Append(6, 60);
  // The pending break takes effect with this point, the fourth, at index 3.
  EXPECT_EQ(Starts(trace), (std::vector<std::size_t>{0, 2, 3}));
  trace.Clear();
  EXPECT_TRUE(trace.Xs().empty());
  EXPECT_EQ(Starts(trace), (std::vector<std::size_t>{0}));
}

TEST(Trace, AClockThatStepsBackDoesNotUnsortTheTimes) {
  TTrace trace;
  trace.Append(10, 1);
  trace.Append(7, 2);
  // The time 7 is raised to 10, the latest before it, while the value 2 is kept.
  EXPECT_EQ(trace.Xs()[1], 10);
  EXPECT_EQ(trace.Ys()[1], 2);
}

TEST(Trace, DropsTheOldestQuarterAtTheBoundAndKeepsThePieces) {
  TTrace trace;
  const std::size_t quarter = TTrace::kMaxPoints / 4;
  for (std::size_t i = 0; i < TTrace::kMaxPoints; ++i) {
    // One break falls just before the cut at quarter and one ten points after it, to cover both a
    // piece that loses its start and one that only shifts.
    if (i == quarter - 1 || i == quarter + 10) trace.Break();
    trace.Append(static_cast<double>(i), 0);
  }
  // The trace is now full, but nothing has been dropped yet; the next Append does that.
  ASSERT_EQ(Starts(trace), (std::vector<std::size_t>{0, quarter - 1, quarter + 10}));
  trace.Append(static_cast<double>(TTrace::kMaxPoints), 0);
  EXPECT_EQ(trace.Xs().size(), TTrace::kMaxPoints - quarter + 1);
  // Each time equals its original index, so the first one left tells how many points went.
  EXPECT_EQ(trace.Xs().front(), static_cast<double>(quarter));
  // The piece that started among the dropped points goes on from 0; the later one moves.
  EXPECT_EQ(Starts(trace), (std::vector<std::size_t>{0, 10}));
}

// The lines of the text as adcdecode splits it, the reference for TLineAssembler.
std::vector<std::string> ReferenceLines(std::string_view text) {
  std::vector<std::string> lines;
  cli::ForEachLine(text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

// Feeds the text in pieces of pieceSize bytes, the last one possibly shorter, and collects the
// lines. pieceSize must be above 0, or the loop would not advance.
std::vector<std::string> AssembledLines(std::string_view text, std::size_t pieceSize) {
  std::vector<std::string> lines;
  TLineAssembler assembler;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  for (std::size_t at = 0; at < text.size(); at += pieceSize) {
    assembler.Feed(text.substr(at, pieceSize), take);
  }
  // Only after the last piece: this hands over a line that has no end, such as "#ADC,2".
  assembler.Finish(take);
  return lines;
}

TEST(LineAssembler, SplitsLikeAdcdecodeWhereverThePiecesEnd) {
  const struct {
    const char* Why;
    // A std::string, not a const char*, because the row with the NUL byte needs its length of 10
    // stated.
    std::string Text;
  } rows[] = {
      {"LF and CR LF", "#ADC,1,0271\n#ADC,2,0001\r\n"},
      {"a last line without an end", "#ADC,1,0271\n#ADC,2"},
      {"a last line ending in CR keeps it", "#ADC,1,0271\r"},
      {"a lone CR inside a line stays", "#A\rDC,1,1\n"},
      {"empty lines", "\n\r\n\n"},
      {"CR CR LF drops one CR", "x\r\r\n"},
      {"NUL bytes belong to the line", std::string("#ADC,1,\0"
                                                   "1\n",
                                                   10)},
  };
  for (const auto& row : rows) {
    const auto expected = ReferenceLines(row.Text);
    // Trying every size puts a cut between CR and LF too: the first text has 25 bytes, so pieces
    // of 24 end with the CR and leave the LF on its own.
    for (std::size_t piece = 1; piece <= row.Text.size(); ++piece) {
      EXPECT_EQ(AssembledLines(row.Text, piece), expected) << row.Why << ", pieces of " << piece;
    }
  }
}

TEST(LineAssembler, ResetForgetsAPartialLine) {
  TLineAssembler assembler;
  std::vector<std::string> lines;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  assembler.Feed("#ADC,1,02", take);
  EXPECT_TRUE(assembler.HasPartialLine());
  // Without this the next Feed would continue the old line and yield "#ADC,1,02#ADC,2,0003".
  assembler.Reset();
  assembler.Feed("#ADC,2,0003\n", take);
  EXPECT_EQ(lines, (std::vector<std::string>{"#ADC,2,0003"}));
}

}  // namespace
}  // namespace adc::monitor
