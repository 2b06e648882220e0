// Face files named on the command line, and the message page shown when the clock cannot be
// drawn.

#include <fmt/format.h>

#include <filesystem>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

constexpr const char* kBrokenFace =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">"
    "<g id=\"hand\"><rect x=\"45\" y=\"10\" width=\"10\" height=\"40\" fill=\"#c0a242\"/></g>"
    "<metadata><pendravel><rotate id=\"hand\" value=\"$hour * \"/></pendravel></metadata></svg>";

// Runs until the message page is on screen, then ends the run with a key.
void expect_message_page(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& reason,
                         const Sandbox& sandbox) {
  XServer server(800, 600);
  Program run(server, sandbox, {.args = args, .env = env});
  ::Window window = run.wait_for_clock_window();
  ASSERT_NE(window, 0u) << run.log();
  EXPECT_TRUE(shows_message_page(wait_for_screenshot(server, server.root(), shows_message_page)));
  EXPECT_EQ(count_lines(run.log(),
                        "ERROR pendravel_core::view] No GPU, showing a message "
                        "instead of the clock: " +
                            reason),
            1u)
      << run.log();
  ASSERT_EQ(xdotool(server, "key Escape"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
}

TEST(Faces, AFaceWithErrorsShowsTheMessagePage) {
  Sandbox sandbox;
  sandbox.write(sandbox.dir() / "broken.svg", kBrokenFace);
  expect_message_page({"broken.svg"}, {}, "Errors in the clock metadata:", sandbox);
}

TEST(Faces, AMissingFaceFileShowsTheMessagePage) {
  Sandbox sandbox;
  expect_message_page({"missing.svg"}, {}, "Failed to load SVG: ", sandbox);
}

TEST(Faces, NoVulkanDriverShowsTheMessagePage) {
  Sandbox sandbox;
  expect_message_page({"/s"}, {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"}}, "", sandbox);
}

TEST(Faces, AFileOfAnotherFormatEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void(const Sandbox&)> make;
  };
  const Case cases[] = {
      {"notes.txt", [](const Sandbox& s) { s.write(s.dir() / "notes.txt", "notes\n"); }},
      {"faces", [](const Sandbox& s) { std::filesystem::create_directory(s.dir() / "faces"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XServer server(800, 600);
    Sandbox sandbox;
    c.make(sandbox);
    Program run(server, sandbox, {.args = {c.name}});
    EXPECT_EQ(run.wait_for_exit(), 1) << run.log();
    EXPECT_EQ(
        run.stderr_text(),
        fmt::format("Error: Unsupported file format: {}. Supported: .svg, .swf, .json\n", c.name));
  }
}

}  // namespace
}  // namespace pendravel::e2e
