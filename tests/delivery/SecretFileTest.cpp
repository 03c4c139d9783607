// Secret files and the password of a run: the first line of a private file, refused when
// others may read it or when it is no regular file, the environment's value, and the wiping.
#include "adcdecode/delivery/SecretFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ScratchFile.h"

namespace adc::cli {
namespace {

using adc::testing::TScratchFile;

TEST(ReadPasswordFile, TakesTheFirstLineOfAPrivateFile) {
  struct TRow {
    const char* Name;
    std::string Content;
    std::string Password;
  };
  // Only the line end is cut off, so CR LF loses two bytes while blanks stay. The longest password
  // with CR LF makes a file of 65537 bytes that must still be accepted: the limit counts the line
  // without its end.
  const TRow rows[] = {
      {"line feed", "s3cret\n", "s3cret"},
      {"CR LF", "s3cret\r\n", "s3cret"},
      {"no line end", "s3cret", "s3cret"},
      {"only the first line", "first\nsecond\n", "first"},
      {"blanks kept", " a b \n", " a b "},
      {"empty file: empty password", "", ""},
      {"longest password", std::string(kLongestPassword, 'x') + "\r\n",
       std::string(kLongestPassword, 'x')},
      {"longest password, no line end", std::string(kLongestPassword, 'x'),
       std::string(kLongestPassword, 'x')},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TScratchFile file(row.Content, 0600);
    const TPasswordResult result = ReadPasswordFile(file.Path());
    EXPECT_EQ(result.Error, "");
    // Password is optional, and one without a value never equals a string, so the empty file has
    // to give a password that is present and empty.
    EXPECT_EQ(result.Password, row.Password);
  }
}

TEST(ReadPasswordFile, RefusesAFileOthersCanRead) {
  struct TRow {
    const char* Name;
    mode_t Mode;
    const char* ErrorPart;
  };
  // 0644 opens the file to the group and to others, yet the message names the others: they are
  // reported ahead of the group, which is named only when it alone can read, as with 0640.
  const TRow rows[] = {
      {"world-readable", 0644, "readable by others (mode 0644)"},
      {"group-readable", 0640, "readable by its group (mode 0640)"},
      {"others only", 0604, "readable by others (mode 0604)"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TScratchFile file("s3cret\n", row.Mode);
    const TPasswordResult result = ReadPasswordFile(file.Path());
    EXPECT_NE(result.Error.find(row.ErrorPart), std::string::npos) << result.Error;
    EXPECT_NE(result.Error.find("chmod 600"), std::string::npos) << result.Error;
    EXPECT_EQ(result.Error.find("s3cret"), std::string::npos) << "the password is never shown";
    EXPECT_FALSE(result.Password);
  }
  const TPasswordResult missing = ReadPasswordFile("/nonexistent/password");
  EXPECT_NE(missing.Error.find("No such file"), std::string::npos) << missing.Error;
}

TEST(ReadPasswordFile, RefusesWhatIsNotARegularFile) {
  // A FIFO nobody writes to would block an open() that waits for a writer.
  char folder[] = "/tmp/adcdecode-pw-XXXXXX";
  // mkdtemp writes the final name over the X's, so the template is a writable array, and folder
  // then serves as the directory row's path.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  // Mode 0600 leaves the permission check nothing to object to, so the refusal can only come from
  // the file's type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct TRow {
    const char* Name;
    std::string Path;
  };
  const TRow rows[] = {
      {"FIFO without a writer", fifo}, {"directory", folder}, {"device", "/dev/zero"}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TPasswordResult result = ReadPasswordFile(row.Path);
    EXPECT_NE(result.Error.find("is not a regular file"), std::string::npos) << result.Error;
    EXPECT_FALSE(result.Password);
  }
  // The FIFO goes first, since rmdir removes only an empty directory.
  unlink(fifo.c_str());
  rmdir(folder);
}

TEST(ReadPasswordFile, RefusesAFirstLineLongerThanMqttCarries) {
  const std::string tooLong(kLongestPassword + 1, 'x');
  // The line is one byte over the limit with each ending. With a line feed it is 65537 bytes, as
  // large as the accepted CR LF file above, so file size alone cannot decide.
  for (const std::string& content : {tooLong, tooLong + "\n", tooLong + "\r\n"}) {
    SCOPED_TRACE(content.size());
    const TScratchFile file(content, 0600);
    const TPasswordResult result = ReadPasswordFile(file.Path());
    EXPECT_NE(result.Error.find("longer than 65535 bytes"), std::string::npos) << result.Error;
    // A run of 16 x's cannot come from the message's own wording, so finding one would mean that
    // part of the password was quoted.
    EXPECT_EQ(result.Error.find(std::string(16, 'x')), std::string::npos)
        << "the password is never shown";
    EXPECT_FALSE(result.Password);
  }
}

TEST(WipeText, OverwritesTheWholeBuffer) {
  // A text shortened in place keeps its old bytes past its size: those are wiped too.
  std::string text(64, 's');
  text.resize(6);
  const char* buffer = text.data();
  WipeText(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(text.data(), buffer) << "the buffer is kept, so it can be looked at";
  // The text's size is 0 by now, so the bytes are read through the pointer taken before the wipe:
  // the 6 that still counted and the 58 past them.
  EXPECT_EQ(std::string(buffer, 64), std::string(64, '\0'));
}

TEST(FindPassword, PrefersTheFileToTheEnvironment) {
  const TScratchFile file("from-file\n", 0600);
  EXPECT_EQ(FindPassword(file.Path(), "from-env").Password, "from-file");
  EXPECT_EQ(FindPassword(std::nullopt, "from-env").Password, "from-env");
  // With neither a file nor an environment value the result holds no password at all, which
  // differs from an empty one.
  EXPECT_FALSE(FindPassword(std::nullopt, nullptr).Password);
}

}  // namespace
}  // namespace adc::cli
