#include "base/termination.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace pendravel::termination {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> caught{0};
std::atomic<int> read_end{-1};
int write_end = -1;

// Async-signal-safe: an atomic store and a write, with errno kept for the interrupted code.
void on_signal(int signal) {
  const int saved_errno = errno;
  int expected = 0;
  caught.compare_exchange_strong(expected, signal);
  const char byte = 1;
  // A full pipe (many signals) is readable already.
  (void)!write(write_end, &byte, 1);
  errno = saved_errno;
}

}  // namespace

Result<void> catch_signals() {
  if (read_end.load() >= 0) return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return fail(
        fmt::format("Cannot make the pipe for termination signals: {}", std::strerror(errno)));
  }
  write_end = fds[1];
  read_end.store(fds[0]);
  struct sigaction action = {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  // SA_RESETHAND: the next signal of the kind takes the default action. SA_RESTART: the calls
  // it interrupts go on as if nothing happened; the loops learn of it from the pipe.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int signal : kSignals) {
    if (sigaction(signal, &action, nullptr) != 0) {
      return fail(fmt::format("Cannot catch {}: {}", signal_name(signal), std::strerror(errno)));
    }
  }
  return {};
}

int wake_fd() { return read_end.load(); }

int caught_signal() { return caught.load(); }

std::string signal_name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return fmt::format("signal {}", signal);
  }
}

}  // namespace pendravel::termination
