/*
 * Keeps one spdlog logger per target name in a process-wide registry. Each logger writes through
 * the same distributing sink, so set_sinks, add_sink and remove_sink reach every logger at once.
 * Levels come from a rule, applied when a logger is made and again whenever the rule changes.
 */
#include "base/log.h"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace pendravel::log {
namespace {

// Until the host sets a rule, only error and above pass.
spdlog::level::level_enum default_rule(std::string_view) { return spdlog::level::err; }

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  LevelRule rule = default_rule;

  Registry() { sinks->add_sink(std::make_shared<spdlog::sinks::stderr_color_sink_mt>()); }
};

Registry& registry() {
  // Never destroyed: loggers may be used by detached threads while the process exits.
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

spdlog::logger& target(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // std::less<> lets the string_view be looked up without building a string.
  auto it = r.loggers.find(name);
  if (it == r.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sinks);
    logger->set_level(r.rule(name));
    it = r.loggers.emplace(std::string(name), std::move(logger)).first;
  }
  return *it->second;
}

// dist_sink_mt locks its own sink list, so the registry mutex is not taken here.
void set_sinks(std::vector<spdlog::sink_ptr> sinks) { registry().sinks->set_sinks(std::move(sinks)); }

void add_sink(spdlog::sink_ptr sink) { registry().sinks->add_sink(std::move(sink)); }

void remove_sink(const spdlog::sink_ptr& sink) { registry().sinks->remove_sink(sink); }

void set_level_rule(LevelRule rule) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.rule = rule;
  for (auto& [name, logger] : r.loggers) logger->set_level(rule(name));
}

}  // namespace pendravel::log
