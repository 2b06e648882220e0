#pragma once

// A channel that hands the result of a background job to the event-loop thread. Each job gets a
// new channel; the worker owns the sending end, the event-loop thread the receiving end.
//
//   auto [sender, receiver] = make_channel<Pictures>();
//   std::thread([sender = std::move(sender)]() mutable { sender.send(work()); }).detach();
//   ...
//   if (auto message = receiver.try_recv(); message.ready()) use(*message.value);
//
// Dropping the receiving end discards what is sent afterwards: send then answers false and the
// message is destroyed on the sending thread. try_recv never waits. Both ends may live on
// different threads; each end is used by one thread at a time.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pendravel {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> messages;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace detail

enum class RecvStatus {
  Message,       // `value` holds the next message
  Empty,         // nothing yet; the sender is still alive
  Disconnected,  // nothing, and nothing will come: the sending end is gone
};

template <class T>
struct Received {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;

  bool ready() const { return status == RecvStatus::Message; }
};

template <class T>
class Receiver;
template <class T>
class Sender;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { release(); }

  // Queues the message; false when the receiving end is gone, in which case the message is
  // dropped here.
  bool send(T message) {
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) {
      lock.unlock();
      return false;  // `message` is destroyed on this thread, outside the lock
    }
    state_->messages.push_back(std::move(message));
    state_->changed.notify_all();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->changed.notify_all();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The next message without waiting.
  Received<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (!state_->messages.empty()) {
      Received<T> out{RecvStatus::Message, std::move(state_->messages.front())};
      state_->messages.pop_front();
      return out;
    }
    return {state_->sender_alive ? RecvStatus::Empty : RecvStatus::Disconnected, std::nullopt};
  }

  // Waits until a message is there or the sending end is gone, at most until `deadline`; true
  // when try_recv would not answer Empty now. For tests and benchmarks, which must wait for a
  // job instead of sleeping; the renderer itself never waits.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_until(
        lock, deadline, [&] { return !state_->messages.empty() || !state_->sender_alive; });
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->messages);
    }
    // Messages that were never read are destroyed here, outside the lock.
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel: its sending and its receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace pendravel
