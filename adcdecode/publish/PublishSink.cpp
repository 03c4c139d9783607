/*
 * Turns each reading of a run into one jsonl payload and hands it to the connection of the loaded
 * MQTT module. Take() builds the payload from a cached frame and the reading's body; starting,
 * waiting and finishing are passed straight on to the connection.
 */
#include "adcdecode/publish/PublishSink.h"

#include <string_view>
#include <utility>

#include "adcdecode/delivery/SecretFile.h"
#include "adcdecode/publish/HaDiscovery.h"
#include "adcdecode/publish/MqttTopics.h"

namespace adc::cli {

namespace {

constexpr TModuleInfo kMqttModule {
#if ADC_WITH_MQTT
  ADC_MQTT_MODULE_FROM_BIN,
#else
  nullptr,
#endif
      kPublisherEntryName, "--publish", "MQTT module", "libmosquitto"
};

}  // namespace

// Brokers must not be empty: at(0) throws otherwise.
TPublishSink::TPublishSink(TPublishSettings settings, int errFd, bool withFile)
    : discovery_(settings.Discovery),
      prefix_(settings.Brokers.at(0).Prefix),
      withFile_(withFile),
      connection_(kMqttModule, ADCDECODE_VERSION, settings, errFd) {
  if (settings.Password) WipeText(*settings.Password);  // what the connection did not take
}

std::string TPublishSink::Start() {
  return connection_.Start();
}

void TPublishSink::WaitForRoom(TInputKind input) {
  connection_.WaitForRoom(input != TInputKind::Device);
}

void TPublishSink::Take(const TReading& reading) {
  TPublisherConnection* connection = connection_.Get();
  if (connection == nullptr || !reading.IsReading()) return;
  const std::string_view channel = reading.Fields.Channel;
  // emplace reports true only for a channel not seen before, so Describe runs once per channel and
  // ahead of its first Publish.
  if (discovery_ && described_.emplace(channel).second) {
    connection->Describe(ChannelTopic(prefix_, channel), HaConfigTopic(*discovery_, channel),
                         HaConfig(*discovery_, prefix_, channel));
  }
  const capture::TRecordFrame& frame = FrameFor(reading);
  std::string payload = frame.BeforeLine;
  if (frame.WithLineNumber) payload += std::to_string(reading.Line);
  payload += frame.AfterLine;
  payload += reading.Body(capture::ofJsonl, body_);
  payload += frame.Tail;
  if (!payload.empty() && payload.back() == '\n') payload.pop_back();
  connection->Publish(channel, std::move(payload));
}

TDeliveryCounts TPublishSink::Finish() {
  return connection_.Finish();
}

const capture::TRecordFrame& TPublishSink::FrameFor(const TReading& reading) {
  const std::string_view file = withFile_ ? reading.Source : std::string_view();
  const bool sameTime = reading.Time == nullptr
                            ? !frameTime_
                            : frameTime_ && frameTime_->Kind == reading.Time->Kind &&
                                  frameTime_->Text == reading.Time->Text;
  // frameBuilt_ is needed for the first reading: with no file and no time it would match the empty
  // keys and get an unbuilt frame.
  if (!frameBuilt_ || !sameTime || file != frameFile_) {
    frame_ = capture::MakeRecordFrame(capture::ofJsonl, file, reading.Time);
    // Without the reset, a reading without a time would leave the old time as key, and a later
    // reading with that time would wrongly get the frame made without one.
    frameTime_.reset();
    if (reading.Time != nullptr) frameTime_ = *reading.Time;
    frameFile_ = std::string(file);
    frameBuilt_ = true;
  }
  return frame_;
}

}  // namespace adc::cli
