// The user's decimal symbol, read from the locale named by the environment. The locales are
// compiled for the test into a private directory (LOCPATH), so the test does not depend on
// which locales the machine has generated.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "decoder/LocaleDecimal.h"

namespace adc {
namespace {

class LocaleDecimalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ =
        std::filesystem::temp_directory_path() / ("adc-locales-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
    available_ = Compile("de_DE", "de_DE.UTF-8") && Compile("ps_AF", "ps_AF.UTF-8") &&
                 Compile("en_US", "en_US.UTF-8") &&
                 Compile(ADC_TEST_LOCALES "/empty_decimal_point", "xx_EMPTY.UTF-8");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(directory_); }

  void SetUp() override {
    if (!available_) GTEST_SKIP() << "localedef could not compile the test locales";
    setenv("LOCPATH", directory_.c_str(), 1);
    unsetenv("LC_ALL");
    unsetenv("LC_NUMERIC");
    unsetenv("LANG");
  }
  void TearDown() override { unsetenv("LOCPATH"); }

  static bool Compile(const char* source, const char* name) {
    // -c: write the locale even where localedef objects (the empty decimal point).
    std::string command = "localedef -c -i ";
    command += source;
    command += " -f UTF-8 '";
    command += (directory_ / name).string();
    command += "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // localedef exits 1 for warnings but still writes the locale.
    return status != -1 && std::filesystem::exists(directory_ / name / "LC_NUMERIC");
  }

  static inline std::filesystem::path directory_;
  static inline bool available_ = false;
};

TEST_F(LocaleDecimalTest, FollowsLcAllThenLcNumericThenLang) {
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale(""), ",") << "LANG alone";

  setenv("LC_NUMERIC", "en_US.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale(""), ".") << "LC_NUMERIC over LANG";

  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale(""), ",") << "LC_ALL over LC_NUMERIC";
}

TEST_F(LocaleDecimalTest, OneCharacterOfSeveralBytes) {
  setenv("LC_ALL", "ps_AF.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale(""), "\xD9\xAB");  // U+066B ARABIC DECIMAL SEPARATOR
}

TEST_F(LocaleDecimalTest, FallsBackToFullStop) {
  setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale(""), ".") << "a locale that cannot be loaded";

  setenv("LC_ALL", "xx_EMPTY.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale(""), ".") << "an empty decimal symbol";

  unsetenv("LC_ALL");
  EXPECT_EQ(DecimalSymbolOfLocale(""), ".") << "no locale named: the C locale";
}

TEST_F(LocaleDecimalTest, LeavesTheProcessLocaleAlone) {
  const std::string before = setlocale(LC_NUMERIC, nullptr);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale(""), ",");
  EXPECT_EQ(setlocale(LC_NUMERIC, nullptr), before);
  EXPECT_STREQ(nl_langinfo(RADIXCHAR), ".");
}

// A locale named by the caller is read whatever the environment names.
TEST_F(LocaleDecimalTest, NamedLocaleOverTheEnvironment) {
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale("de_DE.UTF-8"), ",");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(DecimalSymbolOfLocale("en_US.UTF-8"), ".");
  EXPECT_EQ(DecimalSymbolOfLocale("xx_EMPTY.UTF-8"), ".");
}

}  // namespace
}  // namespace adc
