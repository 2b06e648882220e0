#pragma once

// Threads that call the rasteriser. librsvg draws an element, its children and what it
// references by recursion on the calling thread's stack (face_check.h: about 7 kB a level at
// most, 512 levels allowed, so 3.5 MB), so a thread that parses, measures or draws a face must
// not take the system's default stack, which follows the stack rlimit and may be small. The
// threads started here have kRasterThreadStackBytes, more than four times the deepest allowed
// recursion; the event-loop thread has the process's stack rlimit, 8 MB by default, twice it.
//
//   start_raster_thread([input = std::move(input)]() mutable { work(std::move(input)); });

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace pendravel::svg {

inline constexpr std::size_t kRasterThreadStackBytes = std::size_t{16} << 20;

namespace detail {
// Runs run(argument) on a new detached thread with a stack of kRasterThreadStackBytes; on
// failure to start it, calls discard(argument) first.
void start_thread(void (*run)(void*), void (*discard)(void*), void* argument);
}  // namespace detail

// Runs work (a callable, moved to the thread) on a new detached thread with a stack of
// kRasterThreadStackBytes. A thread that cannot be started is a broken invariant, as it is for
// std::thread: the error is logged ("Could not start a rasteriser thread: {reason}") and the
// process aborts.
template <typename Work>
void start_raster_thread(Work&& work) {
  using Callable = std::decay_t<Work>;
  auto owned = std::make_unique<Callable>(std::forward<Work>(work));
  detail::start_thread(
      [](void* argument) {
        std::unique_ptr<Callable> callable(static_cast<Callable*>(argument));
        (*callable)();
      },
      [](void* argument) { delete static_cast<Callable*>(argument); }, owned.release());
}

}  // namespace pendravel::svg
