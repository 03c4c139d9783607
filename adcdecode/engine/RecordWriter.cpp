/*
 * Forwards a line, with its number and file name, to the publisher unchanged.
 */
#include "adcdecode/engine/RecordWriter.h"

#include "adcdecode/publish/ReadingPublisher.h"

namespace adc::cli {

void PublishLine(TReadingPublisher& publisher, std::string_view line, unsigned long long number,
                 std::string_view file) {
  publisher.Line(line, number, file);
}

}  // namespace adc::cli
