// The queue that publishing and InfluxDB share: its room, its order across a reconnect, its
// counts and its drain rule.
#include "adcdecode/delivery/DeliveryQueue.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace adc::cli {
namespace {

using namespace std::chrono_literals;
using TQueue = TDeliveryQueue<int>;

void PushAll(TQueue& queue, int first, int last) {
  for (int i = first; i <= last; ++i) queue.Push(i);
}

TEST(DeliveryQueue, AFullQueueDropsTheOldestItemNotTaken) {
  TQueue queue(4);
  PushAll(queue, 1, 6);  // 1 and 2 dropped
  EXPECT_EQ(queue.Take(2), (std::vector<int>{3, 4}));
  PushAll(queue, 7, 8);  // 5 and 6 dropped; 3 and 4 are taken and stay
  EXPECT_EQ(queue.Take(10), (std::vector<int>{7, 8}));
  queue.Push(9);  // every item kept is taken: the new one has no place
  EXPECT_TRUE(queue.Take(10).empty());
  const TDeliveryCounts counts = queue.Counts();
  EXPECT_EQ(counts.Published, 9u);
  EXPECT_EQ(counts.Dropped, 5u);
  EXPECT_EQ(counts.Undelivered, 4u);  // taken, not settled
}

TEST(DeliveryQueue, ItemsGivenBackComeFirstInTheirOrder) {
  // A connection that broke with 2 and 3 unacknowledged: they go out again before 5.
  TQueue queue(10);
  PushAll(queue, 1, 5);
  const std::vector<int> first = queue.Take(4);
  ASSERT_EQ(first, (std::vector<int>{1, 2, 3, 4}));
  queue.Settle(1, 0);
  queue.Settle(0, 1);  // 4 refused: done with too
  queue.GiveBack({2, 3});
  EXPECT_EQ(queue.Take(10), (std::vector<int>{2, 3, 5}));
  queue.Settle(3, 0);
  const TDeliveryCounts counts = queue.Finish(0ms);
  EXPECT_EQ(counts.Published, 5u);
  EXPECT_EQ(counts.Delivered, 4u);
  EXPECT_EQ(counts.Refused, 1u);
  EXPECT_EQ(counts.Undelivered, 0u);
  EXPECT_TRUE(counts.Published == counts.Delivered + counts.Refused);
}

TEST(DeliveryQueue, FinishWaitsAsLongAsItemsAreSettled) {
  // 15 items settled 40 ms apart take 600 ms, more than the limit of 400 ms without progress.
  TQueue queue(100);
  PushAll(queue, 1, 15);
  std::thread deliverer([&queue] {
    while (!queue.Stopped()) {
      if (queue.Take(1).empty()) break;
      std::this_thread::sleep_for(40ms);
      queue.Settle(1, 0);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const TDeliveryCounts counts = queue.Finish(400ms);
  deliverer.join();
  EXPECT_EQ(counts.Delivered, 15u);
  EXPECT_EQ(counts.Undelivered, 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
}

TEST(DeliveryQueue, FinishGivesUpWithoutProgressAndCountsWhatIsLeft) {
  TQueue queue(100);
  PushAll(queue, 1, 5);
  ASSERT_EQ(queue.Take(2).size(), 2u);  // taken, never settled
  const TDeliveryCounts counts = queue.Finish(50ms);
  EXPECT_TRUE(queue.Stopped());
  EXPECT_EQ(counts.Undelivered, 5u);
  EXPECT_FALSE(counts.AllDelivered());
}

TEST(DeliveryQueue, PushWaitsForASlackOfRoomWhileTheServerTakesItems) {
  TQueue queue(10, 4);
  queue.WaitForRoom(true);
  queue.SetReachable(true);
  PushAll(queue, 1, 10);
  ASSERT_EQ(queue.Take(10).size(), 10u);
  std::atomic<bool> pushed = false;
  std::thread producer([&] {
    queue.Push(11);
    pushed = true;
  });
  // Counted under the lock in the same step as the check for room: from then on it waits.
  while (queue.Counts().Published < 11) std::this_thread::sleep_for(1ms);
  queue.Settle(4, 0);  // 6 held: 6 + 4 is not below 10
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(pushed) << "woken before the slack was free";
  queue.Settle(1, 0);  // 5 held
  producer.join();
  EXPECT_EQ(queue.Counts().Dropped, 0u);
  EXPECT_EQ(queue.Take(10), (std::vector<int>{11}));
}

TEST(DeliveryQueue, AWaitingPushDropsOnceTheServerIsGone) {
  TQueue queue(3);
  queue.WaitForRoom(true);
  queue.SetReachable(true);
  PushAll(queue, 1, 3);
  std::thread producer([&] { queue.Push(4); });
  while (queue.Counts().Published < 4) std::this_thread::sleep_for(1ms);
  queue.SetReachable(false);  // a reconnect: reading a file must not wait for ever
  producer.join();
  EXPECT_EQ(queue.Counts().Dropped, 1u);
  EXPECT_EQ(queue.Take(10), (std::vector<int>{2, 3, 4}));
}

TEST(DeliveryQueue, APushWakesTheSleepingDelivererOnce) {
  int wakes = 0;
  TQueue queue(10, 0, [&wakes] { ++wakes; });
  queue.Push(1);
  EXPECT_EQ(wakes, 0) << "it did not sleep";
  EXPECT_FALSE(queue.SleepUnlessQueued()) << "an item waits: no sleep";
  queue.Take(1);
  EXPECT_TRUE(queue.SleepUnlessQueued());
  PushAll(queue, 2, 4);
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace adc::cli
