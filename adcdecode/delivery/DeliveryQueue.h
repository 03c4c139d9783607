// TDeliveryQueue: the bounded queue between a thread that makes items (readings) and a thread
// that delivers them to a server, whatever the server speaks (MQTT, InfluxDB's HTTP). It knows
// nothing of the transport: the delivering thread takes items from the head (TakeBatch, which
// waits for a batch, or Take, which does not), and then tells how many were delivered and how
// many refused (Settle), or gives back those it could not deliver (GiveBack), which go back to
// the head in their order, so that nothing is lost while the server is away. Taken items still
// count against the limit until they are settled or given back.
//
// Room: when the queue holds `limit` items, Push drops the oldest item not taken and counts it
// (the new one when every item is taken), unless the queue was told to wait for room
// (WaitForRoom, for a regular file, which loses nothing by waiting) and the server is taking
// items (SetReachable): then Push waits until `slack` items below the limit are free, so that
// it is not woken for each item settled.
//
// Drain rule: Finish() waits while items are queued or taken and the delivering thread makes
// progress (settles items); when none was settled for `noProgressLimit`, it gives up, and the
// items left are counted undelivered. Stopped() then tells the delivering thread to stop.
// A wait before a retry (WaitUnlessStopped) never lasts past that end: once Finish was called,
// it ends in time for one more attempt before the drain would give up.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "adcdecode/delivery/DeliveryCounts.h"

namespace adc::cli {

template <class T>
class TDeliveryQueue {
 public:
  using TClock = std::chrono::steady_clock;

  // `wake`, when given, is called by Push (under the queue's lock) for the first item after
  // the delivering thread said it sleeps (SleepUnlessQueued).
  explicit TDeliveryQueue(std::size_t limit, std::size_t slack = 0, std::function<void()> wake = {})
      : limit_(limit < 1 ? 1 : limit),
        slack_(std::min(slack, limit_ - 1)),
        wake_(std::move(wake)) {}

  // --- The thread that makes the items.

  void Push(T item) {
    std::unique_lock lock(mutex_);
    ++counts_.Published;
    if (Held() >= limit_ && waitForRoom_) {
      pushWaits_ = true;
      roomChanged_.wait(lock, [this] { return HasRoom() || !reachable_ || stopped_; });
      pushWaits_ = false;
    }
    if (Held() >= limit_) {
      ++counts_.Dropped;
      if (items_.empty()) return;  // every item kept is taken: the new one has no place
      items_.pop_front();
    }
    items_.push_back(std::move(item));
    // The delivering thread wakes for the first item and for a full batch, not for each one.
    if (items_.size() == 1 || items_.size() == batchWanted_) itemsCame_.notify_all();
    if (sleeping_) {
      sleeping_ = false;
      wake_();
    }
  }

  void WaitForRoom(bool wait) {
    std::lock_guard lock(mutex_);
    waitForRoom_ = wait;
  }

  // Waits for the delivery of what is queued, by the drain rule, and returns the counts. No
  // item may be pushed afterwards.
  TDeliveryCounts Finish(std::chrono::milliseconds noProgressLimit) {
    std::unique_lock lock(mutex_);
    closed_ = true;
    drainLimit_ = noProgressLimit;
    lastProgress_ = TClock::now();
    itemsCame_.notify_all();
    stoppedChanged_.notify_all();  // a wait before a retry now ends by the drain's end
    // Woken when all is settled; otherwise it only looks at the last progress when the limit
    // since the one before has passed, so that the delivering thread wakes it rarely.
    while (Held() > 0) {
      const TClock::time_point giveUp = lastProgress_ + noProgressLimit;
      if (TClock::now() >= giveUp) break;
      progress_.wait_until(lock, giveUp, [this] { return Held() == 0; });
    }
    stopped_ = true;
    itemsCame_.notify_all();
    roomChanged_.notify_all();
    stoppedChanged_.notify_all();
    return CountsLocked();
  }

  // The counts so far; what is queued or taken counts as undelivered.
  TDeliveryCounts Counts() const {
    std::lock_guard lock(mutex_);
    return CountsLocked();
  }

  // --- The delivering thread.

  // The next batch: up to `count` items from the head, once `count` are queued or `linger` has
  // passed since the first one came, or at once when the queue is closed. Empty when the queue
  // is closed and empty, or stopped.
  std::vector<T> TakeBatch(std::size_t count, std::chrono::milliseconds linger) {
    std::unique_lock lock(mutex_);
    itemsCame_.wait(lock, [this] { return !items_.empty() || closed_ || stopped_; });
    if (stopped_) return {};
    const TClock::time_point until = TClock::now() + linger;
    batchWanted_ = count;
    itemsCame_.wait_until(lock, until,
                          [this, count] { return items_.size() >= count || closed_ || stopped_; });
    batchWanted_ = 0;
    if (stopped_) return {};
    return TakeLocked(count);
  }

  // Up to `count` items from the head, at once: none when none is queued.
  std::vector<T> Take(std::size_t count) {
    std::lock_guard lock(mutex_);
    return TakeLocked(count);
  }

  // Of the items taken, `delivered` were taken by the server and `refused` refused by it: they
  // are done with.
  void Settle(std::size_t delivered, std::size_t refused) {
    std::lock_guard lock(mutex_);
    const std::size_t settled = std::min(delivered + refused, taken_);
    refused = std::min(refused, settled);
    counts_.Delivered += settled - refused;
    counts_.Refused += refused;
    taken_ -= settled;
    lastProgress_ = TClock::now();
    if (Held() == 0) progress_.notify_all();
    if (pushWaits_ && HasRoom()) roomChanged_.notify_all();
  }

  // Items taken and not delivered, oldest first: back to the head of the queue.
  void GiveBack(std::vector<T>&& items) {
    std::lock_guard lock(mutex_);
    taken_ -= std::min(items.size(), taken_);
    items_.insert(items_.begin(), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));
  }

  // Whether the server takes items: Push waits for room only while it does.
  void SetReachable(bool reachable) {
    std::lock_guard lock(mutex_);
    reachable_ = reachable;
    roomChanged_.notify_all();
  }

  // Whether nothing is queued, and so the delivering thread may sleep until the next Push
  // wakes it (with `wake`); false when items wait to be taken.
  bool SleepUnlessQueued() {
    std::lock_guard lock(mutex_);
    sleeping_ = items_.empty();
    return sleeping_;
  }

  // Whether nothing is queued or taken: all delivered, refused or dropped.
  bool Empty() const {
    std::lock_guard lock(mutex_);
    return Held() == 0;
  }

  // Waits up to `delay` (before a retry); returns false at once when the drain gave up. During
  // the drain the wait ends early enough for the attempt to be made before the drain would give
  // up (leaving it a fifth of the drain timeout, at most 1 s); after that attempt, a wait lasts
  // until the drain is over or `delay` has passed.
  bool WaitUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    const TClock::time_point begun = TClock::now();
    while (!stopped_) {
      TClock::time_point end = begun + delay;
      if (closed_) {
        const TClock::time_point lastAttempt =
            lastProgress_ + drainLimit_ - std::min<TClock::duration>(drainLimit_ / 5, kLastAttempt);
        if (begun < lastAttempt) end = std::min(end, lastAttempt);
      }
      if (TClock::now() >= end) return true;
      stoppedChanged_.wait_until(lock, end);
    }
    return false;
  }

  bool Stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  static constexpr std::chrono::seconds kLastAttempt{1};

  std::size_t Held() const { return items_.size() + taken_; }
  bool HasRoom() const { return Held() + slack_ < limit_; }

  std::vector<T> TakeLocked(std::size_t count) {
    count = std::min(count, items_.size());
    std::vector<T> taken(
        std::make_move_iterator(items_.begin()),
        std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(count)));
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(count));
    taken_ += count;
    return taken;
  }

  TDeliveryCounts CountsLocked() const {
    TDeliveryCounts counts = counts_;
    counts.Undelivered = Held();
    return counts;
  }

  const std::size_t limit_;
  const std::size_t slack_;
  const std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable itemsCame_;       // for TakeBatch
  std::condition_variable roomChanged_;     // for Push
  std::condition_variable progress_;        // for Finish
  std::condition_variable stoppedChanged_;  // for WaitUnlessStopped
  std::deque<T> items_;
  std::size_t taken_ = 0;        // taken by the delivering thread, not yet settled
  std::size_t batchWanted_ = 0;  // the items TakeBatch waits for, 0 while it does not
  TDeliveryCounts counts_;
  TClock::time_point lastProgress_;
  std::chrono::milliseconds drainLimit_{0};  // Finish's noProgressLimit
  bool waitForRoom_ = false;
  bool reachable_ = false;
  bool pushWaits_ = false;  // a Push waits for room
  bool sleeping_ = false;   // the delivering thread sleeps until the next Push
  bool closed_ = false;     // Finish was called
  bool stopped_ = false;    // the drain is over
};

}  // namespace adc::cli
