/*
 * Builds and applies the environment that loads the harsh-device layer, and scans a program's
 * output for the layer's complaints. harsh_device_env merges the given settings with the two
 * loader variables, each put ahead of this process's value by joined; set_harsh_device_env writes
 * that map into the process environment after dropping leftover PENDRAVEL_HARSH_* variables.
 */
#include "support/harsh_device.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace pendravel::testing {
namespace {

// `value` before what the variable holds in this process already.
std::string joined(const char* name, const std::string& value) {
  const char* current = std::getenv(name);
  if (!current || !*current) return value;
  // The loader takes both lists in order; ours comes first so that our layer is nearest the
  // program.
  std::string rest = current;
  // Already first: "L" or "L:X" stays as it is, so repeated calls don't pile up copies; "X"
  // becomes "L:X".
  if (rest == value || rest.starts_with(value + ":")) return rest;
  return value + ":" + rest;
}

}  // namespace

std::map<std::string, std::string> harsh_device_env(
    const std::map<std::string, std::string>& settings) {
  std::map<std::string, std::string> env = settings;
  env["VK_ADD_LAYER_PATH"] = joined("VK_ADD_LAYER_PATH", PENDRAVEL_HARSH_DEVICE_LAYER_DIR);
  env["VK_INSTANCE_LAYERS"] = joined("VK_INSTANCE_LAYERS", kHarshDeviceLayer);
  return env;
}

void set_harsh_device_env(const std::map<std::string, std::string>& settings) {
  // Names are gathered before any unsetenv, since unsetting can rearrange the array being walked.
  std::vector<std::string> stale;
  for (char** at = environ; *at; ++at) {
    std::string_view entry = *at;
    if (!entry.starts_with("PENDRAVEL_HARSH_")) continue;
    std::string name(entry.substr(0, entry.find('=')));
    if (!settings.contains(name)) stale.push_back(name);
  }
  for (const auto& name : stale) unsetenv(name.c_str());
  for (const auto& [name, value] : harsh_device_env(settings))
    setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::string> harsh_device_complaints(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    size_t at = line.find("harsh device: ");
    // The prefix may follow other text on a line, and the kept copy starts at it; a last line
    // without a newline is still scanned.
    if (at != std::string_view::npos && !line.substr(at).starts_with("harsh device: active (")) {
      lines.emplace_back(line.substr(at));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace pendravel::testing
