#pragma once

// One logger per target name ("pendravel_core::svg::recolor"), all writing through one shared
// set of sinks. The host decides where records go and which pass (set_sinks, set_levels);
// modules only ask for their target's logger.

#include <memory>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace pendravel::log {

// The logger of a target, created on first use. Safe from any thread; the reference stays
// valid for the life of the process.
spdlog::logger& target(std::string_view name);

// Replaces the sinks every logger writes to (existing and future ones). Until the host sets
// its own, records at level error and above go to the standard error stream.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

// Sets the level of every logger, present and future, to what rule gives for its name.
using LevelRule = spdlog::level::level_enum (*)(std::string_view target);
void set_level_rule(LevelRule rule);

}  // namespace pendravel::log
