// Reading a face file: what is refused before anything is read, and the size limit, checked
// before reading and again while reading. And the set-up in a real window: its errors before the
// GPU, and a machine without a Vulkan driver.

#include "renderer/svg/setup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

// Last: it brings Xlib, whose macros would break the headers above.
#include "clock_renderer_fixture.h"

namespace pendravel::renderer::svg {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pendravel-setup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The text read, or "error: " and the reason.
std::string read_text(const std::string& path, std::size_t max_bytes) {
  Result<std::string> text = read_face_file(path, max_bytes);
  return text ? *text : "error: " + text.error();
}

TEST(ReadFaceFile, RefusesWhatIsNoRegularFileOrTooLarge) {
  // An open that waits for a FIFO's writer would hang the test: the alarm ends it instead.
  ::alarm(60);
  TempFolder folder;
  const fs::path dir = folder.path();
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::size_t max_bytes;
    std::string expected;  // "{}" stands for the path
  };
  const std::size_t limit = kMaxFaceFileBytes;
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, limit, "error: No such file or directory"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, limit,
       "error: '{}' is not a regular file"},
      {"a FIFO without a writer",
       [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, limit,
       "error: '{}' is not a regular file"},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, limit,
       "error: '{}' is not a regular file"},
      {"a link to /dev/urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); },
       limit, "error: '{}' is not a regular file"},
      {"one byte above the limit (sparse)",
       [](const fs::path& p) {
         write_file(p, "");
         fs::resize_file(p, kMaxFaceFileBytes + 1);
       },
       limit,
       fmt::format("error: '{{}}' is {} bytes, above the limit of {} bytes for a face file",
                   kMaxFaceFileBytes + 1, kMaxFaceFileBytes)},
      {"far above the limit (sparse)",
       [](const fs::path& p) {
         write_file(p, "");
         fs::resize_file(p, std::uintmax_t{1} << 40);
       },
       limit,
       fmt::format(
           "error: '{{}}' is 1099511627776 bytes, above the limit of {} bytes for a face file",
           kMaxFaceFileBytes)},
      {"exactly the limit", [](const fs::path& p) { write_file(p, "<svg/>"); }, 6, "<svg/>"},
      {"not UTF-8", [](const fs::path& p) { write_file(p, "<svg>\xff</svg>"); }, limit,
       "error: stream did not contain valid UTF-8"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / fmt::format("face{}.svg", number++);
    c.make(path);
    std::string expected = c.expected;
    if (const std::size_t at = expected.find("{}"); at != std::string::npos) {
      expected.replace(at, 2, path.string());
    }
    EXPECT_EQ(read_text(path.string(), c.max_bytes), expected);
  }
  ::alarm(0);
}

// Whether the file at path was opened while body ran, as inotify saw it.
bool opened_while(const fs::path& path, const std::function<void()>& body) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
  body();
  alignas(inotify_event) char events[4096];
  const ssize_t count = ::read(watch, events, sizeof events);
  ::close(watch);
  return count > 0;
}

// Opening some files has effects of its own (a FIFO's writer is let go; a device acts): what
// is not a regular file is refused before it is opened.
TEST(ReadFaceFile, WhatIsRefusedIsNeverOpened) {
  TempFolder folder;
  const fs::path fifo = folder.path() / "fifo.svg";
  const fs::path dir = folder.path() / "folder.svg";
  const fs::path face = folder.path() / "face.svg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir);
  write_file(face, "<svg/>");
  for (const fs::path& path : {fifo, dir}) {
    SCOPED_TRACE(path.string());
    EXPECT_FALSE(opened_while(path, [&] {
      EXPECT_EQ(read_text(path.string(), kMaxFaceFileBytes),
                fmt::format("error: '{}' is not a regular file", path.string()));
    }));
  }
  // The watch sees the open of a file that is read.
  EXPECT_TRUE(opened_while(face, [&] { EXPECT_EQ(read_text(face.string(), 100), "<svg/>"); }));
}

// A file at the limit itself is read whole.
TEST(ReadFaceFile, AFileOfTheLimitIsRead) {
  TempFolder folder;
  const fs::path path = folder.path() / "large.svg";
  write_file(path, "");
  fs::resize_file(path, kMaxFaceFileBytes);
  Result<std::string> text = read_face_file(path.string());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->size(), kMaxFaceFileBytes);
}

// A file that tells no size (or grows after it was measured) is cut off one byte past the
// limit: the files of /proc report a size of 0 and hold more.
TEST(ReadFaceFile, TheLimitHoldsWhileReading) {
  const std::string path = fmt::format("/proc/{}/status", ::getpid());
  struct stat info = {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 0);
  EXPECT_EQ(read_text(path, 16),
            fmt::format("error: '{}' grew above the limit of 16 bytes for a face file while it "
                        "was read",
                        path));
  // The same file whole under the usual limit: it is text of a few hundred bytes.
  EXPECT_NE(read_text(path, kMaxFaceFileBytes).find("Name:"), std::string::npos);
}

// The path names a face file and a FIFO by turns, swapped by another thread as fast as it can:
// what is read is always the face file whole, or a refusal; never the FIFO, read as empty.
TEST(ReadFaceFile, APathSwappedWhileItIsOpenedGivesTheFileOrARefusal) {
  ::alarm(120);
  TempFolder folder;
  const fs::path path = folder.path() / "face.svg";
  const fs::path face = folder.path() / "face";
  const fs::path fifo = folder.path() / "fifo";
  const fs::path next = folder.path() / "next";
  write_file(face, "<svg/>");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::link(face.c_str(), path.c_str()), 0);
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    for (int turn = 0; !done; ++turn) {
      (void)::link((turn % 2 ? face : fifo).c_str(), next.c_str());
      (void)std::rename(next.c_str(), path.c_str());
    }
  });
  const std::string refused = fmt::format("error: '{}' is not a regular file", path.string());
  const std::string changed = fmt::format("error: '{}' changed while it was opened", path.string());
  int files = 0;
  int refusals = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = read_text(path.string(), kMaxFaceFileBytes);
    if (text == "<svg/>") {
      ++files;
    } else if (text == refused || text == changed) {
      ++refusals;
    } else {
      ADD_FAILURE() << "read " << ::testing::PrintToString(text);
      break;
    }
  }
  done = true;
  swapper.join();
  ::alarm(0);
  EXPECT_GT(files, 0);
  EXPECT_GT(refusals, 0);
}

// The bytes this process has read through read(2) and the like so far ("rchar" of
// /proc/self/io); 0 when the kernel does not tell.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// A file that tells no size and holds far more than the limit (the process's own memory map):
// the loop stops one byte above the limit, without reading the rest only to refuse it.
TEST(ReadFaceFile, ReadsAtMostOneByteAboveTheLimit) {
  const std::string path = fmt::format("/proc/{}/maps", ::getpid());
  struct stat info = {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  ASSERT_EQ(info.st_size, 0);
  Result<std::string> whole = read_face_file(path, kMaxFaceFileBytes);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_GT(whole->size(), 4096u);
  // What reading /proc/self/io itself costs, to leave it out.
  const std::uint64_t before = bytes_read_so_far();
  const std::uint64_t start = bytes_read_so_far();
  ASSERT_GT(start, 0u) << "the kernel tells no rchar";
  const std::uint64_t own = start - before;
  Result<std::string> refused = read_face_file(path, 64);
  const std::uint64_t read = bytes_read_so_far() - start - own;
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      fmt::format("'{}' grew above the limit of 64 bytes for a face file while it was read", path));
  // 65 bytes of the map; a few more for a digit that /proc/self/io's own text may have grown by.
  EXPECT_LE(read, 65u + 8u);
  EXPECT_GE(read, 65u - 8u);
}

// No Vulkan driver: the set-up fails with the GPU layer's reason before any surface, and the
// message page shows in the window instead.
TEST_F(ClockRendererTest, WithoutADriverTheMessagePageShows) {
  Watchdog watchdog(280);
  TestDisplay display;
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
    auto state = create_renderer(ViewSource::from_svg_bytes(std::string(windows::BUILTIN_FACE_SVG)),
                                 window, {}, clock_);
    unsetenv("VK_ICD_FILENAMES");
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(),
              "Failed to find adapter: no Vulkan 1.1 driver could be loaded "
              "(VK_ERROR_INCOMPATIBLE_DRIVER)");
    auto page = MessageRenderer::create(
        window, {"The screensaver cannot run on this computer",
                 {"No graphics card is available through Vulkan, Metal or Direct3D 12.",
                  "This is usual in a virtual machine."}});
    ASSERT_TRUE(page) << page.error();
    (*page)->resize(800, 600);
    (*page)->render({});
    std::vector<uint32_t> shown = display.pixels(window->id(), 800, 600);
    EXPECT_EQ(shown, (*page)->pixels());
    // The logo's bands above the middle, the title's light grey below it.
    auto logo = pixel_box(
        shown, 800, 600, [](uint32_t p) { return pendravel::testing::blue(p) > 100; }, 0, 300);
    EXPECT_FALSE(logo.empty());
    EXPECT_GE(logo.left, 340);
    EXPECT_LE(logo.right, 460);
    auto title = pixel_box(
        shown, 800, 600, [](uint32_t p) { return p == 0xe0e0e0u; }, 300, 360);
    EXPECT_FALSE(title.empty());
  });
  EXPECT_THAT(lines_of(logs, kTarget),
              ElementsAre(MatchesRegex("debug Using SVG content: .*"), "debug Parsing metadata...",
                          "info Found 3 clock elements in metadata",
                          MatchesRegex("debug   - hour_ring: .*"),
                          MatchesRegex("debug   - minute_ring: .*"),
                          MatchesRegex("debug   - second_ring: .*")));
}

// Creation errors before the GPU: a face with errors, files that cannot be read, formats
// without a renderer. None touches the GPU (no adapter line).
TEST_F(ClockRendererTest, CreationErrorsBeforeTheGpu) {
  Watchdog watchdog(280);
  const std::string dir = ::testing::TempDir();
  const std::string not_utf8 = dir + "/not_utf8.svg";
  {
    std::FILE* f = std::fopen(not_utf8.c_str(), "wb");
    std::fputs("<svg>\xff\xfe</svg>", f);
    std::fclose(f);
  }
  // A FIFO nobody writes to: opening it must not wait for a writer.
  const std::string fifo = fmt::format("{}/fifo-{}.svg", dir, ::getpid());
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(200, 100, [&](std::shared_ptr<shell::Window> window) {
    struct Case {
      ViewSource source;
      std::string expected;
    };
    const Case cases[] = {
        {ViewSource{ViewSource::File{dir + "/missing.svg", ClockFormat::Svg}},
         "Failed to load SVG: No such file or directory"},
        {ViewSource{ViewSource::File{not_utf8, ClockFormat::Svg}},
         "Failed to load SVG: stream did not contain valid UTF-8"},
        {ViewSource{ViewSource::File{fifo, ClockFormat::Svg}},
         fmt::format("Failed to load SVG: '{}' is not a regular file", fifo)},
        {ViewSource{ViewSource::File{dir + "/missing.SWF", ClockFormat::Swf}},
         "SWF support requires the `swf` feature"},
        {ViewSource{ViewSource::File{dir + "/missing.lottie", ClockFormat::Lottie}},
         "Lottie format not yet implemented"},
        {ViewSource::from_svg_bytes(
             R"(<svg xmlns="http://www.w3.org/2000/svg"><metadata><pendravel><rotate id="x" value="$nope +"/></pendravel></metadata></svg>)"),
         "Errors in the clock metadata:"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expected);
      auto state = create_renderer(c.source, window, {}, clock_);
      ASSERT_FALSE(state);
      EXPECT_THAT(state.error(), ::testing::StartsWith(c.expected));
    }
  });
  ::unlink(fifo.c_str());
  const std::vector<std::string> lines = lines_of(logs, kTarget);
  EXPECT_THAT(lines, Contains(fmt::format("info Loading SVG file: {}/missing.svg", dir)));
  EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("GPU adapter"))));
  EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("missing.SWF"))));
}

}  // namespace
}  // namespace pendravel::renderer::svg
