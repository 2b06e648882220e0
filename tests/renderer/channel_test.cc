// The one-message channels of the renderer's background jobs.

#include "channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace pendravel {
namespace {

using namespace std::chrono_literals;

// The receiver reports Empty while the sender is alive and has sent nothing. The sender is moved
// into the worker's lambda, so it is destroyed when that thread ends. Once the one message has
// been taken, the channel therefore reads Disconnected.
TEST(Channel, AMessageArrivesOnceThenTheClosedChannelSaysSo) {
  auto [sender, receiver] = make_channel<std::string>();
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Empty);
  std::thread worker([sender = std::move(sender)]() mutable { EXPECT_TRUE(sender.send("done")); });
  // wait_until returns true once a message is ready, and the long deadline only bounds a hang. The
  // join after it makes sure the sender has been destroyed before the Disconnected check.
  ASSERT_TRUE(receiver.wait_until(std::chrono::steady_clock::now() + 60s));
  worker.join();
  Received<std::string> first = receiver.try_recv();
  ASSERT_TRUE(first.ready());
  EXPECT_EQ(*first.value, "done");
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Disconnected);
}

TEST(Channel, ASenderDroppedWithoutAMessageClosesTheChannel) {
  auto [sender, receiver] = make_channel<int>();
  { auto gone = std::move(sender); }
  // Even with a deadline that has already passed, the wait returns true, because a dropped sender
  // counts as ready.
  EXPECT_TRUE(receiver.wait_until(std::chrono::steady_clock::now()));
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Disconnected);
}

// Counts its live copies, to see where a dropped message is destroyed.
struct Tracked {
  // live counts constructions minus destructions.
  explicit Tracked(std::shared_ptr<std::atomic<int>> live) : live(std::move(live)) {
    ++*this->live;
  }
  // The move copies the shared pointer instead of moving it, so the moved-from object still
  // decrements the count when it is destroyed, and moves leave the count balanced.
  Tracked(Tracked&& other) noexcept : live(other.live) { ++*live; }
  ~Tracked() { --*live; }
  std::shared_ptr<std::atomic<int>> live;
};

TEST(Channel, SendingToAReceiverThatIsGoneFailsQuietlyAndDropsTheMessage) {
  auto live = std::make_shared<std::atomic<int>>(0);
  auto [sender, receiver] = make_channel<Tracked>();
  { auto gone = std::move(receiver); }
  // By the time send fails and returns, the temporary and any copy made inside send are gone, so
  // the count is back to 0.
  EXPECT_FALSE(sender.send(Tracked(live)));
  EXPECT_EQ(*live, 0);
}

TEST(Channel, AMessageNeverReadIsDroppedWithTheReceiver) {
  auto live = std::make_shared<std::atomic<int>>(0);
  auto [sender, receiver] = make_channel<Tracked>();
  EXPECT_TRUE(sender.send(Tracked(live)));
  // The temporary has been destroyed, and the one remaining copy is the message held in the
  // channel.
  EXPECT_EQ(*live, 1);
  { auto gone = std::move(receiver); }
  EXPECT_EQ(*live, 0);
}

TEST(Channel, WaitingEndsAtTheDeadlineWhileTheSenderLives) {
  auto [sender, receiver] = make_channel<int>();
  // While the sender lives and nothing is sent, the wait gives up and returns false at the
  // deadline.
  EXPECT_FALSE(receiver.wait_until(std::chrono::steady_clock::now() + 1ms));
  EXPECT_EQ(receiver.try_recv().status, RecvStatus::Empty);
}

}  // namespace
}  // namespace pendravel
