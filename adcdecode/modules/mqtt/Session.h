// TSession: the state of the connection to the brokers, as the network thread moves it, and
// when the next attempt is due. It knows no library: the connection (MosquittoConnection.cpp)
// tells it what happened and asks it what is next.
//
//   Idle --Attempting--> Connecting --Accepted--> Up --Lost--> Idle (the next broker, soon)
//                        Connecting --Refused---> Refused --Lost--> Idle (after the delay)
//                        Connecting --FallBack--> FallingBack --Lost--> Idle (same broker, now)
//                        Connecting --Failed----> Idle
//
// Failover and back-off: a failed attempt moves on to the next broker at once, a lost
// connection after a random spread of up to `firstDelay`; once every broker failed in turn,
// the next round waits a random delay up to the round's step, and no less than a tenth of it:
// first `firstDelay`, then each time twice as long, up to `lastDelay`. A connection that was
// up starts the back-off anew. The randomness, from a seed of the connection's own, keeps the
// boards that lost one broker together from coming back at the same instants.
// The brokers are tried in an order of the board's own (BrokerOrder), so that boards of one
// configuration spread over the brokers of a cluster.
// The MQTT version: 5 unless told otherwise; a fall-back moves the rest of the run to 3.1.1.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace adc::mqtt {

// The order in which a board tries its `brokers` (the indexes of the --publish list): the
// list shuffled by its client id, the same on every run with that id and on every host.
// The id's 64-bit FNV-1a hash seeds a SplitMix64 stream, which draws a Fisher-Yates shuffle.
//   BrokerOrder(1, any) -> {0};  BrokerOrder(3, "board-7") -> the same every time
inline std::vector<std::size_t> BrokerOrder(std::size_t brokers, std::string_view clientId) {
  std::uint64_t state = 0xCBF29CE484222325u;
  for (const char c : clientId) {
    state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  }
  const auto next = [&state] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  };
  std::vector<std::size_t> order(brokers);
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t i = brokers; i > 1; --i) {
    std::swap(order[i - 1], order[static_cast<std::size_t>(next() % i)]);
  }
  return order;
}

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

  // `order`: the brokers' indexes in the order they are tried (BrokerOrder); `version`:
  // --mqtt-version (none: 5, and 3.1.1 where a broker does not speak 5); `seed`: of the random
  // delays.
  TSession(std::vector<std::size_t> order, std::chrono::milliseconds firstDelay,
           std::chrono::milliseconds lastDelay, std::optional<int> version, std::uint64_t seed)
      : order_(order.empty() ? std::vector<std::size_t>{0} : std::move(order)),
        brokers_(order_.size()),
        firstDelay_(firstDelay),
        lastDelay_(lastDelay),
        delay_(firstDelay),
        chosen_(version.has_value()),
        protocol_(version.value_or(kVersion5)),
        broker_(order_[0]),
        random_(seed) {}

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
    ScheduleNext(now, wasUp);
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
  // `afterLoss`: a connection went away, which its broker's other clients saw at the same
  // instant: the next attempt waits a random spread.
  void ScheduleNext(TClock::time_point now, bool afterLoss = false) {
    phase_ = TPhase::Idle;
    position_ = (position_ + 1) % brokers_;
    broker_ = order_[position_];
    nextAttempt_ = now;
    if (afterLoss) nextAttempt_ += Between(std::chrono::milliseconds::zero(), firstDelay_);
    if (++failuresInRound_ < brokers_) return;
    failuresInRound_ = 0;
    nextAttempt_ = now + Between(delay_ / 10, delay_);  // full jitter, with a floor
    delay_ = std::min(delay_ * 2, lastDelay_);
  }

  // A random span from `least` to `most`, both included, to the millisecond.
  std::chrono::milliseconds Between(std::chrono::milliseconds least,
                                    std::chrono::milliseconds most) {
    if (most <= least) return least;
    const auto span = static_cast<std::uint64_t>((most - least).count()) + 1;
    return least + std::chrono::milliseconds(static_cast<std::int64_t>(random_() % span));
  }

  const std::vector<std::size_t> order_;
  const std::size_t brokers_;
  const std::chrono::milliseconds firstDelay_;
  const std::chrono::milliseconds lastDelay_;
  std::chrono::milliseconds delay_;
  const bool chosen_;
  int protocol_;
  TPhase phase_ = TPhase::Idle;
  std::atomic<std::size_t> broker_;
  std::size_t position_ = 0;  // of broker_ in order_
  std::mt19937_64 random_;
  std::size_t failuresInRound_ = 0;  // attempts failed since the last connection or round
  TClock::time_point nextAttempt_{};
  TClock::time_point attemptStart_{};
};

}  // namespace adc::mqtt
