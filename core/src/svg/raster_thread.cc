/*
 * Starts a detached pthread with a fixed stack size. A heap-allocated Start record carries run and
 * argument to trampoline, which takes ownership of it. If any pthread step fails, the argument is
 * discarded, the error is logged, and the process aborts.
 */
#include "svg/raster_thread.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace pendravel::svg::detail {

namespace {

struct Start {
  void (*run)(void*);
  void* argument;
};

void* trampoline(void* start) {
  // The record is copied before it is deleted, so it is freed before run, which may never return.
  const Start copy = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  copy.run(copy.argument);
  return nullptr;
}

}  // namespace

void start_thread(void (*run)(void*), void (*discard)(void*), void* argument) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, kRasterThreadStackBytes);
    if (error == 0) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto* start = new Start{run, argument};
    pthread_t thread;
    if (error == 0) error = pthread_create(&thread, &attributes, trampoline, start);
    // trampoline never ran, so the record is still owned here.
    if (error != 0) delete start;
    pthread_attr_destroy(&attributes);
  }
  if (error == 0) return;
  discard(argument);
  log::target("pendravel_core::svg::raster")
      .error("Could not start a rasteriser thread: {}", std::strerror(error));
  std::abort();
}

}  // namespace pendravel::svg::detail
