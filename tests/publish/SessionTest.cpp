// The connection's state machine: failover, back-off, the MQTT version, and losses that were
// expected.
#include "adcdecode/modules/mqtt/Session.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace adc::mqtt {
namespace {

using namespace std::chrono_literals;
using TPhase = TSession::TPhase;
using TClock = TSession::TClock;

// Fixes the jitter of the back-off, so a test that takes this seed sees the same waits in each
// run.
constexpr std::uint64_t kSeed = 20270103;

// The brokers in the order of the list: the sessions of these tests try 0, 1, ... in turn.
std::vector<std::size_t> InOrder(std::size_t brokers) {
  std::vector<std::size_t> order(brokers);
  for (std::size_t i = 0; i < brokers; ++i) order[i] = i;
  return order;
}

// The wait before each attempt when every attempt fails, and the broker it goes to.
struct TAttempt {
  std::size_t Broker;
  std::chrono::milliseconds Wait;
};

// Runs on a simulated clock: nothing sleeps, `now` jumps by exactly the wait the session asks for,
// and the caller gets it back at the time of the last failure.
std::vector<TAttempt> FailEveryAttempt(TSession& session, int attempts, TClock::time_point& now) {
  std::vector<TAttempt> seen;
  for (int i = 0; i < attempts; ++i) {
    // Rounded up, since a wait of 100.4 ms cut to 100 ms would leave `now` short of the due time
    // and AttemptDue false.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(session.UntilAttempt(now));
    now += wait;
    EXPECT_TRUE(session.AttemptDue(now));
    seen.push_back({session.Broker(), wait});
    session.Attempting(now);
    session.Failed(now, false);
  }
  return seen;
}

// The waits of `attempts` failed attempts at one broker, the back-off's rounds.
std::vector<std::chrono::milliseconds> RoundWaits(std::uint64_t seed, int attempts) {
  // With a single broker each attempt is a whole round, so every wait after the first is a round's
  // delay.
  TSession session(InOrder(1), 1000ms, 30000ms, std::nullopt, seed);
  TClock::time_point now{};
  std::vector<std::chrono::milliseconds> waits;
  for (const TAttempt& attempt : FailEveryAttempt(session, attempts, now)) {
    waits.push_back(attempt.Wait);
  }
  return waits;
}

TEST(Session, TriesEachBrokerAtOnceAndWaitsTwiceAsLongAfterEachRound) {
  // Nine attempts at two brokers are four rounds and the start of a fifth, enough to see the step
  // stop at its maximum: 1000, 2000, 4000, 4000 ms.
  TSession session(InOrder(2), 1000ms, 4000ms, std::nullopt, kSeed);
  TClock::time_point now{};
  struct TExpected {
    std::size_t Broker;
    std::chrono::milliseconds Step;  // the wait lies from a tenth of it to all of it; 0: none
  };
  const TExpected expected[] = {
      {0, 0ms},    {1, 0ms},                         // the first round
      {0, 1000ms}, {1, 0ms},                         // then the delay before each round, doubled
      {0, 2000ms}, {1, 0ms}, {0, 4000ms}, {1, 0ms},  // up to the largest
      {0, 4000ms},
  };
  const std::vector<TAttempt> seen = FailEveryAttempt(session, 9, now);
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].Broker, expected[i].Broker) << "attempt " << i;
    // A step of 0 makes both bounds 0, so the wait must be none; a step of 4000 ms allows 400 to
    // 4000 ms.
    EXPECT_GE(seen[i].Wait, expected[i].Step / 10) << "attempt " << i;
    EXPECT_LE(seen[i].Wait, expected[i].Step) << "attempt " << i;
  }
}

TEST(Session, TheRoundsDelaysAreJitteredWithinTheirStepsAndDifferBetweenSeeds) {
  // The steps grow 1, 2, 4, 8, 16, 30 s, so waits[6] to waits[39], 34 of them, are drawn at the
  // largest step. More than 20 distinct values are asked of these.
  constexpr int kAttempts = 40;
  std::set<std::vector<std::chrono::milliseconds>> sequences;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    const std::vector<std::chrono::milliseconds> waits = RoundWaits(seed, kAttempts);
    EXPECT_EQ(waits, RoundWaits(seed, kAttempts)) << "the same seed, the same delays";
    EXPECT_EQ(waits[0], 0ms) << "the first attempt at once";
    std::chrono::milliseconds step = 1000ms;
    std::set<std::chrono::milliseconds> atTheTop;  // the waits of the rounds at 30 s
    for (std::size_t i = 1; i < waits.size(); ++i) {
      EXPECT_GE(waits[i], step / 10) << "seed " << seed << ", round " << i;
      EXPECT_LE(waits[i], step) << "seed " << seed << ", round " << i;
      if (step == 30000ms) atTheTop.insert(waits[i]);
      // 16 s doubled is 32 s, cut to 30 s. This comes after the checks, since waits[i] belongs to
      // the step before doubling.
      step = std::min(step * 2, std::chrono::milliseconds(30000ms));
    }
    EXPECT_GT(atTheTop.size(), 20u) << "seed " << seed << ": spread, not one delay again";
    // The set is sorted, so its ends are the shortest and the longest wait; one on each side of 15
    // s shows that the jitter reaches both halves of the range.
    EXPECT_LT(*atTheTop.begin(), 15000ms) << "seed " << seed;
    EXPECT_GT(*atTheTop.rbegin(), 15000ms) << "seed " << seed;
    sequences.insert(waits);
  }
  EXPECT_EQ(sequences.size(), 8u) << "each seed its own delays";
}

TEST(Session, ALostConnectionWaitsARandomSpreadBeforeTheNextBroker) {
  std::set<std::chrono::milliseconds> spreads;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    TSession session(InOrder(2), 1000ms, 30000ms, std::nullopt, seed);
    TClock::time_point now{};
    session.Attempting(now);
    session.Accepted();
    // After a plain failure the second broker of a round is tried at once; the `true` for a
    // connection that was up is what brings in a wait here.
    session.Failed(now, true);  // lost
    EXPECT_EQ(session.Broker(), 1u);
    const auto spread = std::chrono::ceil<std::chrono::milliseconds>(session.UntilAttempt(now));
    EXPECT_LE(spread, 1000ms) << "seed " << seed;
    spreads.insert(spread);
  }
  EXPECT_GT(spreads.size(), 10u) << "the seeds spread the reconnects";
}

TEST(Session, AConnectionThatWasUpStartsTheBackOffAnew) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    TSession session(InOrder(1), 1000ms, 30000ms, std::nullopt, seed);
    TClock::time_point now{};
    // The steps so far are 0, 1 and 2 s, and the fourth attempt below waits up to 4 s. An 8 s step
    // could still draw a wait as short as 800 ms, within the bounds checked, so twenty seeds are
    // tried.
    FailEveryAttempt(session, 3, now);  // the next round's step would be 8 s
    now += session.UntilAttempt(now);
    session.Attempting(now);
    session.Accepted();
    EXPECT_EQ(session.Phase(), TPhase::Up);
    session.Failed(now, true);  // lost
    EXPECT_GE(session.UntilAttempt(now), 100ms) << "seed " << seed;
    EXPECT_LE(session.UntilAttempt(now), 1000ms) << "seed " << seed;
  }
}

TEST(BrokerOrder, IsAShuffleOfItsOwnForEachClientIdAndStableForOne) {
  constexpr std::size_t kBrokers = 4;
  std::set<std::vector<std::size_t>> orders;
  std::set<std::size_t> firsts;
  for (int board = 1; board <= 24; ++board) {
    const std::string id = "board-" + std::to_string(board);
    const std::vector<std::size_t> order = BrokerOrder(kBrokers, id);
    EXPECT_EQ(order, BrokerOrder(kBrokers, id)) << id;
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, InOrder(kBrokers)) << id << ": each broker once";
    orders.insert(order);
    firsts.insert(order.front());
  }
  // Four brokers have only 24 orders, so 24 boards may well share some; the test asks for more
  // than 10, not for 24.
  EXPECT_GT(orders.size(), 10u) << "the boards' orders differ";
  EXPECT_EQ(firsts.size(), kBrokers) << "every broker is some board's first";
  EXPECT_EQ(BrokerOrder(1, "board-1"), InOrder(1));
}

TEST(Session, TriesTheBrokersInItsOrder) {
  // The list holds broker indexes, and Broker() gives the index, not the position in the list. Six
  // attempts make two rounds, which shows that the second keeps the order.
  TSession session({2, 0, 1}, 1000ms, 30000ms, std::nullopt, kSeed);
  TClock::time_point now{};
  std::vector<std::size_t> brokers;
  for (const TAttempt& attempt : FailEveryAttempt(session, 6, now)) {
    brokers.push_back(attempt.Broker);
  }
  EXPECT_EQ(brokers, (std::vector<std::size_t>{2, 0, 1, 2, 0, 1}));
}

TEST(Session, AFallBackRetriesTheSameBrokerAtOnceInTheOlderVersionForTheRun) {
  TSession session(InOrder(2), 1000ms, 30000ms, std::nullopt, kSeed);
  TClock::time_point now{};
  EXPECT_TRUE(session.ChoosesVersion());
  EXPECT_EQ(session.Protocol(), TSession::kVersion5);
  session.Attempting(now);
  session.FallBack(now, true);  // a CONNACK "unacceptable protocol version"
  EXPECT_FALSE(session.AttemptDue(now)) << "not before the library closed the connection";
  // LossExpected changes the session as well as answering: with `now` unchanged, the attempt is
  // not due before this call and is due after it.
  EXPECT_TRUE(session.LossExpected());
  EXPECT_TRUE(session.AttemptDue(now));
  EXPECT_EQ(session.Broker(), 0u);
  EXPECT_EQ(session.Protocol(), TSession::kVersion311);
  EXPECT_FALSE(session.ChoosesVersion());
  session.Attempting(now);
  session.Accepted();
  // The older version belongs to the session, not to the one broker that asked for it, so a loss
  // does not bring kVersion5 back.
  session.Failed(now, true);
  EXPECT_EQ(session.Protocol(), TSession::kVersion311) << "kept after a reconnect";
}

TEST(Session, AChosenVersionIsNeverLeft) {
  TSession session(InOrder(1), 1000ms, 30000ms, TSession::kVersion5, kSeed);
  EXPECT_FALSE(session.ChoosesVersion());
}

TEST(Session, TheLibrarysDisconnectAfterARefusalIsNoSecondFailure) {
  // Two brokers make a second move visible, as it would wrap back from 1 to 0.
  TSession session(InOrder(2), 1000ms, 30000ms, std::nullopt, kSeed);
  TClock::time_point now{};
  session.Attempting(now);
  session.Refused(now);
  EXPECT_EQ(session.Phase(), TPhase::Refused);
  EXPECT_FALSE(session.AttemptDue(now));
  EXPECT_TRUE(session.LossExpected());
  EXPECT_EQ(session.Broker(), 1u) << "moved on once, not twice";
  EXPECT_TRUE(session.AttemptDue(now));
  session.Attempting(now);
  // The expectation covers the one disconnect after the refusal and does not carry over into the
  // next attempt.
  EXPECT_FALSE(session.LossExpected()) << "a connection lost while connecting is news";
}

TEST(Session, AConnectUnansweredForTheLimitIsOverdue) {
  TSession session(InOrder(1), 1000ms, 30000ms, std::nullopt, kSeed);
  TClock::time_point now{};
  session.Attempting(now);
  // The limit itself still counts as in time; only past it, here by 1 ms, is the answer overdue.
  // After Accepted the elapsed time no longer matters.
  EXPECT_FALSE(session.ConnackOverdue(now + 10s, 10s));
  EXPECT_TRUE(session.ConnackOverdue(now + 10s + 1ms, 10s));
  session.Accepted();
  EXPECT_FALSE(session.ConnackOverdue(now + 60s, 10s));
}

TEST(Session, TheFirstRoundCompletesWhenEveryBrokerFailedOnce) {
  TSession session(InOrder(3), 1000ms, 30000ms, std::nullopt, kSeed);
  TClock::time_point now{};
  std::vector<bool> complete;
  // The clock stands still, as the attempts within the first round have no wait between them.
  for (int i = 0; i < 3; ++i) {
    session.Attempting(now);
    session.Failed(now, false);
    complete.push_back(session.RoundComplete());
  }
  EXPECT_EQ(complete, (std::vector<bool>{false, false, true}));
}

}  // namespace
}  // namespace adc::mqtt
