// The check of a program's printed --help against its options: every line within 80 columns,
// however long a table's texts, and every option's head and text there, word for word.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "capture/CommandLine.h"

namespace adc::testing {

// Blanks of any kind and number as one blank: what survives any line breaking.
inline std::string Words(std::string_view text) {
  std::string words;
  for (const char c : text) {
    if (c == ' ' || c == '\n') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else {
      words += c;
    }
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

inline void ExpectEveryLineWithinEightyColumns(const std::string& help) {
  std::size_t lineNumber = 0;
  for (std::size_t begin = 0, end; begin < help.size(); begin = end + 1) {
    end = help.find('\n', begin);
    if (end == std::string::npos) end = help.size();
    ++lineNumber;
    EXPECT_LE(end - begin, 80u) << "line " << lineNumber << ": " << help.substr(begin, end - begin);
  }
}

// Each option's head ("-m, --mode MODE") and text, however the lines are broken.
inline void ExpectEveryOptionWithItsText(const std::string& help,
                                         const std::vector<capture::TOptionText>& options) {
  const std::string printed = Words(help);
  for (const capture::TOptionText& option : options) {
    std::string head = option.Short != 0 ? std::string("-") + option.Short + ", " : "";
    head += option.Long;
    if (!option.Value.empty()) {
      head += (option.OptionalValue ? "" : " ") + std::string(option.Value);
    }
    EXPECT_NE(printed.find(Words(head + " " + std::string(option.Help))), std::string::npos)
        << head;
  }
}

inline void ExpectHelpFitsAndHoldsEveryOption(const std::string& help,
                                              const std::vector<capture::TOptionText>& options) {
  ExpectEveryLineWithinEightyColumns(help);
  ExpectEveryOptionWithItsText(help, options);
}

}  // namespace adc::testing
