// Face files named on the command line, and the message page shown when the clock cannot be
// drawn.

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "e2e/e2e_support.h"

namespace pendravel::e2e {
namespace {

constexpr const char* kBrokenFace =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">"
    "<g id=\"hand\"><rect x=\"45\" y=\"10\" width=\"10\" height=\"40\" fill=\"#c0a242\"/></g>"
    "<metadata><pendravel><rotate id=\"hand\" value=\"$hour * \"/></pendravel></metadata></svg>";

// Runs until the message page is on screen, then ends the run with a key. With max_peak_kib,
// the program has held at most that much memory by then.
void expect_message_page(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& reason,
                         const Sandbox& sandbox,
                         std::optional<std::size_t> max_peak_kib = std::nullopt) {
  XServer server(800, 600);
  Program run(server, sandbox, {.args = args, .env = env});
  ::Window window = run.wait_for_clock_window();
  ASSERT_NE(window, 0u) << run.log();
  EXPECT_TRUE(shows_message_page(wait_for_screenshot(server, server.root(), shows_message_page)));
  if (max_peak_kib) {
    const std::optional<std::size_t> peak = run.peak_memory_kib();
    ASSERT_TRUE(peak.has_value());
    EXPECT_LE(*peak, *max_peak_kib);
  }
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

// Face files that would never end or never open (a device, a FIFO without a writer) and one
// above the size limit are refused before they are read: the message page says why, the
// program stays small.
TEST(Faces, AFaceFileThatCannotBeReadWholeShowsTheMessagePage) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"a link to /dev/zero",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "Failed to load SVG: 'face.svg' is not a regular file"},
      {"a FIFO without a writer",
       [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "Failed to load SVG: 'face.svg' is not a regular file"},
      // Sparse: the size is there without the bytes.
      {"a file of 1 GiB",
       [](const std::filesystem::path& p) {
         { std::ofstream create(p); }
         std::filesystem::resize_file(p, std::uintmax_t{1} << 30);
       },
       "Failed to load SVG: 'face.svg' is 1073741824 bytes, above the limit of 8388608 bytes for a "
       "face file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    c.make(sandbox.dir() / "face.svg");
    // Far below what reading the file through would take; the message page alone needs little.
    expect_message_page({"face.svg"}, {}, c.reason, sandbox, std::size_t{256} * 1024);
  }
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
