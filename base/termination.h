#pragma once

// The signals that ask the process to end: SIGTERM (a screensaver daemon ending its program,
// `kill`), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal went away). Caught, they no
// longer end the process where it stands: they are noted and wake whoever watches wake_fd(), so
// that a run can end as a closed window ends it, through its own loop.
//
//   PENDRAVEL_TRY_VOID(termination::catch_signals());   // once, early in main
//   poll({termination::wake_fd(), POLLIN})              // in a loop that sleeps
//   if (int signal = termination::caught_signal()) ...  // then end the run
//
// The handler is process-wide and runs on whichever thread the kernel picks; it only stores the
// signal and writes to a pipe. Each signal is caught once: the handler hands it back to the
// system's default action as it runs, so that a second SIGTERM ends a run that hangs while it
// ends.

#include <string_view>

#include "base/result.h"

namespace pendravel::termination {

// Catches the three signals for the rest of the process's life. Later calls do nothing. Call on
// the main thread before other threads exist. Errors: no pipe can be made (the system's limit of
// open files), or the system refuses the handler.
[[nodiscard]] Result<void> catch_signals();

// The read end of the wake-up pipe, or -1 before catch_signals. It becomes readable when a
// signal is caught and stays readable: nobody reads from it.
int wake_fd();

// The first signal caught, or 0 when none has come.
int caught_signal();

// "SIGTERM", "SIGINT" or "SIGHUP"; "signal N" for any other number.
std::string signal_name(int signal);

}  // namespace pendravel::termination
