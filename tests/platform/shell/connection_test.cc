// An X server that goes away under a running loop: the loop ends with an error, and what is left
// of its windows can still be used and released.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/shell/event_loop.h"
#include "platform/shell/x_test_display.h"

namespace pendravel::platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHandler;
using testing::Watchdog;

// An Xvfb of the test's own, which the test may kill.
class PrivateServer {
 public:
  PrivateServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      freopen("/dev/null", "w", stderr);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
             "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {};
    ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    if (n > 0) display_ = ":" + std::string(buffer, strcspn(buffer, "\n"));
  }
  ~PrivateServer() { kill(); }
  const std::string& display() const { return display_; }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

class ScopedDisplay {
 public:
  explicit ScopedDisplay(const std::string& display) : saved_(std::getenv("DISPLAY")) {
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~ScopedDisplay() { setenv("DISPLAY", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(Connection, ServerGoingAwayEndsTheLoopWithAnError) {
  Watchdog watchdog(30);
  PrivateServer server;
  ASSERT_FALSE(server.display().empty());
  ScopedDisplay scoped(server.display());
  auto loop = EventLoop::create();
  ASSERT_TRUE(loop.has_value()) << loop.error();

  ScriptedHandler handler;
  std::shared_ptr<Window> window;
  handler.on_resumed = [&](ActiveEventLoop& active) {
    window = active.create_window(WindowAttributes{}).value();
    active.set_control_flow(ControlFlow::WaitUntil(std::chrono::steady_clock::now() + 100ms));
  };
  handler.on_about_to_wait = [&](ActiveEventLoop& active) {
    if (handler.about_to_wait_calls == 2) {
      server.kill();
      // Requests after the loss must not end the process either.
      window->request_redraw();
      window->set_visible(Visibility::Hidden);
      active.set_control_flow(ControlFlow::Wait());
    }
  };
  auto ran = (*loop)->run(handler);
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "The connection to the X server was lost");

  EXPECT_TRUE(window->is_destroyed());
  window->set_fullscreen_borderless();
  window->hide_cursor();
  EXPECT_EQ(window->inner_size(), (PhysicalSize{800, 600}));
  auto size = (*loop)->client_size(window->id());
  EXPECT_EQ(size ? "size" : size.error(),
            fmt::format("Window {}: the connection to the X server was lost", window->id()));
  window.reset();
  loop->reset();
}

}  // namespace
}  // namespace pendravel::platform::shell
