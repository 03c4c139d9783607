// The output formats of adcdecode, as the record formats of capture/ name them (ofAnswer,
// ofCsv, ofTsv, ofJsonl, ofInflux), for the decoding engine and the command line alike.
#pragma once

#include "capture/Records.h"

namespace adc::cli {

using capture::TOutputFormat;
using enum capture::TOutputFormat;

}  // namespace adc::cli
