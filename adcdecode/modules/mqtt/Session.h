// TSession: the state of the connection to the brokers, as the network thread moves it, and
// when the next attempt is due. It knows no library: the connection (MosquittoConnection.cpp)
// tells it what happened and asks it what is next.
//
//   Idle --Attempting--> Connecting --Accepted--> Up --Lost--> Idle (the next broker at once)
//                        Connecting --Refused---> Refused --Lost--> Idle (after the delay)
//                        Connecting --FallBack--> FallingBack --Lost--> Idle (same broker, now)
//                        Connecting --Failed----> Idle
//
// Failover and back-off: a failed attempt or a lost connection moves on to the next broker at
// once; once every broker failed in turn, the next round waits, first `firstDelay`, then each
// time twice as long, up to `lastDelay`. A connection that was up starts the back-off anew.
// The MQTT version: 5 unless told otherwise; a fall-back moves the rest of the run to 3.1.1.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>

namespace adc::mqtt {

class TSession {
 public:
  using TClock = std::chrono::steady_clock;
  enum class TPhase {
    Idle,         // waiting for the next attempt
    Connecting,   // the CONNECT is out, no CONNACK yet
    Up,           // the CONNACK accepted the connection
    Refused,      // the CONNACK refused it: the library closes the connection next
    FallingBack,  // refused for its version: the same broker again at once, in MQTT 3.1.1
  };
  static constexpr int kVersion311 = 4;
  static constexpr int kVersion5 = 5;

  // `version`: --mqtt-version (none: 5, and 3.1.1 where a broker does not speak 5).
  TSession(std::size_t brokers, std::chrono::milliseconds firstDelay,
           std::chrono::milliseconds lastDelay, std::optional<int> version)
      : brokers_(brokers < 1 ? 1 : brokers),
        firstDelay_(firstDelay),
        lastDelay_(lastDelay),
        delay_(firstDelay),
        chosen_(version.has_value()),
        protocol_(version.value_or(kVersion5)) {}

  TPhase Phase() const { return phase_; }
  // The broker of the current or next attempt, an index in the list; read by other threads.
  std::size_t Broker() const { return broker_; }
  int Protocol() const { return protocol_; }
  // Whether the run may still move from MQTT 5 to 3.1.1.
  bool ChoosesVersion() const { return !chosen_ && protocol_ == kVersion5; }

  bool AttemptDue(TClock::time_point now) const {
    return phase_ == TPhase::Idle && now >= nextAttempt_;
  }
  // How long until the next attempt is due (zero when it is, or when not idle: no wait).
  TClock::duration UntilAttempt(TClock::time_point now) const {
    if (phase_ != TPhase::Idle || now >= nextAttempt_) return TClock::duration::zero();
    return nextAttempt_ - now;
  }
  // Whether every broker failed once since the last connection or round.
  bool RoundComplete() const { return failuresInRound_ == 0; }
  // Whether the broker has left the CONNECT unanswered for `limit`.
  bool ConnackOverdue(TClock::time_point now, TClock::duration limit) const {
    return phase_ == TPhase::Connecting && now - attemptStart_ > limit;
  }

  void Attempting(TClock::time_point now) {
    phase_ = TPhase::Connecting;
    attemptStart_ = now;
  }
  void Accepted() {
    phase_ = TPhase::Up;
    RestartBackOff();
  }
  // The CONNACK refused the connection; the library's disconnect (Lost) follows.
  void Refused(TClock::time_point now) {
    ScheduleNext(now);
    phase_ = TPhase::Refused;
  }
  // The broker does not speak MQTT 5: the same broker again, at once, in 3.1.1. `closing`:
  // the library still closes the connection (Lost follows); otherwise it is gone already.
  void FallBack(TClock::time_point now, bool closing) {
    protocol_ = kVersion311;
    nextAttempt_ = now;
    phase_ = closing ? TPhase::FallingBack : TPhase::Idle;
  }
  // An attempt failed, or a connection went away (`wasUp`): the next broker, by the rules of
  // failover and back-off.
  void Failed(TClock::time_point now, bool wasUp) {
    if (wasUp) RestartBackOff();
    ScheduleNext(now);
  }
  // The library's connection is gone after a refusal or a fall-back, which already chose
  // what comes next; false when the loss is news (the caller then calls Failed or FallBack).
  bool LossExpected() {
    if (phase_ != TPhase::Refused && phase_ != TPhase::FallingBack) return phase_ == TPhase::Idle;
    phase_ = TPhase::Idle;
    return true;
  }

 private:
  void RestartBackOff() {
    delay_ = firstDelay_;
    failuresInRound_ = 0;
  }
  void ScheduleNext(TClock::time_point now) {
    phase_ = TPhase::Idle;
    broker_ = (broker_ + 1) % brokers_;
    nextAttempt_ = now;
    if (++failuresInRound_ < brokers_) return;
    failuresInRound_ = 0;
    nextAttempt_ += delay_;
    delay_ = std::min(delay_ * 2, lastDelay_);
  }

  const std::size_t brokers_;
  const std::chrono::milliseconds firstDelay_;
  const std::chrono::milliseconds lastDelay_;
  std::chrono::milliseconds delay_;
  const bool chosen_;
  int protocol_;
  TPhase phase_ = TPhase::Idle;
  std::atomic<std::size_t> broker_ = 0;
  std::size_t failuresInRound_ = 0;  // attempts failed since the last connection or round
  TClock::time_point nextAttempt_{};
  TClock::time_point attemptStart_{};
};

}  // namespace adc::mqtt
