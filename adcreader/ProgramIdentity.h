// What names the running program: its file and the application title derived from that file's
// name. The title labels the main window's entry in the desktop's window list and every error
// box.
#pragma once

#include <QString>

// The application title of a program file path: at most 255 characters of the file name after
// the last "/", cut at its first ".", every character but the first lower-cased by the rules of
// the user's language.
//   "/usr/local/bin/reader" -> "reader"     "/opt/tools/READER.EXE" -> "Reader"
//   "/home/op/Reader.old.bin" -> "Reader"   "/home/op/.reader" -> ""   "READER" -> "Reader"
QString TitleFromProgramFile(const QString& programFile);

// The full path of the running program file, with links resolved; empty when it cannot be read.
QString ProgramFilePath();

// The file name (no folder) of the running program file.
QString ProgramFileName();

// The application title of the running program: TitleFromProgramFile(ProgramFilePath()),
// derived on the first call (by the user's language at that moment) and the same ever after.
const QString& ApplicationTitle();
