// TDeliveryQueue: the bounded queue between a thread that makes items (readings) and a thread
// that delivers them in batches to a server, whatever the server speaks. It knows nothing of
// the transport: the delivering thread takes a batch from the head, tries it as often as it
// likes, and then tells how it ended (delivered, refused); the batch stays at the head until
// then, so that nothing is lost while the server is away.
//
// Room: when the queue holds `limit` items, Push drops the oldest item not in a batch being
// delivered and counts it, unless the queue was told to wait for room (WaitForRoom, for a
// regular file, which loses nothing by waiting) and the server is taking items (SetReachable):
// then Push waits until the delivering thread has made room.
//
// Drain rule: Finish() waits while items are queued and the delivering thread makes progress;
// when no item has left the queue for `noProgressLimit`, it gives up, and the items left are
// counted undelivered. Stopped() then tells the delivering thread to stop retrying.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "adcdecode/publish/PublishSettings.h"

namespace adc::cli {

template <class T>
class TDeliveryQueue {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TDeliveryQueue(std::size_t limit) : limit_(limit < 1 ? 1 : limit) {}

  // --- The thread that makes the items.

  void Push(T item) {
    std::unique_lock lock(mutex_);
    ++counts_.Published;
    if (items_.size() >= limit_ && waitForRoom_) {
      roomChanged_.wait(lock, [this] { return items_.size() < limit_ || !reachable_ || stopped_; });
    }
    if (items_.size() >= limit_) {
      if (items_.size() > inBatch_) {
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(inBatch_));
      } else {
        // Everything queued is in the batch being delivered: the new item has no place.
        ++counts_.Dropped;
        return;
      }
      ++counts_.Dropped;
    }
    items_.push_back(std::move(item));
    // The delivering thread wakes for the first item and for a full batch, not for each one.
    if (items_.size() == 1 || items_.size() == batchWanted_) itemsCame_.notify_all();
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
    lastProgress_ = TClock::now();
    itemsCame_.notify_all();
    while (!items_.empty()) {
      const TClock::time_point giveUp = lastProgress_ + noProgressLimit;
      if (TClock::now() >= giveUp) break;
      progress_.wait_until(lock, giveUp);
    }
    stopped_ = true;
    counts_.Undelivered = items_.size();
    itemsCame_.notify_all();
    roomChanged_.notify_all();
    stoppedChanged_.notify_all();
    return counts_;
  }

  // --- The delivering thread.

  // The next batch: up to `count` items from the head, once `count` are queued or `linger` has
  // passed since the first one came, or at once when the queue is closed; the same items again
  // until Settle. Empty when the queue is closed and empty, or stopped.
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
    inBatch_ = std::min(count, items_.size());
    return std::vector<T>(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(inBatch_));
  }

  // The batch taken ended: `delivered` of its items were taken by the server, the rest refused.
  // They leave the queue.
  void Settle(std::size_t delivered) {
    std::lock_guard lock(mutex_);
    const std::size_t taken = std::min(inBatch_, items_.size());
    delivered = std::min(delivered, taken);
    counts_.Delivered += delivered;
    counts_.Refused += taken - delivered;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(taken));
    inBatch_ = 0;
    lastProgress_ = TClock::now();
    progress_.notify_all();
    roomChanged_.notify_all();
  }

  // Whether the server takes items: Push waits for room only while it does.
  void SetReachable(bool reachable) {
    std::lock_guard lock(mutex_);
    reachable_ = reachable;
    roomChanged_.notify_all();
  }

  // Waits up to `delay` (before a retry); returns false at once when the drain gave up.
  bool WaitUnlessStopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stoppedChanged_.wait_for(lock, delay, [this] { return stopped_; });
  }

  bool Stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable itemsCame_;       // for TakeBatch
  std::condition_variable roomChanged_;     // for Push
  std::condition_variable progress_;        // for Finish
  std::condition_variable stoppedChanged_;  // for WaitUnlessStopped
  std::deque<T> items_;
  std::size_t inBatch_ = 0;      // the head items in the batch being delivered
  std::size_t batchWanted_ = 0;  // the items TakeBatch waits for, 0 while it does not
  TDeliveryCounts counts_;
  TClock::time_point lastProgress_;
  bool waitForRoom_ = false;
  bool reachable_ = false;
  bool closed_ = false;   // Finish was called
  bool stopped_ = false;  // the drain is over
};

}  // namespace adc::cli
