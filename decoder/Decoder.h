// The reading decoder: everything a caller needs, in one include. Every function is pure and
// may be called from many threads at once; the decimal separator of the number texts is a
// parameter ("." where a caller names none).
//
//   DecodeReading          decoder/Reading.h        a line and a mode -> type, channel,
//                                                   answer, error as strings
//   DecodeReadingInto      decoder/Reading.h        the same as views into a caller's
//                                                   TReadingBuffer, and the converted value
//   LocateReadingFields    decoder/Reading.h        where the channel and value field stand
//   ConvertValueField      decoder/Conversion.h     a value field and a converting mode -> answer
//   FinalStageValue        decoder/Conversion.h     an integer and a converting mode -> V1, V,
//                                                   R or T as a double
//   TextToInt32, ReadInt32 decoder/IntegerText.h    text -> signed 32-bit integer
//   MakeDecimalDigits      decoder/DecimalDigits.h  double -> rounded decimal digits
//   GeneralNumberText      decoder/NumberText.h     double -> up to 15 significant digits
//   PatternNumberText      decoder/NumberText.h     double -> text under a pattern "0.000 C"
//   DecimalSymbolOfLocale  decoder/LocaleDecimal.h  the decimal separator of a locale
//   ErrorBoxText           decoder/ErrorText.h      an error message as the user is shown it
//   Extended               decoder/Extended.h       software 80-bit arithmetic
//   Exception & co.        decoder/Exceptions.h     the error classes
//
// Worked examples:
//   DecodeReading("#ADC,1,0271", cmRaw)              -> "ADC", "1", "0271"
//   DecodeReading("#ADC,1,0271", cmVolts1024)        -> "ADC", "1", "1.3232421875"
//   DecodeReading("#ADC,1,0271", cmVolts1023)        -> "ADC", "1", "1.34837732160313"
//   DecodeReading("#ADC,1,0271", cmResistance)       -> "ADC", "1", "1477.01714044025"
//   DecodeReading("#ADC,1,0271", cmTemperature)      -> "ADC", "1", "14.426 C"
//   DecodeReading("#ADC,1,0271", cmTemperature, ",") -> "ADC", "1", "14,426 C"
//   DecodeReading("#ADC,1,abc", cmResistance)        -> "ADC", "1", "",
//                                                       error "'abc' is not a valid integer value"
//   DecodeReading("ADC,1,0271", cmRaw)               -> "", "", " Not #"
//   DecodeReading("#ADX,1,0271", cmRaw)              -> "", "", " Not ADC"
//
//   TReadingBuffer buffer;  // one per thread, reused for every line
//   DecodeReadingInto("#ADC,1,0271", cmTemperature, buffer)
//       -> AnswerText "14.426 C", Value 14.425714907920208
//   DecodeReadingInto("#ADC,1,0271", cmRaw, buffer)     -> AnswerText "0271", no Value
//
//   TextToInt32("$FF") -> 255      ReadInt32("12.5") -> nothing
//   GeneralNumberText(2.0 / 3) -> "0.666666666666667"
//   PatternNumberText("0.000 C\"", -2.5, ",") -> "-2,500 C"
//   DecimalSymbolOfLocale("de_DE.UTF-8") -> ","   (where that locale is installed)
#pragma once

#include "decoder/Conversion.h"
#include "decoder/DecimalDigits.h"
#include "decoder/ErrorText.h"
#include "decoder/Exceptions.h"
#include "decoder/Extended.h"
#include "decoder/IntegerText.h"
#include "decoder/LocaleDecimal.h"
#include "decoder/NumberText.h"
#include "decoder/Reading.h"
