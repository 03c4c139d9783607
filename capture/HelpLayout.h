// The layout of one option in a program's --help (CommandLine.h makes the whole list):
//
//   "  -m, --mode MODE" + the option's text from column kHelpColumn on, within kHelpWidth
//
// A head that leaves no two blanks before the column stands on a line of its own. The text's
// own line breaks are kept where all its lines fit; a run of lines of one indentation (a
// paragraph) of which one is too wide is filled anew, word by word, at that indentation. A
// word wider than the room is cut. So a text that a table gains later fits as well:
//
//   ("      --qos N", "the quality of service: 0, 1 (the default) or 2, of every message")
//   -> "      --qos N             the quality of service: 0, 1 (the default) or 2, of\n"
//      "                          every message\n"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace adc::capture {

inline constexpr std::size_t kHelpColumn = 28;
inline constexpr std::size_t kHelpWidth = 80;

namespace help_layout {

inline std::size_t Indentation(std::string_view line) {
  const std::size_t text = line.find_first_not_of(' ');
  return text == std::string_view::npos ? line.size() : text;
}

// The lines of a paragraph filled to `room` columns, each starting with `indent` blanks.
inline void Fill(const std::vector<std::string_view>& lines, std::size_t indent, std::size_t room,
                 std::vector<std::string>& out) {
  const std::string prefix(indent, ' ');
  const std::size_t width = room > indent + 1 ? room - indent : 1;
  std::string line;
  for (std::string_view paragraphLine : lines) {
    for (std::size_t at = 0; at < paragraphLine.size();) {
      at = paragraphLine.find_first_not_of(' ', at);
      if (at == std::string_view::npos) break;
      std::size_t end = paragraphLine.find(' ', at);
      if (end == std::string_view::npos) end = paragraphLine.size();
      std::string_view word = paragraphLine.substr(at, end - at);
      at = end;
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        out.push_back(prefix + line);
        line.clear();
      }
      while (word.size() > width) {  // cut: nothing else keeps it within the room
        if (!line.empty()) out.push_back(prefix + line);
        out.push_back(prefix + std::string(word.substr(0, width)));
        word.remove_prefix(width);
        line.clear();
      }
      if (!line.empty()) line += ' ';
      line += word;
    }
  }
  if (!line.empty()) out.push_back(prefix + line);
}

}  // namespace help_layout

// The entry of one option: its head and its text ("\n" between the text's lines), ending with
// a line feed.
inline std::string OptionHelpEntry(std::string_view head, std::string_view help) {
  using help_layout::Indentation;
  std::vector<std::string_view> given;
  for (std::size_t begin = 0;;) {
    const std::size_t end = help.find('\n', begin);
    given.push_back(help.substr(begin, end - begin));
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  static_assert(kHelpWidth > kHelpColumn);
  const std::size_t room = kHelpWidth - kHelpColumn;
  std::vector<std::string> lines;
  for (std::size_t first = 0; first < given.size();) {
    const std::size_t indent = Indentation(given[first]);
    std::size_t last = first + 1;
    bool fits = given[first].size() <= room;
    for (; last < given.size() && Indentation(given[last]) == indent; ++last) {
      fits = fits && given[last].size() <= room;
    }
    const std::vector<std::string_view> paragraph(
        given.begin() + static_cast<std::ptrdiff_t>(first),
        given.begin() + static_cast<std::ptrdiff_t>(last));
    if (fits) {
      lines.insert(lines.end(), paragraph.begin(), paragraph.end());
    } else {
      help_layout::Fill(paragraph, indent, room, lines);
    }
    first = last;
  }

  std::string text(head);
  if (head.size() + 2 > kHelpColumn) {
    text += '\n';
    text += std::string(kHelpColumn, ' ');
  } else {
    text += std::string(kHelpColumn - head.size(), ' ');
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n" + std::string(kHelpColumn, ' ');
    text += lines[i];
  }
  text += '\n';
  return text;
}

}  // namespace adc::capture
