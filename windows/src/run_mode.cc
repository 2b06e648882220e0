/*
 * Turns the command line into a run mode and parses the window numbers passed to preview and
 * daemon runs. choose_run_mode looks only at the first argument after the program path: it
 * compares the lower-cased text before any colon with the screensaver switches, then checks the
 * whole argument for root flags, face-file extensions and finally an existing filesystem entry.
 * The two number parsers share one overflow test and differ only in the forms they accept.
 */
#include "run_mode.h"

#include <sys/stat.h>

#include "base/unicode.h"
#include "metadata/formula/case_mapping.h"

namespace pendravel::windows {
namespace {

// stat succeeding means the path names a file or folder; any failure, such as missing permission,
// counts as absent.
bool names_existing_entry(const std::string& path) {
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Cutting at the colon lets a joined handle still match a switch: "/P:1234" gives "/p".
std::string mode_key(std::string_view first_argument) {
  // The case mapping needs valid text: bytes that start no sequence become U+FFFD.
  return formula::to_lowercase(valid_utf8(first_argument.substr(0, first_argument.find(':'))));
}

RunMode choose_run_mode(std::span<const std::string> args) {
  if (args.size() < 2) return RunMode::Screensaver;
  const std::string& first = args[1];
  const std::string key = mode_key(first);
  if (key == "/s" || key == "-s") return RunMode::Screensaver;
  if (key == "/c" || key == "-c") return RunMode::Settings;
  if (key == "/p" || key == "-p") return RunMode::Preview;
  // Compared whole and case-sensitively, unlike the switches above.
  if (first == "--root" || first == "-root") return RunMode::Screensaver;
  if (first.ends_with(".svg") || first.ends_with(".swf")) return RunMode::ClockFile;
  // Any other text, a missing file included, falls back to the screensaver.
  return names_existing_entry(first) ? RunMode::ClockFile : RunMode::Screensaver;
}

namespace {

// Digits of the base only, at least one, within 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view text, unsigned base) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Hex letters are read for every base and then rejected here, so "1a" fails in base 10.
    if (digit >= base) return std::nullopt;
    // Stops before value * base + digit would pass 2^64 - 1, so "18446744073709551616" gives none.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_daemon_window(std::string_view text) {
  text = trim_white_space(text);
  // A bare "0x" leaves empty text, which parse_digits rejects.
  if (text.starts_with("0x") || text.starts_with("0X")) return parse_digits(text.substr(2), 16);
  return parse_digits(text, 10);
}

std::optional<std::uint64_t> parse_window_handle(std::string_view text) {
  text = trim_white_space(text);
  // Only one plus is dropped, so "++5" fails at the second.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace pendravel::windows
