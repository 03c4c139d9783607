// The texts of the application shell: the application title, the error box's shortening of a
// long text, the fatal-error text, and what the fatal report learns about an error (class,
// module, place).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>

#include "adcreader/Characters.h"
#include "adcreader/ErrorReport.h"
#include "adcreader/FatalError.h"
#include "adcreader/ProgramIdentity.h"
#include "decoder/Exceptions.h"

// An error class of the test's own, at global scope so that its readable name is plain.
class EWindowTrouble : public adc::Exception {
 public:
  using adc::Exception::Exception;
};

namespace {

// A test name from a row's reason: letters and digits kept, everything else "_".
struct RowName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (const char c : std::string(info.param.why)) {
      name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
  }
};

struct TitleRow {
  const char* why;
  QString programFile;
  QString title;
};

class TitleFromProgramFileTest : public ::testing::TestWithParam<TitleRow> {};

TEST_P(TitleFromProgramFileTest, NameCutAtFirstDotRestLowerCased) {
  EXPECT_EQ(TitleFromProgramFile(GetParam().programFile).toStdString(),
            GetParam().title.toStdString());
}

const QString kLongName = QString(300, u'X');

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleFromProgramFileTest,
    ::testing::Values(
        TitleRow{"plain name", "/usr/local/bin/reader", "reader"},
        TitleRow{"upper case with extension", "/opt/tools/READER.EXE", "Reader"},
        TitleRow{"several dots: only before the first", "/home/op/Reader.old.bin", "Reader"},
        TitleRow{"leading dot: empty", "/home/op/.reader", ""},
        TitleRow{"no separator: whole", "READER", "Reader"},
        TitleRow{"dots in folders do not count", "/opt/v1.2/ADC.reader", "Adc"},
        TitleRow{"first character keeps its case", "/bin/aBC", "abc"},
        TitleRow{"digit first", "/bin/7ZIP", "7zip"},
        TitleRow{"trailing separator: empty", "/opt/tools/", ""}, TitleRow{"empty path", "", ""},
        TitleRow{"non-ASCII letters follow Unicode case rules", QString::fromUtf8("/opt/ÄÖÜ.bin"),
                 QString::fromUtf8("Äöü")},
        // A character outside the Basic Multilingual Plane is one character, not two halves.
        TitleRow{"first character beyond U+FFFF", QString::fromUtf8("/opt/\U00010400\U00010400"),
                 QString::fromUtf8("\U00010400\U00010428")},
        // The title is the file name, at most 255 characters of it, however deep the folder.
        TitleRow{"long name cut to 255", "/opt/" + kLongName, "X" + QString(254, u'x')},
        TitleRow{"deep folder does not cut the name", "/" + QString(300, u'd') + "/ADCREADER.EXE",
                 "Adcreader"}),
    RowName());

// `count` copies of one character, which may lie beyond U+FFFF.
QString Repeated(char32_t character, int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QString::fromUcs4(&character, 1);
  return text;
}

const QString kEllipsis = QString(QChar(0x2026));

// Where the first and the last two characters lie: a pair is one character, a surrogate
// without its partner (a text from outside may hold one) one on its own.
struct CharacterRow {
  const char* why;
  QString text;
  qsizetype endOfFirstTwo;
  qsizetype startOfLastTwo;
};

class CharactersTest : public ::testing::TestWithParam<CharacterRow> {};

TEST_P(CharactersTest, PairsCountOnceLoneSurrogatesAlone) {
  EXPECT_EQ(EndOfFirstCharacters(GetParam().text, 2), GetParam().endOfFirstTwo);
  EXPECT_EQ(StartOfLastCharacters(GetParam().text, 2), GetParam().startOfLastTwo);
}

const QChar kHigh(0xD801);
const QChar kLow(0xDC00);

INSTANTIATE_TEST_SUITE_P(
    Units, CharactersTest,
    ::testing::Values(CharacterRow{"empty", "", 0, 0}, CharacterRow{"one character", "a", 1, 0},
                      CharacterRow{"plain", "abcd", 2, 2},
                      CharacterRow{"pairs", Repeated(U'𐐀', 3), 4, 2},
                      CharacterRow{"lone high before a plain", QString(kHigh) + "bcd", 2, 2},
                      CharacterRow{"lone low after a plain", QString("abc") + kLow, 2, 2},
                      CharacterRow{"low then high is no pair", QString("a") + kLow + kHigh + "d", 2,
                                   2}),
    RowName());

struct BoxTextRow {
  const char* why;
  QString text;
  QString shown;
};

class ShortenedForBoxTest : public ::testing::TestWithParam<BoxTextRow> {};

TEST_P(ShortenedForBoxTest, WholeUpToTheLimitElseBothEndsAroundAnEllipsis) {
  EXPECT_EQ(ShortenedForBox(GetParam().text).toStdString(), GetParam().shown.toStdString());
}

// The limit is 256 characters, 64 kept at each end; the rows spell these out, so that a change
// of the constants shows here.
static_assert(kBoxTextMaxCharacters == 256 && kBoxTextKeptAtEachEnd == 64);

INSTANTIATE_TEST_SUITE_P(
    Lengths, ShortenedForBoxTest,
    ::testing::Values(
        BoxTextRow{"empty", "", ""}, BoxTextRow{"short", "Why?.", "Why?."},
        BoxTextRow{"exactly the limit stays whole", QString(256, u'a'), QString(256, u'a')},
        BoxTextRow{"one over the limit keeps both ends",
                   QString(100, u'a') + QString(57, u'b') + QString(100, u'c'),
                   QString(64, u'a') + kEllipsis + QString(64, u'c')},
        // 256 characters of two UTF-16 units each: a count of units would cut them.
        BoxTextRow{"characters beyond U+FFFF count once", Repeated(U'𐐀', 256), Repeated(U'𐐀', 256)},
        BoxTextRow{"characters beyond U+FFFF kept whole at both ends",
                   Repeated(U'𐐀', 100) + QString(57, u'b') + Repeated(U'𐐨', 100),
                   Repeated(U'𐐀', 64) + kEllipsis + Repeated(U'𐐨', 64)},
        // The 64th character from the start ends one unit later than the 64th unit.
        BoxTextRow{"cut after a pair, not inside it", "a" + Repeated(U'𐐀', 300),
                   "a" + Repeated(U'𐐀', 63) + kEllipsis + Repeated(U'𐐀', 64)},
        BoxTextRow{"a value field of ten million characters",
                   "'abc" + QString(10'000'000, u'5') + "xyz' is not a valid integer value.",
                   "'abc" + QString(60, u'5') + kEllipsis + QString(30, u'5') +
                       "xyz' is not a valid integer value."}),
    RowName());

struct FatalRow {
  const char* why;
  std::string message;
  std::string secondLine;
};

class FatalErrorTextTest : public ::testing::TestWithParam<FatalRow> {};

TEST_P(FatalErrorTextTest, OnlyAFinalFullStopKeepsTheFullStopAway) {
  const TErrorSite site{"adcreader", 0x1A2B};
  EXPECT_EQ(FatalErrorText("adc::EConvertError", site, GetParam().message),
            "Exception adc::EConvertError in module adcreader at 00001A2B.\n" +
                GetParam().secondLine + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    ByLastCharacter, FatalErrorTextTest,
    ::testing::Values(FatalRow{"letter", "Out of memory", "Out of memory."},
                      FatalRow{"full stop", "Done.", "Done."},
                      FatalRow{"exclamation differs from the box", "Stop!", "Stop!."},
                      FatalRow{"apostrophe differs from the box", "'abc'", "'abc'."},
                      FatalRow{"blank differs from the box", "a ", "a ."},
                      FatalRow{"empty stays empty", "", ""}),
    RowName());

TEST(FatalErrorTextTest, AddressIsEightUpperCaseHexDigits) {
  EXPECT_EQ(FatalErrorText("E", {"m", 0}, "x"), "Exception E in module m at 00000000.\nx.\n");
  EXPECT_EQ(FatalErrorText("E", {"m", 0xDEADBEEF}, "x"),
            "Exception E in module m at DEADBEEF.\nx.\n");
}

// Not inlined, so that the throw happens inside this function's own code.
[[gnu::noinline]] void ThrowWindowTrouble() {
  throw EWindowTrouble("window trouble");
}

std::exception_ptr Caught(void (*thrower)()) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(FatalErrorReportTest, NamesTheClassReadably) {
  EXPECT_EQ(ErrorClassName(std::make_exception_ptr(adc::EConvertError("x"))), "adc::EConvertError");
  EXPECT_EQ(ErrorClassName(std::make_exception_ptr(std::runtime_error("x"))), "std::runtime_error");
  EXPECT_EQ(ErrorClassName(std::make_exception_ptr(42)), "int");
}

TEST(FatalErrorReportTest, PlaceOfThrowIsInsideTheThrowingFunction) {
  const std::exception_ptr error = Caught(ThrowWindowTrouble);
  const std::optional<TErrorSite> site = ErrorSiteOf(error);
  ASSERT_TRUE(site.has_value());
  EXPECT_EQ(QString::fromStdString(site->ModuleName), QFileInfo(ProgramFilePath()).fileName());

  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ThrowWindowTrouble), &info), 0);
  const auto start = reinterpret_cast<std::uintptr_t>(&ThrowWindowTrouble) -
                     reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  EXPECT_GE(site->Offset, start);
  // A generous bound: the function is a few hundred bytes even with sanitizers, far less than
  // the distance to any other module or to a wrong base.
  EXPECT_LT(site->Offset, start + 4096) << "offset not inside ThrowWindowTrouble";

  const std::string text = FatalErrorReport(error);
  EXPECT_EQ(text.substr(0, text.find(" in module ")), "Exception EWindowTrouble");
  EXPECT_EQ(text.substr(text.find('\n')), "\nwindow trouble.\n");
}

TEST(FatalErrorReportTest, UnknownPlaceWhenTheLastThrowWasOfAnotherType) {
  const std::exception_ptr error = Caught(ThrowWindowTrouble);
  try {
    throw std::runtime_error("later");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(ErrorSiteOf(error).has_value());
  const std::string text = FatalErrorReport(error);
  EXPECT_NE(text.find(" at 00000000.\n"), std::string::npos) << text;
}

TEST(FatalErrorReportTest, ErrorOfAnUnknownKindHasAnEmptyMessage) {
  EXPECT_EQ(FatalErrorReport(std::make_exception_ptr(42)).substr(0, 14), "Exception int ");
  const std::string text = FatalErrorReport(std::make_exception_ptr(42));
  EXPECT_EQ(text.substr(text.find('\n')), "\n\n");
}

}  // namespace
