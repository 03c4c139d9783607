// Counting characters (code points) in a QString, whose units are UTF-16: a character beyond
// U+FFFF takes two units, a surrogate pair, which a cut must never split. A surrogate that is
// not part of a pair counts as one character on its own.
#pragma once

#include <QString>

// Where the first `count` characters of the text end (a UTF-16 index); the text's size when it
// has no more than `count`. Requires count >= 0.
//   EndOfFirstCharacters("abc", 2) -> 2     EndOfFirstCharacters("\U00010400b", 1) -> 2
qsizetype EndOfFirstCharacters(const QString& text, qsizetype count);

// Where the last `count` characters of the text start (a UTF-16 index); 0 when it has no more
// than `count`. Requires count >= 0.
//   StartOfLastCharacters("abc", 2) -> 1    StartOfLastCharacters("a\U00010400", 1) -> 1
qsizetype StartOfLastCharacters(const QString& text, qsizetype count);
