#include "decoder/Reading.h"

#include "decoder/Exceptions.h"
#include "decoder/Utf8.h"

namespace adc {

TReadingResult DecodeReading(std::string_view line, TConversionMode mode,
                             std::string_view decimalChar) {
  // Step 1: every field starts empty; the result is built once its texts are known.
  const TReadingFields fields = LocateReadingFields(line);
  if (!fields.Refusal.empty()) return {{}, {}, std::string(fields.Refusal), {}};

  // Step 4: the line passed both checks. Step 7.
  if (mode == cmRaw) {
    return {"ADC", std::string(fields.Channel), std::string(fields.ValueField), {}};
  }

  // Step 8: only the value field's failed integer reading is caught.
  try {
    return {"ADC",
            std::string(fields.Channel),
            ConvertValueField(fields.ValueField, mode, decimalChar),
            {}};
  } catch (const EConvertError& error) {
    return {"ADC", std::string(fields.Channel), {}, error.Message()};
  }
}

}  // namespace adc
