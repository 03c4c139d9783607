// The connection's state machine: failover, back-off, the MQTT version, and losses that were
// expected.
#include "adcdecode/modules/mqtt/Session.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace adc::mqtt {
namespace {

using namespace std::chrono_literals;
using TPhase = TSession::TPhase;
using TClock = TSession::TClock;

// The wait before each attempt when every attempt fails, and the broker it goes to.
struct TAttempt {
  std::size_t Broker;
  std::chrono::milliseconds Wait;
  bool operator==(const TAttempt&) const = default;
};

std::vector<TAttempt> FailEveryAttempt(TSession& session, int attempts, TClock::time_point& now) {
  std::vector<TAttempt> seen;
  for (int i = 0; i < attempts; ++i) {
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(session.UntilAttempt(now));
    now += wait;
    EXPECT_TRUE(session.AttemptDue(now));
    seen.push_back({session.Broker(), wait});
    session.Attempting(now);
    session.Failed(now, false);
  }
  return seen;
}

TEST(Session, TriesEachBrokerAtOnceAndWaitsTwiceAsLongAfterEachRound) {
  TSession session(2, 1000ms, 4000ms, std::nullopt);
  TClock::time_point now{};
  const std::vector<TAttempt> expected = {
      {0, 0ms},    {1, 0ms},                         // the first round
      {0, 1000ms}, {1, 0ms},                         // then the delay before each round, doubled
      {0, 2000ms}, {1, 0ms}, {0, 4000ms}, {1, 0ms},  // up to the largest
      {0, 4000ms},
  };
  EXPECT_EQ(FailEveryAttempt(session, 9, now), expected);
}

TEST(Session, AConnectionThatWasUpStartsTheBackOffAnew) {
  TSession session(1, 1000ms, 30000ms, std::nullopt);
  TClock::time_point now{};
  FailEveryAttempt(session, 3, now);  // the next delay would be 8 s
  now += session.UntilAttempt(now);
  session.Attempting(now);
  session.Accepted();
  EXPECT_EQ(session.Phase(), TPhase::Up);
  session.Failed(now, true);  // lost
  EXPECT_EQ(session.UntilAttempt(now), 1000ms);
}

TEST(Session, AFallBackRetriesTheSameBrokerAtOnceInTheOlderVersionForTheRun) {
  TSession session(2, 1000ms, 30000ms, std::nullopt);
  TClock::time_point now{};
  EXPECT_TRUE(session.ChoosesVersion());
  EXPECT_EQ(session.Protocol(), TSession::kVersion5);
  session.Attempting(now);
  session.FallBack(now, true);  // a CONNACK "unacceptable protocol version"
  EXPECT_FALSE(session.AttemptDue(now)) << "not before the library closed the connection";
  EXPECT_TRUE(session.LossExpected());
  EXPECT_TRUE(session.AttemptDue(now));
  EXPECT_EQ(session.Broker(), 0u);
  EXPECT_EQ(session.Protocol(), TSession::kVersion311);
  EXPECT_FALSE(session.ChoosesVersion());
  session.Attempting(now);
  session.Accepted();
  session.Failed(now, true);
  EXPECT_EQ(session.Protocol(), TSession::kVersion311) << "kept after a reconnect";
}

TEST(Session, AChosenVersionIsNeverLeft) {
  TSession session(1, 1000ms, 30000ms, TSession::kVersion5);
  EXPECT_FALSE(session.ChoosesVersion());
}

TEST(Session, TheLibrarysDisconnectAfterARefusalIsNoSecondFailure) {
  TSession session(2, 1000ms, 30000ms, std::nullopt);
  TClock::time_point now{};
  session.Attempting(now);
  session.Refused(now);
  EXPECT_EQ(session.Phase(), TPhase::Refused);
  EXPECT_FALSE(session.AttemptDue(now));
  EXPECT_TRUE(session.LossExpected());
  EXPECT_EQ(session.Broker(), 1u) << "moved on once, not twice";
  EXPECT_TRUE(session.AttemptDue(now));
  session.Attempting(now);
  EXPECT_FALSE(session.LossExpected()) << "a connection lost while connecting is news";
}

TEST(Session, AConnectUnansweredForTheLimitIsOverdue) {
  TSession session(1, 1000ms, 30000ms, std::nullopt);
  TClock::time_point now{};
  session.Attempting(now);
  EXPECT_FALSE(session.ConnackOverdue(now + 10s, 10s));
  EXPECT_TRUE(session.ConnackOverdue(now + 10s + 1ms, 10s));
  session.Accepted();
  EXPECT_FALSE(session.ConnackOverdue(now + 60s, 10s));
}

TEST(Session, TheFirstRoundCompletesWhenEveryBrokerFailedOnce) {
  TSession session(3, 1000ms, 30000ms, std::nullopt);
  TClock::time_point now{};
  std::vector<bool> complete;
  for (int i = 0; i < 3; ++i) {
    session.Attempting(now);
    session.Failed(now, false);
    complete.push_back(session.RoundComplete());
  }
  EXPECT_EQ(complete, (std::vector<bool>{false, false, true}));
}

}  // namespace
}  // namespace adc::mqtt
