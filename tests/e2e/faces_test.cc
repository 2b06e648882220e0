// Face files named on the command line, and the message page shown when the clock cannot be
// drawn.

#include <fmt/format.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "e2e/e2e_support.h"
#include "support/base64.h"

namespace pendravel::e2e {
namespace {

constexpr const char* kBrokenFace =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">"
    "<g id=\"hand\"><rect x=\"45\" y=\"10\" width=\"10\" height=\"40\" fill=\"#c0a242\"/></g>"
    "<metadata><pendravel><rotate id=\"hand\" value=\"$hour * \"/></pendravel></metadata></svg>";

// What a run that shows the message page may hold at most: far below what any hostile input of
// these tests takes read or decoded (1 GiB and more), with room for the sanitizer build's own
// bookkeeping (its shadow memory and the freed blocks it keeps in quarantine).
constexpr std::size_t kMessagePagePeakKib = std::size_t{512} * 1024;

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
    expect_message_page({"face.svg"}, {}, c.reason, sandbox, kMessagePagePeakKib);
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

// A face of a blue square and a white hand that turns once a minute, with `body` between them.
// With a centre the event-loop thread measures the drawing before anything is set up (librsvg
// reads it there); without one, the preparation thread is the first to read it.
std::string hand_face(const std::string& body, bool centre = true) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "viewBox=\"0 0 100 100\"><rect width=\"100\" height=\"100\" fill=\"#000080\"/>{}"
      "<g id=\"hand\"><rect x=\"48\" y=\"10\" width=\"4\" height=\"40\" fill=\"#ffffff\"/></g>"
      "<metadata><pendravel><rotate id=\"hand\" value=\"$second * 6\"{}/></pendravel>"
      "</metadata></svg>",
      body, centre ? " center-x=\"50\" center-y=\"50\"" : "");
}

std::string repeated(std::size_t count, const std::function<std::string(std::size_t)>& make) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += make(i);
  return out;
}

std::string big_endian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string png_chunk(std::string_view type, const std::string& data) {
  std::string typed = std::string(type) + data;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  return big_endian(static_cast<std::uint32_t>(data.size())) + typed + big_endian(crc);
}

// A 1-bit grey PNG of side x side pixels, all black: its rows are compressed for real when
// `rows` is true (a decompression bomb: 20000 x 20000 takes 48 kB and 1.6 GB decoded), else a
// header with a few bytes of pixels, which is enough to size it.
std::string png(std::uint32_t side, bool rows) {
  const std::string header = big_endian(side) + big_endian(side) + std::string("\x01\0\0\0\0", 5);
  std::string raw;
  z_stream stream{};
  deflateInit(&stream, 9);
  const std::string row(1 + (side + 7) / 8, '\0');
  std::string compressed;
  std::vector<unsigned char> out(1 << 16);
  const std::uint32_t count = rows ? side : 4;
  for (std::uint32_t y = 0; y < count; ++y) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    stream.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == count ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      compressed.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
         png_chunk("IDAT", compressed) + png_chunk("IEND", "");
}

// A baseline JPEG's markers up to its frame header, declaring side x side pixels, then its end.
std::string jpeg(std::uint16_t side) {
  const std::string sides = {static_cast<char>(side >> 8), static_cast<char>(side),
                             static_cast<char>(side >> 8), static_cast<char>(side)};
  return std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
         std::string("\xff\xc0\x00\x0b\x08", 5) + sides + std::string("\x01\x01\x11\x00", 4) +
         std::string("\xff\xd9", 2);
}

std::string embedded_image(std::string_view type, std::string_view bytes) {
  return fmt::format("<image width=\"10\" height=\"10\" href=\"data:image/{};base64,{}\"/>", type,
                     ::pendravel::testing::base64(bytes));
}

// Faces that would overflow librsvg's stack, abort its text layout, decode gigabytes or keep
// the event-loop thread busy for minutes: each is refused before librsvg reads it, the message
// page says why within seconds, and the program stays small.
TEST(Faces, AFaceBeyondTheRasterisersLimitsShowsTheMessagePage) {
  struct Case {
    const char* name;
    std::function<std::string()> face;
    std::string reason;
  };
  const auto use_chain = [](bool centre) {
    return hand_face("<defs><rect id=\"u0\" width=\"1\" height=\"1\"/>" +
                         repeated(5000,
                                  [](std::size_t i) {
                                    return fmt::format("<use id=\"u{}\" href=\"#u{}\"/>", i + 1, i);
                                  }) +
                         "</defs><use href=\"#u5000\"/>",
                     centre);
  };
  const std::string depth =
      "The drawing nests 5003 levels deep through its elements and references, above the limit "
      "of 512";
  const Case cases[] = {
      {"a use chain of 5000 links", [&] { return use_chain(true); }, depth},
      {"a use chain of 5000 links, no centre", [&] { return use_chain(false); }, depth},
      {"a text of size 3e6",
       [] { return hand_face("<g transform=\"rotate(30)\"><text font-size=\"3e6\">W</text></g>"); },
       "The font size 3000000 at line 1 is above the limit of 100000"},
      {"a PNG bomb", [] { return hand_face(embedded_image("png", png(60000, false))); },
       "The drawing's images take 13733 MB decoded, above the limit of 1024 MB"},
      {"a JPEG bomb", [] { return hand_face(embedded_image("jpeg", jpeg(65000))); },
       "The drawing's images take 16118 MB decoded, above the limit of 1024 MB"},
      {"2000000 elements",
       [] { return hand_face(repeated(2000000, [](std::size_t) { return std::string("<g/>"); })); },
       "The drawing has 2000007 elements, above the limit of 50000"},
      {"20000 rules over 20000 elements",
       [] {
         return hand_face(
             "<style>" +
             repeated(20000, [](std::size_t i) { return fmt::format(".c{} {{ fill: red }}", i); }) +
             "</style>" +
             repeated(20000, [](std::size_t) { return std::string("<rect class=\"c1\"/>"); }));
       },
       "The drawing's style sheets have 20000 selectors for 20008 elements, 400160000 matches "
       "above the limit of 10000000"},
      {"a text of 500000 characters",
       [] { return hand_face("<text>" + std::string(500000, 'W') + "</text>"); },
       "The text at line 1 has 500000 characters, above the limit of 2000 for one text"},
      {"30000 gradient stops",
       [] {
         return hand_face("<linearGradient id=\"g\">" +
                          repeated(30000, [](std::size_t) { return std::string("<stop/>"); }) +
                          "</linearGradient><rect width=\"9\" height=\"9\" fill=\"url(#g)\"/>");
       },
       "The drawing has 30000 gradient stops, above the limit of 20000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.write(sandbox.dir() / "face.svg", c.face());
    expect_message_page({"face.svg"}, {}, c.reason, sandbox, kMessagePagePeakKib);
  }
}

// A font size of 3,000,000 user units in each spelling librsvg reads (it aborts laying such a
// text out): every one is refused with the size it comes to, and the program ends normally.
TEST(Faces, AFontSizeInAnySpellingAboveTheLimitShowsTheMessagePage) {
  struct Case {
    const char* attributes;
    const char* sheet = "";
  };
  const Case cases[] = {
      {"font-size=\"+3e6\""},
      {"font-size=\"3e6PX\""},
      {"font-size=\"3e6Px\""},
      {"font-size=\"31250IN\""},
      {"style=\"font-size: +3e6px\""},
      {"style=\"font: bold +3e6px serif\""},
      {"style=\"font: italic 3E6PX/1 serif\""},
      {"class=\"big\"", ".big { font-size: 3E6PX }"},
      {"id=\"big\"", "#big { font-size: 3e6pX }"},
      {"", "text { font-size: 31250In }"},
      {"style=\"/*;font-size:*/font-size: 3e6px\""},
  };
  for (const Case& c : cases) {
    const std::string body =
        fmt::format("<style>{}</style><text {}>W</text>", c.sheet, c.attributes);
    SCOPED_TRACE(body);
    Sandbox sandbox;
    sandbox.write(sandbox.dir() / "face.svg", hand_face(body));
    expect_message_page({"face.svg"}, {},
                        "The font size 3000000 at line 1 is above the limit of 100000", sandbox);
  }
}

// Attributes by the hundred thousand: libxml2, which librsvg reads a drawing with, compares
// each attribute of an element with every other one, which took half a minute a parse for
// 200,000 on one element. They are refused before any parse, on the event-loop thread, so
// the window and then the message page show at once; a key ends the run at once.
TEST(Faces, AnAttributeFloodIsRefusedAtOnce) {
  const std::string flood =
      repeated(200000, [](std::size_t i) { return fmt::format(" a{}=\"0\"", i); });
  struct Case {
    const char* name;
    std::string face;
    std::string reason;
  };
  const Case cases[] = {
      {"on the moving group",
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\"><rect width=\"100\" "
       "height=\"100\" fill=\"#000080\"/><g id=\"hand\"" +
           flood +
           "><rect x=\"48\" y=\"10\" width=\"4\" height=\"40\" fill=\"#ffffff\"/></g>"
           "<metadata><pendravel><rotate id=\"hand\" value=\"$second * 6\" center-x=\"50\" "
           "center-y=\"50\"/></pendravel></metadata></svg>",
       fmt::format("The element at line 1 has 200001 attributes, above the limit of {} for one "
                   "element",
                   250)},
      {"on a background element", hand_face("<rect width=\"9\" height=\"9\"" + flood + "/>"),
       fmt::format("The element at line 1 has 200002 attributes, above the limit of {} for one "
                   "element",
                   250)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    sandbox.write(sandbox.dir() / "face.svg", c.face);
    {
      XServer server(800, 600);
      Program run(server, sandbox, {.args = {"face.svg"}});
      ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
      // The refusal is logged before the window shows.
      EXPECT_EQ(count_lines(run.log(), c.reason), 1u) << run.log();
      ASSERT_EQ(xdotool(server, "key Escape"), 0);
      EXPECT_EQ(run.wait_for_exit(std::chrono::seconds(5)), 0) << run.log();
    }
    expect_message_page({"face.svg"}, {}, c.reason, sandbox);
  }
}

// The most attributes a face may have, 250 on each of 800 groups inside the moving one: the
// clock shows, and a key pressed while its pictures are prepared ends the run at once.
TEST(Faces, AFaceAtTheAttributeLimitsShowsTheClock) {
  const std::string crowded =
      "<g" + repeated(250, [](std::size_t i) { return fmt::format(" a{}=\"0\"", i); }) + "/>";
  // 799 groups and the rest on the face's own elements (its root and rectangles, 15).
  const std::string face =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\"><rect width=\"100\" "
      "height=\"100\" fill=\"#000080\"/><g id=\"hand\">" +
      repeated(799, [&](std::size_t) { return crowded; }) +
      "<rect x=\"48\" y=\"10\" width=\"4\" height=\"40\" fill=\"#ffffff\"/></g>"
      "<metadata><pendravel><rotate id=\"hand\" value=\"$second * 6\" center-x=\"50\" "
      "center-y=\"50\"/></pendravel></metadata></svg>";
  Sandbox sandbox;
  sandbox.write(sandbox.dir() / "face.svg", face);
  {
    XServer server(800, 600);
    Program run(server, sandbox, {.args = {"face.svg"}});
    ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
    ASSERT_TRUE(run.wait_for_log("First frame rendered")) << run.log();
    EXPECT_EQ(count_lines(run.log(), "ERROR"), 0u) << run.log();
    ASSERT_EQ(xdotool(server, "key Escape"), 0);
    EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
  }
  {
    XServer server(800, 600);
    Program run(server, sandbox, {.args = {"face.svg"}});
    ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
    ASSERT_EQ(xdotool(server, "key Escape"), 0);
    EXPECT_EQ(run.wait_for_exit(std::chrono::seconds(5)), 0) << run.log();
    EXPECT_EQ(count_lines(run.log(), "First frame rendered"), 0u) << run.log();
  }
}

// Embedded images count in the picture budget decoded: an image that fits the rasteriser's
// limit alone but not beside the face's own pictures is refused by the preparation, before
// anything is decoded.
TEST(Faces, EmbeddedImagesCountInThePictureBudget) {
  XServer server(800, 600);
  Sandbox sandbox;
  // 16383 x 16383: 1023.9 MB decoded, beside the background and the hand, 600 x 600 each.
  sandbox.write(sandbox.dir() / "face.svg",
                hand_face(embedded_image("png", png(16383, false)), false));
  Program run(server, sandbox, {.args = {"face.svg"}});
  EXPECT_TRUE(
      run.wait_for_log("Renderer preparation failed: The face needs 1027 MB of pictures "
                       "at 800x600, above the budget of 1024 MB"))
      << run.log();
  // Half the budget: the image decoded alone would take 1024 MB; the sanitizer build's own
  // bookkeeping takes about 300 MB of the rest.
  const std::optional<std::size_t> peak = run.peak_memory_kib();
  if (peak) EXPECT_LE(*peak, std::size_t{512} * 1024);
  EXPECT_TRUE(run.wait_for_exit().has_value()) << run.log();
}

// The drawing goes to librsvg without a location of its own, so it loads no file: bombs beside
// the face in its folder are never decoded and the clock shows without them.
TEST(Faces, ImagesBesideTheFaceAreNotDecoded) {
  XServer server(800, 600);
  Sandbox sandbox;
  sandbox.write(sandbox.dir() / "bomb.png", png(20000, true));
  sandbox.write(sandbox.dir() / "bomb.jpg", jpeg(65000));
  sandbox.write(sandbox.dir() / "face.svg",
                hand_face("<image width=\"50\" height=\"50\" href=\"bomb.png\"/>"
                          "<image width=\"50\" height=\"50\" xlink:href=\"bomb.jpg\"/>"));
  Program run(server, sandbox, {.args = {"face.svg"}});
  ASSERT_NE(run.wait_for_clock_window(), 0u) << run.log();
  ASSERT_TRUE(run.wait_for_log("Full size background ready")) << run.log();
  const std::optional<std::size_t> peak = run.peak_memory_kib();
  ASSERT_TRUE(peak.has_value());
  // The PNG alone would take 1600 MB decoded.
  EXPECT_LE(*peak, std::size_t{512} * 1024);
  ASSERT_EQ(xdotool(server, "key Escape"), 0);
  EXPECT_EQ(run.wait_for_exit(), 0) << run.log();
}

}  // namespace
}  // namespace pendravel::e2e
