// adcdecode's MQTT module (mqtt.so): TPublisher's connection to the broker, through libmosquitto
// and OpenSSL, which only this module links (PublisherModule.h).
#include "adcdecode/publish/PublisherModule.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/err.h>

#include "adcdecode/delivery/DeliveryQueue.h"
#include "adcdecode/engine/PosixIo.h"
#include "adcdecode/modules/mqtt/BrokerLink.h"
#include "adcdecode/modules/mqtt/Session.h"
#include "adcdecode/modules/mqtt/TlsContext.h"
#include "adcdecode/publish/MqttTopics.h"

namespace adc::mqtt {

using cli::ChannelTopic;
using cli::StatusTopic;
using cli::TDeliveryCounts;
using cli::TDeliveryQueue;
using cli::TMqttUrl;
using cli::TPublisherConnection;
using cli::TPublishSettings;
using cli::WipeText;
using cli::WriteAll;

namespace {

using TSteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// At most this many readings are handed to the library at a time; the rest wait in the queue,
// so that memory stays bounded by --queue and a reading that goes back to the queue (QoS 0
// across a reconnect) keeps its place. At QoS 1 and 2 the library keeps as many in flight
// (unless the broker's receive maximum is lower; MQTT 3.1.1 has none): a broker slow to
// acknowledge (RabbitMQ) needs a few hundred, while the library looks through all the
// messages it holds on each acknowledgement: a broker's lower receive maximum (Mosquitto:
// 20) lowers the window too (WindowLimit). At QoS 0 the library writes each packet it
// takes, and the readings of one turn must fit the link's socket pair (about 200 KiB); most
// bypass it (SendDirectly).
constexpr std::size_t kHandOverWindow = 256;
constexpr std::size_t kAcknowledgedWindow = 256;
// Start() waits this long for the first attempt's outcome before the run goes on queueing.
constexpr auto kFirstAttemptWait = 10s;
// A connection that got no CONNACK in this time is given up and tried again.
constexpr auto kConnackTimeout = 10s;
// MQTT 5 reason codes from this one on say that a request failed.
constexpr int kFirstFailureReason = 0x80;
// The longest sleep of the network thread (keep-alive pings are sent from its loop).
constexpr int kLongestPollMs = 1000;

struct TMessage {
  std::string Topic;
  std::string Payload;
};

// --- Small platform calls -----------------------------------------------------------------

int MakeWakeEvent() {
  return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void SignalWakeEvent(int fd) {
  const std::uint64_t one = 1;
  // A full counter already wakes the reader; nothing else can fail here.
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void ClearWakeEvent(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &count, sizeof count);
}

void CloseWakeEvent(int fd) {
  if (fd >= 0) close(fd);
}

// Waits for the wake event, the library's socket (when there is one) and the link's.
struct TPollResult {
  bool Readable = false;  // also a hang-up or an error, which a read reports
  bool Writable = false;
  bool FromLibrary = false;  // the link's sockets
  bool FromBroker = false;
};
TPollResult WaitForEvents(int wakeFd, int socketFd, bool wantWrite, const TBrokerLink& link,
                          int timeoutMs) {
  pollfd fds[4] = {{wakeFd, POLLIN, 0}, {socketFd, static_cast<short>(POLLIN), 0}};
  if (wantWrite) fds[1].events = static_cast<short>(fds[1].events | POLLOUT);
  link.PollFor(fds + 2);
  TPollResult result;
  if (poll(fds, 4, timeoutMs) <= 0) return result;
  const auto readable = [](const pollfd& fd) {
    return (fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  };
  result.Readable = readable(fds[1]);
  result.Writable = (fds[1].revents & POLLOUT) != 0;
  result.FromLibrary = readable(fds[2]);
  result.FromBroker = readable(fds[3]);
  return result;
}

// A write to a socket the broker closed raises SIGPIPE in the writing thread, whose default
// action ends the process; blocked there, the write fails with EPIPE instead, which the
// library reports as a lost connection. Only the calling thread's mask changes.
void BlockBrokenPipeSignal() {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

// libmosquitto 2.0 sets SIGPIPE to be ignored in the whole process (in mosquitto_new). The
// disposition is put back after the call, so that a closed standard output ends the program
// as it does without --publish; the network thread blocks the signal for itself
// (BlockBrokenPipeSignal).
template <class Call>
auto KeepingBrokenPipeDisposition(Call call) {
  struct sigaction before {};
  sigaction(SIGPIPE, nullptr, &before);
  auto result = call();
  sigaction(SIGPIPE, &before, nullptr);
  return result;
}

std::string HexByte(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(code) & 0xFFu);
  return text;
}

// The library's name of a reason code, with the code: "Not authorized (0x87)".
std::string ReasonText(int reasonCode) {
  return std::string(mosquitto_reason_string(reasonCode)) + " (" + HexByte(reasonCode) + ")";
}

// The broker's DISCONNECT in words: "Server shutting down (0x8B)", "Use another server
// (0x9C), server reference HOST", "...: REASON STRING".
std::string DisconnectText(const TBrokerDisconnect& disconnect) {
  std::string text = disconnect.Reason == MQTT_RC_NORMAL_DISCONNECTION
                         ? "Normal disconnection (0x00)"
                         : ReasonText(disconnect.Reason);
  if (!disconnect.ServerReference.empty()) {
    text += ", server reference " + disconnect.ServerReference;
  }
  if (!disconnect.ReasonString.empty()) text += ": " + disconnect.ReasonString;
  return text;
}

// Whether a refused CONNACK is about the credentials.
bool IsCredentialRefusal(int code, int protocol) {
  if (protocol == MQTT_PROTOCOL_V5) {
    return code == MQTT_RC_BAD_USERNAME_OR_PASSWORD || code == MQTT_RC_NOT_AUTHORIZED ||
           code == MQTT_RC_BAD_AUTHENTICATION_METHOD;
  }
  return code == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || code == CONNACK_REFUSED_NOT_AUTHORIZED;
}

// Whether a refused CONNACK says that the broker cannot take the connection now, or not here
// (busy, over a quota or a rate, moved): tried again with the back-off and the
// next broker, also at the start, where any other refusal ends the run.
bool IsTransientRefusal(int code, int protocol) {
  if (protocol != MQTT_PROTOCOL_V5) return code == CONNACK_REFUSED_SERVER_UNAVAILABLE;
  switch (code) {
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
    case MQTT_RC_QUOTA_EXCEEDED:
    case MQTT_RC_CONNECTION_RATE_EXCEEDED:
    case MQTT_RC_USE_ANOTHER_SERVER:
    case MQTT_RC_SERVER_MOVED:
      return true;
    default:
      return false;
  }
}

// ", server reference HOST" where the broker's properties name another server, else "".
std::string ServerReferenceText(const mosquitto_property* properties) {
  char* reference = nullptr;
  if (mosquitto_property_read_string(properties, MQTT_PROP_SERVER_REFERENCE, &reference, false) ==
          nullptr ||
      reference == nullptr) {
    return {};
  }
  std::string text = std::string(", server reference ") + reference;
  std::free(reference);
  return text;
}

// Whether the library refused a publish for what it is (too large, a QoS or retain flag the
// broker does not take, ...), so that it would fail again on every connection.
bool IsRefusedPublish(int rc) {
  switch (rc) {
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_RETAIN_NOT_SUPPORTED:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_NOT_SUPPORTED:
      return true;
    default:
      return false;
  }
}

// The MQTT reason code for a publish the library itself refuses (the broker's limits).
int RefusalOfPublishError(int rc) {
  switch (rc) {
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_PAYLOAD_SIZE:
      return MQTT_RC_PACKET_TOO_LARGE;
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
      return MQTT_RC_QOS_NOT_SUPPORTED;
    case MOSQ_ERR_RETAIN_NOT_SUPPORTED:
      return MQTT_RC_RETAIN_NOT_SUPPORTED;
    default:
      return MQTT_RC_UNSPECIFIED;
  }
}

// A seed of the session's random delays, different for each run of each board.
std::uint64_t RandomSeed() {
  std::random_device device;
  const auto now = static_cast<std::uint64_t>(TSteadyClock::now().time_since_epoch().count());
  return (static_cast<std::uint64_t>(device()) << 32 | device()) ^ now ^
         (static_cast<std::uint64_t>(getpid()) << 48);
}

// "2.5 s", "10 s".
std::string SecondsText(std::chrono::milliseconds span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(span.count()) / 1000.0);
  return text;
}

std::string PlainCount(unsigned long long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The connection, its thread and the queue. Every libmosquitto call but the set-up in Start()
// and the clean-up after the thread ended is made on the network thread, and the library's
// callbacks run there too; the mutex guards what the decoding thread shares with it.
class TConnection final : public TPublisherConnection {
 public:
  TConnection(TPublishSettings settings, int errFd)
      : password_(std::exchange(settings.Password, std::nullopt)),
        settings_(std::move(settings)),
        errFd_(errFd),
        // A Publish() that waits for room is woken once a slack of readings has gone, not for
        // each one.
        queue_(settings_.QueueLimit, std::min(settings_.QueueLimit / 2, kHandOverWindow),
               [this] { SignalWakeEvent(wakeFd_); }),
        session_(BrokerOrder(settings_.Brokers.size(), settings_.ClientId),
                 settings_.FirstRetryDelay, settings_.LastRetryDelay, settings_.ProtocolVersion,
                 RandomSeed()) {}

  ~TConnection() override {
    StopThread();
    ForgetPassword();
    link_.Close();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
    CloseWakeEvent(wakeFd_);
    if (libraryReady_) mosquitto_lib_cleanup();
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  std::string Start() override {
    if (std::string problem = SetUp(); !problem.empty()) return problem;
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kFirstAttemptWait, [this] { return outcome_ != otPending; });
    switch (outcome_) {
      case otRefused: {
        std::string why = outcomeText_;
        lock.unlock();
        StopThread();
        return why;
      }
      case otUnreachable:
        Report("cannot reach " + outcomeText_ + "; readings are queued until " +
               (settings_.Brokers.size() > 1 ? "one" : "it") + " can be reached");
        break;
      case otPending:
        outcome_ = otUnreachable;  // later refusals are reported, no longer fatal
        Report("no answer from the broker " + BrokerName() +
               " yet; readings are queued until it answers");
        break;
      case otConnected:
        break;
    }
    return {};
  }

  void Publish(std::string_view channel, std::string payload) override {
    queue_.Push(TMessage{ChannelTopic(Prefix(), channel), std::move(payload)});
  }

  void Describe(std::string readingTopic, std::string topic, std::string payload) override {
    std::lock_guard lock(mutex_);
    descriptions_.insert_or_assign(std::move(readingTopic),
                                   TMessage{std::move(topic), std::move(payload)});
  }

  void WaitForRoom(bool wait) override { queue_.WaitForRoom(wait); }

  TDeliveryCounts Finish() override {
    {
      std::lock_guard lock(mutex_);
      end_ = TEnd::Draining;
      SignalWakeEvent(wakeFd_);
    }
    // Given up only after a whole drain timeout without any reading settled; once all are,
    // the end waits for the broker to take "offline".
    queue_.Finish(settings_.DrainTimeout);
    if (queue_.Empty()) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, settings_.DrainTimeout, [this] { return end_ >= TEnd::Finished; });
    }
    StopThread();

    const TDeliveryCounts counts = queue_.Counts();
    if (counts.Dropped > 0) {
      Report(PlainCount(counts.Dropped, "reading was", "readings were") +
             " dropped: the queue of " + std::to_string(settings_.QueueLimit) +
             " readings (--queue) was full while the broker could not take them");
    }
    for (const auto& [reason, count] : refusedByReason_) {
      Report("the broker refused " + PlainCount(count, "reading", "readings") + ": " +
             ReasonText(reason));
    }
    if (counts.Undelivered > 0) {
      Report(PlainCount(counts.Undelivered, "reading was", "readings were") +
             " not delivered: the broker " + BrokerName() + " acknowledged nothing for " +
             SecondsText(settings_.DrainTimeout) + " at the end of the input (--drain-timeout)");
    }
    return counts;
  }

 private:
  enum TOutcome { otPending, otConnected, otUnreachable, otRefused };
  using TPhase = TSession::TPhase;
  // The end of the run, in order: the input ends (Finish), every reading is settled and the
  // broker took "offline" (or is gone), the network thread is told to stop.
  enum class TEnd { Running, Draining, Finished, Stopping };

  // One reading handed to the library and not yet settled, with its message, to go back to
  // the queue when the connection breaks before it was settled.
  struct TInFlight {
    int Mid = 0;
    TMessage Message;
  };

  void ForgetPassword() {
    if (!password_) return;
    WipeText(*password_);
    password_.reset();
  }

  void Report(const std::string& text) { WriteAll(errFd_, "adcdecode: " + text + "\n"); }

  // --- Set-up, on the calling thread before the network thread starts ---------------------

  // The broker of the current attempt, its HOST:PORT for messages, and what every broker
  // shares: the topic prefix and the user.
  const TMqttUrl& Broker() const { return settings_.Brokers[session_.Broker()]; }
  std::string BrokerName() const { return Broker().Host + ":" + std::to_string(Broker().Port); }
  const std::string& Prefix() const { return settings_.Brokers[0].Prefix; }
  const std::optional<std::string>& User() const { return settings_.Brokers[0].User; }
  std::string UserText() const { return User() ? "'" + *User() + "'" : "(none)"; }

  // The QoS of the readings: --qos, or less where the broker takes no more.
  int Qos() const { return std::min(settings_.Qos, brokerMaxQos_); }
  // At QoS 1 and 2, beyond a few times the broker's receive maximum the library only queues.
  std::size_t WindowLimit() const {
    return Qos() == 0 ? kHandOverWindow : std::min(kAcknowledgedWindow, 3 * brokerReceives_);
  }

  std::string SetUp() {
    wakeFd_ = MakeWakeEvent();
    if (wakeFd_ < 0) return std::string("cannot create an event: ") + std::strerror(errno);
    KeepingBrokenPipeDisposition(mosquitto_lib_init);
    libraryReady_ = true;
    const bool anyTls = std::any_of(settings_.Brokers.begin(), settings_.Brokers.end(),
                                    [](const TMqttUrl& url) { return url.Tls; });
    if (anyTls) {
      tls_.emplace(
          TTlsFiles{settings_.CaFile, settings_.CertFile, settings_.KeyFile, settings_.Insecure});
      if (std::string problem = tls_->SetUp(); !problem.empty()) return problem;
    }
    if (std::string problem = link_.Listen(); !problem.empty()) return problem;
    return NewClient();
  }

  // A client of its own for each attempt: a library client that was connected would send its
  // unfinished QoS 2 messages as PUBREL on the new session, which a broker that forgot the
  // session completes without ever passing the message on. The readings it held go back to
  // the queue (Disconnected) and are published again, each a possible duplicate.
  std::string NewClient() {
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
    mosq_ = KeepingBrokenPipeDisposition(
        [this] { return mosquitto_new(settings_.ClientId.c_str(), true, this); });
    if (mosq_ == nullptr)
      return std::string("cannot create the MQTT client: ") + std::strerror(errno);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, session_.Protocol());
    mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(kAcknowledgedWindow));
    mosquitto_connect_v5_callback_set(mosq_, &TConnection::OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq_, &TConnection::OnDisconnect);
    mosquitto_publish_v5_callback_set(mosq_, &TConnection::OnPublish);
    if (User()) {
      const char* password = password_ ? password_->c_str() : nullptr;
      if (mosquitto_username_pw_set(mosq_, User()->c_str(), password) != MOSQ_ERR_SUCCESS) {
        return "the user name or password cannot be used";
      }
    }
    const std::string statusTopic = StatusTopic(Prefix());
    static constexpr std::string_view kOffline = "offline";
    if (mosquitto_will_set_v5(mosq_, statusTopic.c_str(), static_cast<int>(kOffline.size()),
                              kOffline.data(), 1, true, nullptr) != MOSQ_ERR_SUCCESS) {
      return "cannot set the last will on " + statusTopic;
    }
    return {};
  }

  // --- The network thread ------------------------------------------------------------------

  void Run() {
    BlockBrokenPipeSignal();
    for (;;) {
      const auto now = TSteadyClock::now();
      if (session_.AttemptDue(now) && !StopRequested()) Attempt();
      if (session_.ConnackOverdue(now, kConnackTimeout)) {
        mosquitto_disconnect(mosq_);  // answered by OnDisconnect on the next read
        Failed("no answer to the connection request", false);
      }
      FlushSettled();
      if (session_.Phase() == TPhase::Up) HandOver();
      // At QoS 0 the library may have written (settled) readings while taking them.
      FlushSettled();
      if (StopRequested()) break;
      CheckFinished();

      const int socketFd = mosquitto_socket(mosq_);
      const TPollResult ready = WaitForEvents(
          wakeFd_, socketFd, socketFd >= 0 && mosquitto_want_write(mosq_), link_, SleepMs(now));
      ClearWakeEvent(wakeFd_);
      link_.Pump(ready.FromLibrary, ready.FromBroker);
      int rc = MOSQ_ERR_SUCCESS;
      if (ready.Readable) rc = mosquitto_loop_read(mosq_, 1);
      if (rc == MOSQ_ERR_SUCCESS && ready.Writable && mosquitto_socket(mosq_) >= 0) {
        rc = mosquitto_loop_write(mosq_, 1);
      }
      if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) >= 0) mosquitto_loop_misc(mosq_);
      link_.Pump(true, false);  // what the library wrote goes on at once
      // A TLS handshake that fails closes the socket without a disconnect callback.
      if (session_.Phase() != TPhase::Idle && mosquitto_socket(mosq_) < 0) {
        Disconnected(rc != MOSQ_ERR_SUCCESS ? rc : MOSQ_ERR_CONN_LOST);
      }
    }
    EndSession();
    FlushSettled();
  }

  bool StopRequested() {
    std::lock_guard lock(mutex_);
    return end_ == TEnd::Stopping;
  }

  // How long the thread may sleep. New readings are worth a wake-up (by Publish()) only when
  // they can be handed over at once; with a full window, acknowledgements wake the thread
  // through the socket.
  int SleepMs(TSteadyClock::time_point now) {
    const bool windowHasRoom = session_.Phase() == TPhase::Up && window_.size() < WindowLimit() &&
                               (Qos() > 0 || link_.HasRoom());
    if (windowHasRoom && !queue_.SleepUnlessQueued()) return 0;
    auto sleep = std::chrono::milliseconds(kLongestPollMs);
    if (session_.Phase() == TPhase::Idle) {
      sleep =
          std::min(sleep, std::chrono::ceil<std::chrono::milliseconds>(session_.UntilAttempt(now)));
    }
    return static_cast<int>(sleep.count());
  }

  void Attempt() {
    if (clientUsed_) {
      if (std::string problem = NewClient(); !problem.empty()) {
        Failed(problem, true);
        return;
      }
    }
    clientUsed_ = true;
    brokerMaxQos_ = 2;
    brokerMaxPacket_ = 0;
    brokerRetains_ = true;
    brokerReceives_ = kAcknowledgedWindow;
    TTlsContext* tls = Broker().Tls ? &*tls_ : nullptr;
    if (tls != nullptr) {
      if (std::string problem = tls->Prepare(Broker().Host); !problem.empty()) {
        Failed(problem, true);
        return;
      }
    }
    if (std::string problem = link_.Connect(Broker().Host, Broker().Port, tls,
                                            session_.Protocol() == MQTT_PROTOCOL_V5);
        !problem.empty()) {
      Failed(problem, false);
      return;
    }
    errno = 0;
    // Told it runs a thread of its own, the library only queues the CONNECT: nothing goes out
    // before the link has taken its connection (Accept); then it writes each packet at once.
    mosquitto_threaded_set(mosq_, true);
    const int rc =
        mosquitto_connect_async(mosq_, "127.0.0.1", link_.ListenPort(), settings_.KeepAliveSeconds);
    mosquitto_threaded_set(mosq_, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      Failed(FailureText(rc, errno), false);
      return;
    }
    if (std::string problem = link_.Accept(mosquitto_socket(mosq_)); !problem.empty()) {
      Failed(problem, false);
      return;
    }
    session_.Attempting(TSteadyClock::now());
  }

  // Whether a connection that failed before its CONNACK failed in the TLS layer: a handshake
  // that failed, a broker certificate we did not trust, or a client certificate the broker
  // did not take (or wanted).
  bool FailedInTls(const TLinkFailure& failure) const {
    return failure.End == TLinkEnd::Tls || (Broker().Tls && tls_->CertificateFailed());
  }

  // Why the library's connection failed, in words.
  static std::string FailureText(int rc, int error) {
    if (rc == MOSQ_ERR_ERRNO && error != 0) return std::strerror(error);
    return mosquitto_strerror(rc);
  }

  // Why the link failed, in words: "" when the library ended it.
  static std::string FailureText(const TLinkFailure& failure) {
    switch (failure.End) {
      case TLinkEnd::None:
        return {};
      case TLinkEnd::Closed:
        return mosquitto_strerror(MOSQ_ERR_CONN_LOST);
      case TLinkEnd::System:
        return std::strerror(failure.Errno);
      case TLinkEnd::Tls:
        return failure.Text;
      case TLinkEnd::Protocol:
        return "protocol error: " + failure.Text;
    }
    return {};
  }

  // `alwaysTold`: a lost connection or a fault of the broker (a protocol error), told also
  // during the drain and after an outage was told.
  void Failed(const std::string& why, bool fatalAtStart, bool alwaysTold = false,
              bool wasUp = false) {
    const std::string broker = BrokerName();
    session_.Failed(TSteadyClock::now(), wasUp);
    Tell(broker, why, fatalAtStart, alwaysTold);
  }

  // An attempt at `brokerName` failed, or its connection went away, for `why`; the session
  // has chosen what comes next. Told as Failed() says.
  void Tell(const std::string& brokerName, const std::string& why, bool fatalAtStart,
            bool alwaysTold = false) {
    const std::string broker = "the broker " + brokerName;
    bool report = false;
    {
      std::lock_guard lock(mutex_);
      if (outcome_ == otPending) {
        // At the start, every broker is tried once before the run goes on without one.
        if (!unreachableText_.empty()) unreachableText_ += ", ";
        unreachableText_ += broker + " (" + why + ")";
        if (fatalAtStart) {
          outcome_ = otRefused;
          outcomeText_ = "cannot connect to " + broker + ": " + why;
        } else if (session_.RoundComplete()) {
          outcome_ = otUnreachable;
          outcomeText_ = unreachableText_;
        }
        changed_.notify_all();
      } else if (end_ != TEnd::Stopping && outcome_ != otRefused &&
                 (alwaysTold || (!outageReported_ && end_ == TEnd::Running))) {
        // After a refusal at the start, only its reason is told.
        report = true;
      }
      outageReported_ = true;
    }
    if (report) {
      Report("no connection to " + broker + " (" + why + "); readings are queued, reconnecting");
    }
  }

  void Refused(const std::string& why) {
    session_.Refused(TSteadyClock::now());
    {
      std::lock_guard lock(mutex_);
      if (outcome_ == otPending) {
        outcome_ = otRefused;
        outcomeText_ = why;
        changed_.notify_all();
        return;
      }
    }
    if (why != lastRefusal_) Report(why + "; retrying");
    lastRefusal_ = why;
  }

  // Hands queued readings to the library, in order, up to the window; at QoS 0 they go past it
  // to the link instead, where they can (SendDirectly).
  void HandOver() {
    if (Qos() == 0 && !link_.HasRoom()) return;  // woken when the broker's socket takes more
    std::vector<TMessage> batch =
        queue_.Take(WindowLimit() - std::min(WindowLimit(), window_.size()));
    if (batch.empty()) return;
    bool direct = Qos() == 0 && SendsDirectly();
    // The discovery messages to send before batch[index], the first reading of their
    // channel on this connection.
    std::vector<std::pair<std::size_t, TMessage>> descriptions;
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < batch.size() && !descriptions_.empty(); ++i) {
        const auto description = descriptions_.find(batch[i].Topic);
        if (description != descriptions_.end() && describedNow_.insert(description->first).second) {
          descriptions.emplace_back(i, description->second);
        }
      }
    }
    auto nextDescription = descriptions.begin();
    std::size_t sent = 0;
    for (; sent < batch.size(); ++sent) {
      TMessage& message = batch[sent];
      if (nextDescription != descriptions.end() && nextDescription->first == sent) {
        PublishRetained(nextDescription->second.Topic, nextDescription->second.Payload);
        ++nextDescription;
        direct = direct && SendsDirectly();
      }
      if (direct && SendDirectly(message)) continue;
      int mid = 0;
      earlyMid_.reset();
      const int rc = mosquitto_publish_v5(mosq_, &mid, message.Topic.c_str(),
                                          static_cast<int>(message.Payload.size()),
                                          message.Payload.data(), Qos(), settings_.Retain, nullptr);
      direct = direct && SendsDirectly();  // what follows goes after what the library wrote
      if (IsRefusedPublish(rc)) {
        Settle(RefusalOfPublishError(rc));  // it would fail again on every connection
        continue;
      }
      // A failed write: at QoS 1 and 2 the library has queued the message (it gave it a
      // mid) and sends it after the reconnect; at QoS 0 it goes back to the queue.
      const bool keptByLibrary = rc == MOSQ_ERR_SUCCESS || (Qos() > 0 && mid != 0);
      if (!keptByLibrary) break;
      // At QoS 0 the library may write the message (and call OnPublish) before it returns.
      if (earlyMid_ && earlyMid_->first == mid) {
        Settle(earlyMid_->second);
        continue;
      }
      TInFlight& entry = window_.emplace_back();
      entry.Mid = mid;
      entry.Message = std::move(message);
      if (rc != MOSQ_ERR_SUCCESS) {
        ++sent;
        break;
      }
    }
    if (sent < batch.size()) {
      batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(sent));
      queue_.GiveBack(std::move(batch));
    }
  }

  // Whether QoS 0 readings can go to the link now, after what the library wrote.
  bool SendsDirectly() { return !mosquitto_want_write(mosq_) && link_.TakeFromLibrary(); }

  // A QoS 0 reading as the library would write it, given straight to the link: settled, or
  // false for one the library is to take (or refuse: an unusable topic, a packet the broker
  // cannot take).
  bool SendDirectly(const TMessage& message) {
    const std::string& topic = message.Topic;
    if (topic.size() > 0xFFFF || (settings_.Retain && !brokerRetains_) ||
        mosquitto_pub_topic_check2(topic.c_str(), topic.size()) != MOSQ_ERR_SUCCESS ||
        mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())) !=
            MOSQ_ERR_SUCCESS) {
      return false;
    }
    const bool mqtt5 = session_.Protocol() == MQTT_PROTOCOL_V5;
    // The topic's length and name, the properties' length (none) in MQTT 5, the payload.
    const std::size_t remaining = 2 + topic.size() + (mqtt5 ? 1 : 0) + message.Payload.size();
    char header[5] = {static_cast<char>(settings_.Retain ? 0x31 : 0x30)};
    std::size_t headerSize = 1;
    for (std::size_t rest = remaining;; rest >>= 7) {
      if (headerSize == sizeof header) return false;  // beyond MQTT's largest packet
      header[headerSize++] = static_cast<char>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0));
      if (rest <= 0x7F) break;
    }
    if (brokerMaxPacket_ != 0 && headerSize + remaining > brokerMaxPacket_) return false;
    const char topicSize[2] = {static_cast<char>(topic.size() >> 8),
                               static_cast<char>(topic.size() & 0xFF)};
    link_.Send({header, headerSize});
    link_.Send({topicSize, 2});
    link_.Send(topic);
    constexpr char kNoProperties[1] = {0};  // a property length of 0
    if (mqtt5) link_.Send({kNoProperties, 1});
    link_.Send(message.Payload);
    Settle(MQTT_RC_SUCCESS);
    return true;
  }

  // One reading handed over is done with: acknowledged, written (QoS 0) or refused. Counted
  // here and passed on to the shared counts once for each turn of the loop (FlushSettled).
  void Settle(int reasonCode) {
    if (reasonCode >= kFirstFailureReason) {
      ++settledRefused_[reasonCode];
    } else {
      ++settledDelivered_;
    }
  }

  void FlushSettled() {
    if (settledDelivered_ == 0 && settledRefused_.empty()) return;
    std::size_t refused = 0;
    for (const auto& [reason, count] : settledRefused_) {
      refused += count;
      refusedByReason_[reason] += count;
    }
    queue_.Settle(settledDelivered_, refused);
    settledDelivered_ = 0;
    settledRefused_.clear();
  }

  // At the end of the input, once every reading is settled: "offline", then the end.
  void CheckFinished() {
    bool announce = false;
    {
      std::lock_guard lock(mutex_);
      if (end_ != TEnd::Draining || !queue_.Empty()) return;
      if (session_.Phase() != TPhase::Up) {
        end_ = TEnd::Finished;  // the broker is gone: its will says "offline"
        changed_.notify_all();
        return;
      }
      announce = offlineMid_ < 0;
    }
    if (announce) offlineMid_ = Announce("offline");
  }

  int Announce(std::string_view status) { return PublishRetained(StatusTopic(Prefix()), status); }

  // A retained message at QoS 1 (or the broker's maximum) that is not a reading: its mid, or -1.
  int PublishRetained(const std::string& topic, std::string_view payload) {
    int mid = -1;
    if (mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), std::min(1, brokerMaxQos_), true,
                             nullptr) != MOSQ_ERR_SUCCESS) {
      return -1;
    }
    return mid;
  }

  // Ends the session: a DISCONNECT (reason 0: the broker discards the will) once "offline"
  // was acknowledged; otherwise the socket just closes (mosquitto_destroy), so that the broker
  // publishes the will.
  void EndSession() {
    if (session_.Phase() == TPhase::Up && offlineAcknowledged_) {
      mosquitto_disconnect(mosq_);
      // The DISCONNECT is written at once or on the next writable socket.
      for (int i = 0; i < 10 && mosquitto_socket(mosq_) >= 0 && mosquitto_want_write(mosq_); ++i) {
        WaitForEvents(wakeFd_, mosquitto_socket(mosq_), true, link_, 100);
        mosquitto_loop_write(mosq_, 1);
      }
      link_.Flush(1000);
    }
  }

  void StopThread() {
    {
      std::lock_guard lock(mutex_);
      end_ = TEnd::Stopping;
    }
    if (wakeFd_ >= 0) SignalWakeEvent(wakeFd_);
    if (thread_.joinable()) thread_.join();
  }

  // --- Library callbacks, on the network thread --------------------------------------------

  static void OnConnect(mosquitto*, void* self, int rc, int, const mosquitto_property* props) {
    static_cast<TConnection*>(self)->Connected(rc, props);
  }
  static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    static_cast<TConnection*>(self)->Disconnected(rc);
  }
  static void OnPublish(mosquitto*, void* self, int mid, int reasonCode,
                        const mosquitto_property*) {
    static_cast<TConnection*>(self)->Published(mid, reasonCode);
  }

  void Connected(int rc, const mosquitto_property* properties) {
    // A broker of MQTT 3.1.1 answers version 5 with "unacceptable protocol version".
    const bool olderProtocol =
        session_.ChoosesVersion() &&
        (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION);
    // Whatever the broker answered, the credentials went to a server nobody checked; the
    // attempt in the older protocol that follows at once warns for both.
    if (settings_.Insecure && !olderProtocol) {
      Report("warning: --insecure: the broker's certificate and host name are not checked");
    }
    if (rc == 0) {
      session_.Accepted();
      lastRefusal_.clear();
      TakeLimits(properties);
      describedNow_.clear();  // a new session: each channel is announced again
      statusMid_ = Announce("online");
      queue_.SetReachable(true);
      bool again = false;
      {
        std::lock_guard lock(mutex_);
        again = outageReported_ && outcome_ != otPending;
        outageReported_ = false;
      }
      if (again) Report("connected to the broker " + BrokerName());
      return;
    }
    if (olderProtocol) {
      // The rest of the run speaks 3.1.1, from the next attempt on, which comes at once.
      session_.FallBack(TSteadyClock::now(), true);
      return;
    }
    const std::string reason =
        session_.Protocol() == MQTT_PROTOCOL_V5 ? ReasonText(rc) : mosquitto_connack_string(rc);
    if (IsTransientRefusal(rc, session_.Protocol())) {
      // The library closes the connection next (Lost); the attempts go on, as after a failed
      // one, at the start too.
      const std::string broker = BrokerName();
      session_.Refused(TSteadyClock::now());
      Tell(broker, "refused the connection: " + reason + ServerReferenceText(properties), false);
      return;
    }
    if (IsCredentialRefusal(rc, session_.Protocol())) {
      Refused("the broker " + BrokerName() + " refused the credentials of user " + UserText() +
              ": " + reason);
    } else {
      Refused("the broker " + BrokerName() + " refused the connection: " + reason);
    }
  }

  // A broker of MQTT 5 may take less than --qos (its CONNACK's Maximum QoS): the readings go
  // at its maximum, said once in the run. Its largest packet and whether it retains are
  // checked for the readings that bypass the library (SendDirectly).
  void TakeLimits(const mosquitto_property* properties) {
    mosquitto_property_read_int32(properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, &brokerMaxPacket_,
                                  false);
    std::uint8_t retains = 1;
    mosquitto_property_read_byte(properties, MQTT_PROP_RETAIN_AVAILABLE, &retains, false);
    brokerRetains_ = retains != 0;
    std::uint16_t receives = 0;
    if (mosquitto_property_read_int16(properties, MQTT_PROP_RECEIVE_MAXIMUM, &receives, false) !=
            nullptr &&
        receives != 0) {
      brokerReceives_ = receives;
    }
    std::uint8_t maximum = 2;
    if (mosquitto_property_read_byte(properties, MQTT_PROP_MAXIMUM_QOS, &maximum, false) ==
        nullptr) {
      return;
    }
    brokerMaxQos_ = maximum;
    if (settings_.Qos > brokerMaxQos_ && !qosLoweredReported_) {
      qosLoweredReported_ = true;
      Report("the broker " + BrokerName() + " takes QoS " + std::to_string(brokerMaxQos_) +
             " at most; readings are published at QoS " + std::to_string(brokerMaxQos_));
    }
  }

  // A broker of MQTT 3.1.1 only (RabbitMQ 3.10) cannot read a CONNECT of version 5 and closes
  // the connection without an answer.
  static bool ClosedWithoutAnswer(const TLinkFailure& failure) {
    return failure.End == TLinkEnd::Closed ||
           (failure.End == TLinkEnd::System &&
            (failure.Errno == ECONNRESET || failure.Errno == EPIPE));
  }

  void Disconnected(int rc) {
    const int error = errno;
    // The broker's own DISCONNECT says why, which the library's code does not (it reads the
    // reason code as one of its errors).
    const std::optional<TBrokerDisconnect> byBroker = link_.BrokerDisconnect();
    // Our own DISCONNECT (EndSession): the library has closed its socket once it wrote the
    // packet, which the link passes on before it closes the broker's connection; without it
    // the broker would publish the will after our "offline".
    if (rc == MOSQ_ERR_SUCCESS && !byBroker && session_.Phase() == TPhase::Up &&
        link_.Failure().End == TLinkEnd::None) {
      link_.Flush(1000);
    }
    const TLinkFailure failure = link_.Failure();
    link_.Close();
    const bool wasUp = session_.Phase() == TPhase::Up;
    const bool connecting = session_.Phase() == TPhase::Connecting;
    FlushSettled();
    queue_.SetReachable(false);  // a waiting Publish() drops the oldest reading now
    // What the library held goes back to the head of the queue, for the next client.
    std::vector<TMessage> unsettled;
    unsettled.reserve(window_.size());
    for (TInFlight& entry : window_) unsettled.push_back(std::move(entry.Message));
    queue_.GiveBack(std::move(unsettled));
    window_.clear();
    statusMid_ = -1;
    offlineMid_ = -1;
    if (session_.LossExpected()) return;  // after a refusal, a fall-back or a timeout
    if (byBroker) {
      const std::string why = "the broker disconnected: " + DisconnectText(*byBroker);
      Failed(wasUp ? "lost the connection: " + why : why, false, true, wasUp);
      return;
    }
    if (rc == MOSQ_ERR_SUCCESS && failure.End == TLinkEnd::None) {
      session_.Failed(TSteadyClock::now(), wasUp);  // our own DISCONNECT at the end
      return;
    }
    const bool tls = !wasUp && FailedInTls(failure);
    if (connecting && !tls && session_.ChoosesVersion() && ClosedWithoutAnswer(failure)) {
      session_.FallBack(TSteadyClock::now(), false);
      return;
    }
    std::string why = tls ? tls_->FailureText(failure.Text) : FailureText(failure);
    if (why.empty()) why = FailureText(rc, error);
    if (wasUp) why = "lost the connection: " + why;
    // A connection that went away is told also during the drain, which it makes longer.
    Failed(why, tls && !wasUp, wasUp || failure.End == TLinkEnd::Protocol, wasUp);
  }

  void Published(int mid, int reasonCode) {
    if (mid == statusMid_) {
      statusMid_ = -1;
      std::lock_guard lock(mutex_);
      if (outcome_ != otPending) return;
      if (reasonCode >= kFirstFailureReason) {
        outcome_ = otRefused;
        outcomeText_ = "the broker " + BrokerName() + " refused a publish on " +
                       StatusTopic(Prefix()) + " by user " + UserText() + ": " +
                       ReasonText(reasonCode) + "; the user is not authorised for the topic prefix";
      } else {
        outcome_ = otConnected;
      }
      changed_.notify_all();
      return;
    }
    if (mid == offlineMid_) {
      offlineAcknowledged_ = true;
      std::lock_guard lock(mutex_);
      if (end_ < TEnd::Finished) end_ = TEnd::Finished;
      changed_.notify_all();
      return;
    }
    const auto entry = std::find_if(window_.begin(), window_.end(),
                                    [mid](const TInFlight& e) { return e.Mid == mid; });
    if (entry == window_.end()) {
      earlyMid_ = std::make_pair(mid, reasonCode);
      return;
    }
    window_.erase(entry);
    Settle(reasonCode);
  }

  // Handed to each new client (NewClient), wiped at the end; the process makes no core dump
  // once it read a password (FindPassword).
  std::optional<std::string> password_;
  const TPublishSettings settings_;  // without the password
  const int errFd_;
  bool libraryReady_ = false;
  mosquitto* mosq_ = nullptr;
  std::optional<TTlsContext> tls_;  // with any mqtts:// broker
  TBrokerLink link_;                // the network thread's, but for the set-up
  int wakeFd_ = -1;
  std::thread thread_;

  // The readings, from the decoding thread to the network thread, with their counts.
  TDeliveryQueue<TMessage> queue_;
  // Shared with the decoding thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  // The discovery message of each reading topic (Describe).
  std::unordered_map<std::string, TMessage> descriptions_;
  TOutcome outcome_ = otPending;
  std::string outcomeText_;
  bool outageReported_ = false;
  TEnd end_ = TEnd::Running;

  // The network thread's own.
  // The phase, the broker (also named in Start()'s messages), the version and the back-off.
  TSession session_;
  std::string unreachableText_;  // the brokers the start could not reach, and why
  bool clientUsed_ = false;      // mosq_ has made an attempt: the next needs a new one
  int brokerMaxQos_ = 2;
  std::uint32_t brokerMaxPacket_ = 0;                 // its CONNACK's Maximum Packet Size, 0: none
  bool brokerRetains_ = true;                         // its CONNACK's Retain Available
  std::size_t brokerReceives_ = kAcknowledgedWindow;  // its CONNACK's Receive Maximum
  std::unordered_set<std::string> describedNow_;      // topics described on this connection
  bool qosLoweredReported_ = false;
  std::string lastRefusal_;
  std::deque<TInFlight> window_;
  unsigned long long settledDelivered_ = 0;  // settled, not yet in the shared counts
  std::map<int, unsigned long long> settledRefused_;
  std::map<int, unsigned long long> refusedByReason_;  // all the run's refusals, by reason
  std::optional<std::pair<int, int>> earlyMid_;        // an OnPublish during mosquitto_publish_v5
  int statusMid_ = -1;
  int offlineMid_ = -1;
  bool offlineAcknowledged_ = false;
};

}  // namespace

}  // namespace adc::mqtt

extern "C" __attribute__((visibility("default"))) adc::cli::TPublisherConnection*
adc_make_publisher_connection(const char* version, adc::cli::TPublishSettings* settings,
                              int errFd) {
  static_assert(
      std::is_same_v<decltype(&adc_make_publisher_connection), adc::cli::TMakePublisherConnection>);
  if (std::string_view(version) != ADCDECODE_VERSION) return nullptr;
  return new adc::mqtt::TConnection(std::move(*settings), errFd);
}
