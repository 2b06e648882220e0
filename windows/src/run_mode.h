#pragma once

// How the screensaver reads its command line: the run mode from the first argument after the
// program's path, and the preview's window handle.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pendravel::windows {

enum class RunMode {
  Screensaver,  // the built-in face, full screen, ended by input
  Settings,     // the settings dialog
  Preview,      // the built-in face in the parent window whose handle is the second argument
  ClockFile,    // the face file named by the first argument, full screen, ended by input
};

// The mode key: the first argument up to its first colon, lower-cased (full Unicode
// lower-casing; bytes that are no UTF-8 are read as U+FFFD).
std::string mode_key(std::string_view first_argument);

// The mode for the program's arguments, its own path first. "/s" or "-s", "/c" or "-c" and "/p"
// or "-p" as the mode key choose their modes, and so does "--root" (or "-root") as the whole
// first argument for the screensaver: xscreensaver starts its programs with it. Otherwise a first
// argument that ends in ".svg" or ".swf" (exact case) or names an existing file or folder is a
// face file; anything else, and no argument, runs the built-in face.
RunMode choose_run_mode(std::span<const std::string> args);

// The preview's parent window: the text without white space at both ends, read as an unsigned
// decimal number of 64 bits with an optional leading "+". None for anything else.
std::optional<std::uint64_t> parse_window_handle(std::string_view text);

// The window a screensaver daemon hands its program in XSCREENSAVER_WINDOW: the text without
// white space at both ends, read as an unsigned number of 64 bits, decimal or, after "0x" or
// "0X", hexadecimal (digits of either case). None for anything else, the empty text included.
std::optional<std::uint64_t> parse_daemon_window(std::string_view text);

}  // namespace pendravel::windows
