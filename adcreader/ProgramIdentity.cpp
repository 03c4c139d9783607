#include "adcreader/ProgramIdentity.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <array>

#include "adcreader/Characters.h"

namespace {

// The longest application title, in characters.
constexpr qsizetype kMaxTitleLength = 255;

}  // namespace

QString TitleFromProgramFile(const QString& programFile) {
  // The name after the last separator, cut at its first ".", then at most 255 characters.
  QString name = programFile.mid(programFile.lastIndexOf(u'/') + 1);
  if (const qsizetype dot = name.indexOf(u'.'); dot >= 0) name.truncate(dot);
  name.truncate(EndOfFirstCharacters(name, kMaxTitleLength));
  // The first character keeps its case; the rest follow the user's language.
  const qsizetype first = EndOfFirstCharacters(name, 1);
  return name.left(first) + QLocale::system().toLower(name.mid(first));
}

QString ProgramFilePath() {
  // Linux: the kernel's link to the running program file.
  std::array<char, 4096> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length > 0 && static_cast<std::size_t>(length) < buffer.size()) {
    return QFile::decodeName(QByteArray(buffer.data(), static_cast<qsizetype>(length)));
  }
  return QCoreApplication::instance() != nullptr ? QCoreApplication::applicationFilePath()
                                                 : QString();
}

QString ProgramFileName() {
  return QFileInfo(ProgramFilePath()).fileName();
}

const QString& ApplicationTitle() {
  static const QString title = TitleFromProgramFile(ProgramFilePath());
  return title;
}
