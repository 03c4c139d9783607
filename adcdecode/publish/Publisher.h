// TPublisher: the readings of a run, published to an MQTT broker through libmosquitto, which
// adcdecode's MQTT module links and TPublisher loads (PublisherModule.h).
//
// The decoding thread hands each reading to Publish(), which only appends it to a bounded
// queue in memory and never waits on the network. A thread of the publisher's own drives the
// connection: it connects (MQTT 5, falling back to 3.1.1 where the broker refuses version 5),
// announces PREFIX/status "online" (retained, QoS 1) with a will "offline", hands the queued
// readings to the library in order, and reconnects with a delay of 1 s doubling to 30 s
// whenever the broker cannot be reached.
//
// Delivery: a reading leaves the queue when the broker acknowledged it (QoS 1, 2) or when the
// library wrote it to the socket (QoS 0). Readings at QoS 1 and 2 that were in flight when the
// connection broke are sent again by the library after the reconnect; readings at QoS 0 the
// library had not yet written go back to the head of the queue. When the queue is full, the
// oldest queued reading is dropped and counted, unless the publisher was told to wait for room
// (WaitForRoom, for a regular file, which loses nothing by waiting) and the broker is
// connected: then Publish() waits until the broker has taken readings. A publish the broker
// refuses (MQTT 5 reason code 0x80 or more) is counted by its reason.
//
// Start() makes the first attempt and waits for its outcome, so that credentials, the topic
// rights of the user and the certificate are checked before any line is read; Finish() waits
// for the queue to be delivered, up to the drain timeout, announces "offline", disconnects and
// reports what was not delivered.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "adcdecode/publish/PublishSettings.h"

namespace adc::cli {

// "adcdecode-HOST-PID": unique on the network for each running program.
std::string DefaultClientId();

class TPublisherConnection;  // PublisherModule.h

class TPublisher {
 public:
  // Messages ("adcdecode: ...") go to `errFd`, each in one write.
  TPublisher(TPublishSettings settings, int errFd);
  ~TPublisher();
  TPublisher(const TPublisher&) = delete;
  TPublisher& operator=(const TPublisher&) = delete;

  // Connects for the first time. Returns an empty text when the run may go on (connected, or
  // the broker cannot be reached yet and readings will be queued), else why the broker or
  // the settings refused the connection (bad credentials, topic not authorised, certificate
  // not trusted, host name not matching, unreadable key...).
  std::string Start();

  // Queues one reading for "PREFIX/CHANNEL-LEVEL"; with --ha-discovery, the channel's first
  // reading also gives the connection its discovery message.
  void Publish(std::string_view channel, std::string payload);

  // Whether Publish() waits for room in a full queue while the broker is connected (true for
  // a regular file) or drops the oldest reading (false, the default: a device, a pipe or a
  // terminal must be read as its lines come).
  void WaitForRoom(bool wait);

  // Waits for the delivery of everything queued (up to the drain timeout), ends the session
  // and writes a message for each kind of reading that was not delivered.
  TDeliveryCounts Finish();

 private:
  std::unique_ptr<TPublisherConnection> connection_;
  std::string unavailable_;  // why there is no connection: the module could not be loaded
  std::optional<THaDiscovery> discovery_;
  std::string prefix_;                         // of the readings' topics
  std::unordered_set<std::string> described_;  // the channels given a discovery message
};

}  // namespace adc::cli
