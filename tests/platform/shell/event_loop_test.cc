/*
 * Tests of the shell's event loop against a live X display: the order of resumed and about-to-wait
 * calls, how the control flow set by the handler decides when the loop sleeps and wakes, and how
 * redraw requests, key events, close requests and termination signals reach the handler. Each test
 * builds a loop with make_loop and drives it through a ScriptedHandler whose callbacks script the
 * control flow and call exit. A second client, TestDisplay, sends keys and close requests to
 * windows the loop owns and checks their map state afterwards.
 */
#include "platform/shell/event_loop.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "base/termination.h"
#include "platform/shell/x_test_display.h"

namespace pendravel::platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::make_loop;
using testing::ScriptedHandler;
using testing::TestDisplay;
using testing::Watchdog;

// Builds attributes with the title "test" and the window placed at the origin; tests pass Hidden
// where an Expose from the server would add redraws they do not expect.
WindowAttributes attributes(uint32_t width, uint32_t height, Visibility visibility) {
  WindowAttributes a;
  a.title = "test";
  a.visibility = visibility;
  a.inner_size = PhysicalSize{width, height};
  a.position = PhysicalPosition{0, 0};
  return a;
}

// On failure this records a test failure carrying the loop's error text and returns null instead
// of aborting the test.
std::shared_ptr<Window> create(ActiveEventLoop& loop, const WindowAttributes& a) {
  auto window = loop.create_window(a);
  EXPECT_TRUE(window.has_value()) << window.error();
  return window.has_value() ? *window : nullptr;
}

// The run ends on the second about-to-wait call, since calls then holds three entries, and a
// finished loop refuses to run a second time.
TEST(EventLoop, ResumedOnceThenAboutToWaitAndExitEndsTheRun) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  ScriptedHandler handler;
  std::vector<std::string> calls;
  handler.on_resumed = [&](ActiveEventLoop&) { calls.push_back("resumed"); };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    calls.push_back("about to wait");
    // Trace: "resumed" makes the size 1, the first about-to-wait makes it 2, and the second makes
    // it 3, so exit comes there.
    if (calls.size() == 3) active.exit();
    // Wake again at once: the instant has passed already.
    active.set_control_flow(ControlFlow::WaitUntil(std::chrono::steady_clock::now()));
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(fmt::format("{}", fmt::join(calls, ", ")), "resumed, about to wait, about to wait");

  // The same loop object, run again after a successful run, returns an error instead of running.
  auto again = loop->run(handler);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "The event loop has already run");
}

// Calling exit from resumed ends the run before the loop reaches its first about-to-wait.
TEST(EventLoop, ExitDuringResumeNeverWaits) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  ScriptedHandler handler;
  handler.on_resumed = [](ActiveEventLoop& active) { active.exit(); };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(handler.about_to_wait_calls, 0);
}

// A loop that sleeps without an instant (nothing but an X event would wake it) hears of a
// termination signal at once, once, and ends. In a child process of its own: the handler stays
// for the process's life.
TEST(EventLoop, ATerminationSignalWakesASleepingLoopAndEndsIt) {
  // The block runs in a child process. Exit code 2 means signal catching could not be set up, and
  // 1 means the run failed, never slept, or did not see exactly one SIGTERM.
  EXPECT_EXIT(
      {
        if (!termination::catch_signals().has_value()) std::_Exit(2);
        auto loop = make_loop();
        struct Handler : ScriptedHandler {
          std::vector<int> signals;
          void termination_requested(ActiveEventLoop&, int signal) override {
            signals.push_back(signal);
          }
        } handler;
        handler.on_about_to_wait = [](ActiveEventLoop& active) {
          // Wait without an instant: the loop sleeps until something wakes it, and here nothing
          // but the signal is sent.
          active.set_control_flow(ControlFlow::Wait());
        };
        // Sent once the loop sleeps; a loop still asleep 20 s later never woke (exit code 3).
        std::atomic<bool> ended = false;
        std::thread sender([&ended] {
          std::this_thread::sleep_for(300ms);
          kill(getpid(), SIGTERM);
          // Polls the flag 200 times at 100 ms, which gives the 20 s limit before exiting with
          // code 3.
          for (int i = 0; i < 200 && !ended; ++i) std::this_thread::sleep_for(100ms);
          if (!ended) std::_Exit(3);
        });
        const bool ran = loop->run(handler).has_value();
        ended = true;
        sender.join();
        const bool slept = handler.about_to_wait_calls >= 1;
        std::_Exit(ran && slept && handler.signals == std::vector<int>{SIGTERM} ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EventLoop, NotCreatedOffTheMainThread) {
  // Starts out as a failure, so the check below reads whatever the thread assigned.
  Result<std::unique_ptr<EventLoop>> loop = fail("not run");
  std::thread([&] { loop = EventLoop::create(); }).join();
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error(), "The event loop must be created on the main thread");
}

TEST(EventLoop, NoDisplay) {
  // DISPLAY is restored after the cases so that later tests in this process reach the real
  // display.
  std::string saved = std::getenv("DISPLAY");
  struct Case {
    const char* display;
    const char* error;
  };
  // An empty DISPLAY is reported as not set, while a named display that cannot be opened is quoted
  // in the error.
  const Case cases[] = {
      {"", "Cannot open the X display: DISPLAY is not set"},
      {":4242", "Cannot open the X display ':4242'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    setenv("DISPLAY", c.display, 1);
    auto loop = EventLoop::create();
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error(), c.error);
  }
  setenv("DISPLAY", saved.c_str(), 1);
}

// Requests before the redraw phase merge into one event; a request made while a redraw is being
// handled gives one more, in the next iteration.
TEST(EventLoop, RedrawRequestsGiveOneRedrawEach) {
  // Three requests in resumed give one redraw. Two requests made while that first redraw is
  // handled give one more, so the record reads "redraw; redraw".
  Watchdog watchdog(30);
  auto loop = make_loop();
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  int redraws = 0;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    // Hidden: no Expose can add redraws of its own.
    window = create(active, attributes(120, 80, Visibility::Hidden));
    window->request_redraw();
    window->request_redraw();
    window->request_redraw();
  };
  handler.on_event = [&](ActiveEventLoop&, WindowId id, const WindowEvent& event) {
    EXPECT_EQ(id, window->id());
    // Only the first redraw asks again, so the second asks for nothing and no third redraw
    // follows.
    if (std::holds_alternative<RedrawRequested>(event) && ++redraws == 1) {
      window->request_redraw();
      window->request_redraw();
    }
  };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    // The first about-to-wait sleeps 300 ms so the second redraw has an iteration to arrive in;
    // the third call ends the run.
    if (handler.about_to_wait_calls == 1) {
      active.set_control_flow(ControlFlow::WaitUntil(std::chrono::steady_clock::now() + 300ms));
    } else if (handler.about_to_wait_calls >= 3) {
      active.exit();
    }
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(handler.events_without({}), "redraw; redraw");
}

// With no events sent, the second about-to-wait can only come from the 150 ms deadline passing, so
// woke must not be earlier than it.
TEST(EventLoop, WaitUntilWakesAtTheInstantWithoutEvents) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  ScriptedHandler handler;
  Instant deadline;
  Instant woke;
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    if (handler.about_to_wait_calls == 1) {
      deadline = std::chrono::steady_clock::now() + 150ms;
      active.set_control_flow(ControlFlow::WaitUntil(deadline));
    } else {
      woke = std::chrono::steady_clock::now();
      active.exit();
    }
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(handler.about_to_wait_calls, 2);
  EXPECT_TRUE(handler.events.empty());
  EXPECT_GE(woke, deadline);
}

TEST(EventLoop, AnEventWakesBeforeTheInstant) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  TestDisplay other;
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  Instant deadline;
  Instant event_time;
  std::vector<std::string> order;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    window = create(active, attributes(100, 100, Visibility::Hidden));
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    if (std::holds_alternative<KeyboardInput>(event)) {
      event_time = std::chrono::steady_clock::now();
      order.push_back("key");
      active.exit();
    }
  };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    order.push_back("about to wait");
    // Only the first about-to-wait sets the deadline and starts the sender; later calls only
    // record their order.
    if (handler.about_to_wait_calls > 1) return;
    // A 60 s deadline against a key sent after 100 ms: an event time before the deadline shows the
    // key, not the timer, woke the loop.
    deadline = std::chrono::steady_clock::now() + 60s;
    active.set_control_flow(ControlFlow::WaitUntil(deadline));
    // Another client sends a key while the loop sleeps.
    std::thread([&other, id = window->id()] {
      std::this_thread::sleep_for(100ms);
      other.send_key(id, XK_a, KeyPress);
      other.flush();
    }).detach();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(fmt::format("{}", fmt::join(order, ", ")), "about to wait, key");
  EXPECT_LT(event_time, deadline);
}

// The control flow set in resumed is never set again, yet each about-to-wait still sees the same
// deadline. The run exits on the first call made at or after the deadline 50 ms away, so at least
// two calls happen.
TEST(EventLoop, ControlFlowStaysUntilSetAgain) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  ScriptedHandler handler;
  Instant deadline = std::chrono::steady_clock::now() + 50ms;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    // A fresh loop's control flow carries no wait instant.
    EXPECT_FALSE(active.control_flow().wait_until.has_value());
    active.set_control_flow(ControlFlow::WaitUntil(deadline));
  };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    EXPECT_EQ(active.control_flow().wait_until, deadline);
    if (std::chrono::steady_clock::now() >= deadline) active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_GE(handler.about_to_wait_calls, 2);
}

// A thousand events sent at once all arrive, and the loop still reaches its wake-ups.
TEST(EventLoop, BurstOfAThousandEvents) {
  Watchdog watchdog(60);
  auto loop = make_loop();
  TestDisplay other;
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  int keys = 0;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    window = create(active, attributes(100, 100, Visibility::Hidden));
    // 500 press and release pairs give 1000 key events, and the run ends only once every one has
    // been counted.
    for (int i = 0; i < 500; ++i) {
      other.send_key(window->id(), XK_b, KeyPress);
      other.send_key(window->id(), XK_b, KeyRelease);
    }
    other.flush();
  };
  handler.on_event = [&](ActiveEventLoop&, WindowId, const WindowEvent& event) {
    if (std::holds_alternative<KeyboardInput>(event)) ++keys;
  };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    if (keys == 1000) active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(keys, 1000);
  // Keys sent through another client are expected to be marked synthetic in the recorded event
  // text.
  EXPECT_EQ(handler.events.front(), "key pressed b synthetic");
}

TEST(EventLoop, CloseRequest) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  TestDisplay other;
  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    window = create(active, attributes(100, 100, Visibility::Hidden));
    // Another client asks the window to close, and the handler ends the run on the CloseRequested
    // event it receives.
    other.send_close_request(window->id());
  };
  handler.on_event = [&](ActiveEventLoop& active, WindowId, const WindowEvent& event) {
    if (std::holds_alternative<CloseRequested>(event)) active.exit();
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(handler.events_without({}), "close requested");
}

// A window released by the application takes its X window with it; the loop delivers nothing
// more for it.
TEST(EventLoop, ReleasedWindowIsDestroyedQuietly) {
  Watchdog watchdog(30);
  auto loop = make_loop();
  TestDisplay other;
  ScriptedHandler handler;
  ::Window id = 0;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    // The only share of the window is this local, so it is released when the callback returns,
    // even though a redraw was requested first.
    auto window = create(active, attributes(100, 100, Visibility::Visible));
    id = window->id();
    window->request_redraw();
  };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    if (handler.about_to_wait_calls == 1) {
      active.set_control_flow(ControlFlow::WaitUntil(std::chrono::steady_clock::now() + 200ms));
    } else {
      active.exit();
    }
  };
  ASSERT_TRUE(loop->run(handler).has_value());
  EXPECT_EQ(handler.events_without({}), "");
  // map_state gives -1 for a window the server no longer knows, showing the X window went away
  // with the release.
  EXPECT_EQ(other.map_state(id), -1);
}

}  // namespace
}  // namespace pendravel::platform::shell
