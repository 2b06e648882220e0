#include "logging.h"

#include <gtest/gtest.h>

#include <chrono>

namespace pendravel::windows {
namespace {

using namespace std::chrono;
using spdlog::level::level_enum;

// 2026-12-16T05:06:32.123Z
constexpr sys_time<milliseconds> kTime{milliseconds(1797397592123)};

TEST(LogLine, Form) {
  struct Case {
    level_enum level;
    std::string_view target;
    std::string_view message;
    std::string_view expected;
  };
  const Case cases[] = {
      {spdlog::level::info, "pendravel_core::app", "Window closed",
       "[2026-12-16T05:06:32.123Z INFO  pendravel_core::app] Window closed\n"},
      {spdlog::level::warn, "pendravel_core::settings", "--size needs a whole number",
       "[2026-12-16T05:06:32.123Z WARN  pendravel_core::settings] --size needs a whole number\n"},
      {spdlog::level::err, "pendravel_windows", "",
       "[2026-12-16T05:06:32.123Z ERROR pendravel_windows] \n"},
      {spdlog::level::debug, "a", "x", "[2026-12-16T05:06:32.123Z DEBUG a] x\n"},
      {spdlog::level::trace, "a", "x", "[2026-12-16T05:06:32.123Z TRACE a] x\n"},
      {spdlog::level::err, "pendravel_core::view", "Errors in the clock metadata:\n- one\n- two",
       "[2026-12-16T05:06:32.123Z ERROR pendravel_core::view] Errors in the clock metadata:\n"
       "    - one\n    - two\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(format_log_line(kTime, c.level, c.target, c.message), c.expected);
  }
}

TEST(LogLine, MillisecondsAreCutNotRounded) {
  EXPECT_EQ(format_log_line(sys_time<nanoseconds>(nanoseconds(1797397592999999999)),
                            spdlog::level::info, "t", "m"),
            "[2026-12-16T05:06:32.999Z INFO  t] m\n");
  EXPECT_EQ(format_log_line(sys_time<nanoseconds>(nanoseconds(0)), spdlog::level::info, "t", "m"),
            "[1970-01-01T00:00:00.000Z INFO  t] m\n");
}

TEST(LevelFilter, Rules) {
  struct Case {
    std::string_view filter;
    std::string_view target;
    level_enum expected;
  };
  const Case cases[] = {
      {"", "pendravel_core::app", spdlog::level::err},
      {"debug", "pendravel_core::app", spdlog::level::debug},
      {"INFO", "pendravel_windows", spdlog::level::info},
      {"warning", "x", spdlog::level::warn},
      {"info,pendravel_core::view=debug", "pendravel_core::view", spdlog::level::debug},
      {"info,pendravel_core::view=debug", "pendravel_core::app", spdlog::level::info},
      {"pendravel_core=trace", "pendravel_core::renderer::svg::renderer", spdlog::level::trace},
      {"pendravel_core=trace", "pendravel_windows", spdlog::level::err},
      {"pendravel_core=warn,pendravel_core::timing=info", "pendravel_core::timing",
       spdlog::level::info},
      {"pendravel_core::timing=info,pendravel_core=warn", "pendravel_core::timing",
       spdlog::level::info},
      {"pendravel_core::app", "pendravel_core::app", spdlog::level::trace},
      {"a=debug,a=off", "a", spdlog::level::off},
      {"a=nonsense", "a", spdlog::level::err},
      {" info , a = debug ", "a", spdlog::level::debug},
      {"*=info", "b", spdlog::level::info},
      {",,", "b", spdlog::level::err},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " for " + std::string(c.target));
    EXPECT_EQ(parse_level_filter(c.filter).level_for(c.target), c.expected);
  }
}

TEST(Colors, OnlyOnATerminalAndNeverWithNoColor) {
  EXPECT_EQ(colors_for(true, nullptr), Colors::On);
  EXPECT_EQ(colors_for(true, ""), Colors::On);
  EXPECT_EQ(colors_for(true, "1"), Colors::Off);
  EXPECT_EQ(colors_for(false, nullptr), Colors::Off);
  EXPECT_EQ(colors_for(false, "1"), Colors::Off);
}

TEST(LevelColumn, FiveColumns) {
  for (auto level : {spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                     spdlog::level::warn, spdlog::level::err}) {
    EXPECT_EQ(level_column(level).size(), 5u);
  }
}

}  // namespace
}  // namespace pendravel::windows
