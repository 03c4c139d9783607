// TPublishSink: the readings of a run, published to an MQTT broker by adcdecode's MQTT module,
// which links libmosquitto and which the sink loads (PublisherModule.h).
//
// Each line that is a reading (type ADC, its value field read) is published to
// PREFIX/CHANNEL with the jsonl record that --format jsonl writes for it (capture/Records.h),
// without its line end; other lines and failed value fields are not published:
//
//   line 3 "#ADC,1,0271", mode temp -> topic PREFIX/1,
//       {"line":3,"type":"ADC","channel":"1","answer":"14.426 C","error":null,"value":...}
//   " Not #", " Not ADC" answers, "'abc' is not a valid integer value." -> nothing
//
// Take() only appends the reading to a bounded queue in memory and never waits on the network.
// A thread of the connection's own connects (MQTT 5, falling back to 3.1.1 where the broker
// refuses version 5), announces PREFIX/status "online" (retained, QoS 1) with a will
// "offline", hands the queued readings to the library in order, and reconnects with a delay of
// 1 s doubling to 30 s whenever the broker cannot be reached.
//
// Delivery: a reading leaves the queue when the broker acknowledged it (QoS 1, 2) or when the
// library wrote it to the socket (QoS 0). Readings at QoS 1 and 2 that were in flight when the
// connection broke are sent again by the library after the reconnect; readings at QoS 0 the
// library had not yet written go back to the head of the queue. When the queue is full, the
// oldest queued reading is dropped and counted, unless the input is a regular file or a pipe,
// which lose nothing by waiting, and the broker is connected: then Take() waits until the
// broker has taken readings. A publish the broker refuses (MQTT 5 reason code 0x80 or more) is
// counted by its reason.
//
// Start() makes the first attempt and waits for its outcome, so that credentials, the topic
// rights of the user and the certificate are checked before any line is read; Finish() waits
// for the queue to be delivered, up to the drain timeout, announces "offline", disconnects and
// reports what was not delivered. With --ha-discovery, the first reading of each channel gives
// the connection its discovery message first.
//
// In a build without libmosquitto (-DADC_WITH_MQTT=OFF), such as the static cross builds for
// 32-bit boards, for which Debian has no static libmosquitto, there is no module: every run
// with --publish is refused before any line is read, and says why.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>

#include "adcdecode/ModuleLoader.h"
#include "adcdecode/engine/Sink.h"
#include "adcdecode/publish/PublishSettings.h"
#include "adcdecode/publish/PublisherModule.h"
#include "capture/Records.h"
#include "capture/Timestamp.h"

namespace adc::cli {

class TPublishSink final : public TSink {
 public:
  // Messages ("adcdecode: ...") go to `errFd`, each in one write. `withFile`: the payloads
  // carry a "file" member (several input files).
  TPublishSink(TPublishSettings settings, int errFd, bool withFile);

  // Connects for the first time. Returns an empty text when the run may go on (connected, or
  // the broker cannot be reached yet and readings will be queued), else why the broker or
  // the settings refused the connection (bad credentials, topic not authorised, certificate
  // not trusted, host name not matching, unreadable key...).
  std::optional<TOutputFormat> BodyFormat() const override { return capture::ofJsonl; }
  std::string Start() override;
  void WaitForRoom(TInputKind input) override;
  void Take(const TReading& reading) override;
  // Waits for the delivery of everything queued (up to the drain timeout), ends the session
  // and writes a message for each kind of reading that was not delivered.
  TDeliveryCounts Finish() override;

 private:
  // The jsonl record around the body, made again only when the file or the time changed.
  const capture::TRecordFrame& FrameFor(const TReading& reading);

  // Taken from the settings before the connection takes them over.
  std::optional<THaDiscovery> discovery_;
  std::string prefix_;                         // of the readings' topics
  std::unordered_set<std::string> described_;  // the channels given a discovery message
  const bool withFile_;
  TModuleConnection<TPublisherConnection> connection_;
  capture::TRecordFrame frame_;
  std::optional<capture::TRecordTime> frameTime_;  // of frame_
  std::string frameFile_;                          // of frame_
  bool frameBuilt_ = false;
  std::string body_;  // a reading's body where the line cache has none
};

}  // namespace adc::cli
