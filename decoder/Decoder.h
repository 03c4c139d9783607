// The reading decoder: everything a caller needs, in one include.
//
//   DecodeReading      decoder/Reading.h     a line and a mode -> type, channel, answer, error
//   ConvertValueField  decoder/Conversion.h  a value field and a converting mode -> answer
//   TextToInt32        decoder/NumberText.h  text -> signed 32-bit integer, or EConvertError
//   GeneralNumberText  decoder/NumberText.h  double -> up to 15 significant digits
//   PatternNumberText  decoder/NumberText.h  double -> text under a pattern such as "0.000 C"
//   DecimalChar        decoder/NumberText.h  the decimal separator, from LoadDecimalChar
//   ErrorBoxText       decoder/ErrorText.h   an error message as the user is shown it
//   Extended           decoder/Extended.h    software 80-bit arithmetic behind the conversions
//   Exception & co.    decoder/Exceptions.h  the error classes
//
// Worked examples (DecimalChar "."):
//   DecodeReading("#ADC,1,0271", cmRaw)           -> "ADC", "1", "0271"
//   DecodeReading("#ADC,1,0271", cmVolts1024)     -> "ADC", "1", "1.3232421875"
//   DecodeReading("#ADC,1,0271", cmVolts1023)     -> "ADC", "1", "1.34837732160313"
//   DecodeReading("#ADC,1,0271", cmResistance)    -> "ADC", "1", "1477.01714044025"
//   DecodeReading("#ADC,1,0271", cmTemperature)   -> "ADC", "1", "14.426 C"
//   DecodeReading("#ADC,1,abc", cmResistance)     -> "ADC", "1", "",
//                                                    error "'abc' is not a valid integer value"
//   DecodeReading("ADC,1,0271", cmRaw)            -> "", "", " Not #"
//   DecodeReading("#ADX,1,0271", cmRaw)           -> "", "", " Not ADC"
#pragma once

#include "decoder/Conversion.h"
#include "decoder/ErrorText.h"
#include "decoder/Exceptions.h"
#include "decoder/Extended.h"
#include "decoder/LocaleDecimal.h"
#include "decoder/NumberText.h"
#include "decoder/Reading.h"
