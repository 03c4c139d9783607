/*
 * Checks the splitting of text into lines and the counting of line feeds against simpler
 * references. Each text of one table goes through both: SplitLines gathers what ForEachLine hands
 * its visitor, for comparison with PlainLines, and std::count gives the expected count. A second
 * test has the visitor end the walk early.
 */
#include "adcdecode/engine/LineFeeds.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

namespace adc::cli {
namespace {

using namespace std::string_literals;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  // This visitor never stops the walk, so the result must be true, for an empty text too.
  EXPECT_TRUE(ForEachLine(text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  }));
  return lines;
}

// The lines and the number of line feeds.
TEST(LineFeeds, LinesAsFoundOneByteAtATime) {
  struct TRow {
    const char* Name;
    std::string Text;
  };
  std::vector<TRow> rows = {
      {"empty", ""},
      {"one LF", "\n"},
      {"no end", "#ADC,1,0271"},
      {"CR LF and LF", "#ADC,1,1\r\n#ADC,1,2\n"},
      {"lone CR, CR CR LF, CR at the end", "a\rb\nc\r\r\n\r"},
      {"NUL bytes", "\0\n\0\r\n\0"s},
      {"bytes of every value", ""},
      {"LF at the end of a 64-byte piece", std::string(63, 'x') + "\n" + std::string(10, 'y')},
      {"CR and LF on both sides of a piece's end", std::string(63, 'x') + "\r\n" + "z\n"},
      {"LF first in the second piece", std::string(64, 'x') + "\nz"},
      {"long line", std::string(1000, 'x') + "\r\n" + std::string(129, 'y')},
  };
  // Index 6 is the "bytes of every value" row; a row inserted before it would shift the index.
  for (int byte = 0; byte < 256; ++byte) rows[6].Text += static_cast<char>(byte);
  // Lines of every length from 0 to 140 with both ends, so that line feeds fall on every
  // position of a piece, and texts cut after every byte.
  std::string lengths;
  for (std::size_t length = 0; length <= 140; ++length) {
    lengths +=
        std::string(length, static_cast<char>('a' + length % 26)) + (length % 2 ? "\r\n" : "\n");
  }
  rows.push_back({"every length", lengths});
  // Cut 3, for instance, gives "\nb\r", which ends between a CR and its LF.
  for (std::size_t cut = 0; cut <= 200; ++cut) rows.push_back({"cut", lengths.substr(0, cut)});

  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Name) + ", " + std::to_string(row.Text.size()) + " bytes");
    const std::vector<std::string> expected = adc::testing::PlainLines(row.Text);
    EXPECT_EQ(SplitLines(row.Text), expected);
    EXPECT_EQ(CountLineFeeds(row.Text),
              static_cast<std::size_t>(std::count(row.Text.begin(), row.Text.end(), '\n')));
  }
}

TEST(LineFeeds, StopsWhereTheVisitorSays) {
  const std::string text = std::string(100, 'x') + "\n" + "a\nb\nc";
  for (std::size_t stop = 1; stop <= 4; ++stop) {
    std::size_t visited = 0;
    // With stop 2 the visitor returns true at the first line and false at the second. Stop 4
    // refuses at "c", so even a stop on the last line must give false.
    EXPECT_FALSE(ForEachLine(text, [&](std::string_view) { return ++visited < stop; }));
    EXPECT_EQ(visited, stop);
  }
}

}  // namespace
}  // namespace adc::cli
