// The message page: its layout, its SVG text, and the page drawn into a real window under Xvfb
// and read back from the X server.

#include "renderer/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/log_capture.h"
#include "svg/bounds.h"
#include "window_fixture.h"

namespace pendravel::renderer {
namespace {

namespace shell = platform::shell;
using shell::testing::TestDisplay;
using shell::testing::Watchdog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The message the renderer tests share. Its title and two lines become the three text elements of
// the SVG test, and the title band and first-line band that the window test samples.
const Message kViewMessage{"The screensaver cannot run on this computer",
                           {"No graphics card is available through Vulkan, Metal or Direct3D 12.",
                            "This is usual in a virtual machine."}};

// The records at warning level and above, as LogCapture writes them.
std::vector<std::string> warnings(const testing::LogCapture& logs) {
  std::vector<std::string> out;
  for (const testing::LogRecord& r : logs.records()) {
    if (r.level >= spdlog::level::warn) {
      // Each record becomes "target message". That is the form the expected warnings use, for
      // example "pendravel_core::renderer::message Could not decode the logo: not a PNG".
      out.push_back(fmt::format("{} {}", r.target, r.message));
    }
  }
  return out;
}

// Writes a whole layout as one string so that one comparison checks it. Every number goes through
// svg::bounds_number_text, so float residues such as 13.440001 show as they would in the SVG.
std::string layout_text(const MessageLayout& l) {
  std::string lines;
  for (float y : l.line_baselines) lines += " " + svg::bounds_number_text(y);
  auto n = [](float v) { return svg::bounds_number_text(v); };
  return fmt::format("logo {} at ({}, {}) title {} at {} lines {}:{}", n(l.logo_side),
                     n(l.logo_left), n(l.logo_top), n(l.title_size), n(l.title_baseline),
                     n(l.line_size), lines);
}

// Computed in 32-bit floats: e * 0.7 of 19.2 is 13.440001, not 13.44.
TEST(MessageLayout, SizesOfThePage) {
  struct Case {
    uint32_t width, height;
    std::string_view expected;
  };
  const Case cases[] = {
      {800, 600,
       "logo 120 at (340, 180) title 19.2 at 342.24 lines 13.440001: 377.75998 397.91998"},
      {300, 200, "logo 40 at (130, 60) title 12 at 126.4 lines 8.4: 148.6 161.20001"},
      {152, 112, "logo 22.4 at (64.8, 33.6) title 12 at 82.4 lines 8.4: 104.6 117.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    EXPECT_EQ(layout_text(lay_out_page(c.width, c.height, 2)), c.expected);
  }
}

TEST(MessagePage, TheSvgDocument) {
  // x is half the width. The title fill e0 is brighter than the lines' a0, which lets the window
  // test tell them apart with thresholds 0xc0 and 0x80.
  EXPECT_EQ(
      message_page_svg(800, 600, kViewMessage),
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"600\" "
      "font-family=\"sans-serif\" text-anchor=\"middle\">"
      "<text x=\"400\" y=\"342.24\" font-size=\"19.2\" fill=\"#e0e0e0\">The screensaver "
      "cannot run on this computer</text>"
      "<text x=\"400\" y=\"377.75998\" font-size=\"13.440001\" fill=\"#a0a0a0\">No "
      "graphics card is available through Vulkan, Metal or Direct3D 12.</text>"
      "<text x=\"400\" y=\"397.91998\" font-size=\"13.440001\" fill=\"#a0a0a0\">This is usual in "
      "a virtual machine.</text></svg>");
}

TEST(MessagePage, EscapesTheTexts) {
  EXPECT_EQ(escape_text("a < b & c"), "a &lt; b &amp; c");
  // Text that is already escaped is escaped again: the '&' of "&lt;" becomes "&amp;".
  EXPECT_EQ(escape_text("&lt;>"), "&amp;lt;&gt;");
  EXPECT_THAT(message_page_svg(100, 100, {"<&>", {"x>y"}}),
              ::testing::HasSubstr(">&lt;&amp;&gt;</text><text x=\"50\" y=\"98.6\" "
                                   "font-size=\"8.4\" fill=\"#a0a0a0\">x&gt;y</text></svg>"));
}

// The columns of rows [top, bottom) that hold a pixel brighter than `level` in every channel.
std::pair<int, int> bright_columns(const std::vector<uint32_t>& pixels, uint32_t width, int top,
                                   int bottom, int level) {
  // Both stay -1 when no pixel passes, and the "nothing bright" checks test for that through
  // .first. Pixels are row-major; red, green and blue come from bits 16, 8 and 0, and the top byte
  // is ignored.
  int left = -1, right = -1;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < static_cast<int>(width); ++x) {
      uint32_t p = pixels[y * width + x];
      if (int(p >> 16 & 255) > level && int(p >> 8 & 255) > level && int(p & 255) > level) {
        if (left < 0 || x < left) left = x;
        right = std::max(right, x);
      }
    }
  }
  return {left, right};
}

TEST(MessageRenderer, DrawsTheTextAndLogoIntoTheWindow) {
  Watchdog watchdog(120);
  TestDisplay other;
  testing::LogCapture logs;
  testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto page = MessageRenderer::create(window, kViewMessage);
    ASSERT_TRUE(page) << page.error();
    // Before the first resize there is no buffer and no frame is due, so the render that follows
    // has nothing to draw.
    EXPECT_TRUE((*page)->pixels().empty());
    EXPECT_EQ((*page)->next_frame_due(), std::nullopt);
    (*page)->render({});  // nothing laid out yet: nothing drawn
    (*page)->resize(800, 600);
    ASSERT_EQ((*page)->pixels().size(), 800u * 600u);
    (*page)->render({12, 0, 0, 0});
    // Read back through a second display connection, so the comparison covers what the X server
    // holds and not only the renderer's own buffer.
    const std::vector<uint32_t> shown = other.pixels(window->id(), 800, 600);
    ASSERT_EQ(shown.size(), 800u * 600u);
    EXPECT_EQ(shown, (*page)->pixels());
    // Black around, the logo's bands in its square (340, 180) to (460, 300).
    EXPECT_EQ(shown[0], 0u);
    EXPECT_EQ(shown[599 * 800 + 799], 0u);
    // Counts pixels that are not black and whose blue byte exceeds their red byte, which only the
    // logo's bands give on this page.
    const auto logo = std::count_if(shown.begin(), shown.end(), [&](uint32_t p) {
      return p != 0 && (p & 0xff) > (p >> 16 & 0xff);  // the bands are blue-green
    });
    EXPECT_GT(logo, 500);
    // The title's ink lies around its baseline 342.24, centred, brighter than the lines.
    auto [title_left, title_right] = bright_columns(shown, 800, 325, 347, 0xc0);
    ASSERT_GE(title_left, 0);
    EXPECT_NEAR((title_left + title_right) / 2.0, 400, 4);
    EXPECT_GT(title_right - title_left, 200);
    // Rows 365 to 381 hold the first line's ink above its baseline 377.76.
    auto [line_left, line_right] = bright_columns(shown, 800, 365, 381, 0x80);
    ASSERT_GE(line_left, 0);
    EXPECT_NEAR((line_left + line_right) / 2.0, 400, 4);
    // Nothing bright between the logo and the title, nor below the last line.
    EXPECT_EQ(bright_columns(shown, 800, 301, 320, 0x80).first, -1);
    EXPECT_EQ(bright_columns(shown, 800, 405, 600, 0x80).first, -1);
  });
  EXPECT_THAT(warnings(logs), IsEmpty());
}

TEST(MessageRenderer, ZeroAndUnchangedSizesDoNothing) {
  Watchdog watchdog(120);
  testing::LogCapture logs;
  testing::with_window(300, 200, [&](std::shared_ptr<shell::Window> window) {
    auto page = MessageRenderer::create(window, kViewMessage).value();
    // A zero side, in either position, is ignored. No buffer is made and laid_out_size stays (0,
    // 0).
    page->resize(0, 600);
    page->resize(800, 0);
    EXPECT_TRUE(page->pixels().empty());
    EXPECT_EQ(page->laid_out_size(), std::pair(0u, 0u));
    page->resize(300, 200);
    const std::vector<uint32_t> before = page->pixels();
    // Resizing to the size already laid out leaves the pixels equal, which the comparison with the
    // copy checks.
    page->resize(300, 200);
    EXPECT_EQ(page->pixels(), before);
    EXPECT_EQ(page->laid_out_size(), std::pair(300u, 200u));
  });
  EXPECT_THAT(warnings(logs), IsEmpty());
}

TEST(MessageRenderer, ASizeThePresenterCannotTakeKeepsThePage) {
  Watchdog watchdog(120);
  testing::LogCapture logs;
  testing::with_window(300, 200, [&](std::shared_ptr<shell::Window> window) {
    auto page = MessageRenderer::create(window, kViewMessage).value();
    page->resize(300, 200);
    const std::vector<uint32_t> before = page->pixels();
    // Both widths exceed the 32767 limit named in the warnings. Each logs one warning, and the 300
    // x 200 page and its pixels stay as they were.
    page->resize(2147483648u, 10);
    page->resize(40000, 10);
    EXPECT_EQ(page->pixels(), before);
    EXPECT_EQ(page->laid_out_size(), std::pair(300u, 200u));
  });
  EXPECT_THAT(warnings(logs),
              ElementsAre("pendravel_core::renderer::message Could not resize the message "
                          "surface: Cannot make a drawing surface of 2147483648 x 10 pixels: "
                          "each side must be from 1 to 32767",
                          "pendravel_core::renderer::message Could not resize the message "
                          "surface: Cannot make a drawing surface of 40000 x 10 pixels: each "
                          "side must be from 1 to 32767"));
}

// A logo source that always fails, passed to create in place of the default one.
Result<svg::Pixmap> broken_logo() { return fail("not a PNG"); }

TEST(MessageRenderer, ALogoThatDoesNotDecodeLeavesThePageWithoutIt) {
  Watchdog watchdog(120);
  testing::LogCapture logs;
  testing::with_window(300, 200, [&](std::shared_ptr<shell::Window> window) {
    auto page = MessageRenderer::create(window, kViewMessage, &broken_logo).value();
    page->resize(300, 200);
    // The logo's square (130, 60) to (170, 100) stays black.
    for (uint32_t y = 60; y < 100; ++y) {
      for (uint32_t x = 130; x < 170; ++x) ASSERT_EQ(page->pixels()[y * 300 + x], 0u);
    }
  });
  EXPECT_THAT(warnings(logs), ElementsAre("pendravel_core::renderer::message Could not decode "
                                          "the logo: not a PNG"));
}

// A long text on a narrow window shrinks about the title's anchor until its widest line takes
// 90 % of the width; the further lines come closer to the title.
TEST(MessageRenderer, AWideTextShrinksToNinetyPercentOfTheWidth) {
  Watchdog watchdog(120);
  TestDisplay other;
  testing::with_window(152, 112, [&](std::shared_ptr<shell::Window> window) {
    // broken_logo keeps the logo off the page, so every bright pixel counted below is text.
    auto page = MessageRenderer::create(window, kViewMessage, &broken_logo).value();
    page->resize(152, 112);
    page->render({});
    const std::vector<uint32_t> shown = other.pixels(window->id(), 152, 112);
    ASSERT_EQ(shown, page->pixels());
    // Threshold 0x30 is low enough to include the anti-aliased edges of the dimmer line text. Rows
    // 0 to 112 take the whole page.
    auto [left, right] = bright_columns(shown, 152, 0, 112, 0x30);
    ASSERT_GE(left, 0);
    EXPECT_GE(left, 6);     // 152 * 0.05 = 7.6, a pixel of anti-aliasing either way
    EXPECT_LE(right, 145);  // 152 * 0.95 = 144.4
    // More than 120 of 152 columns means the text fills most of the 90% band, rather than only
    // fitting inside it.
    EXPECT_GT(right - left, 120);
    // Shrunk about y0 = 82.4: nothing is drawn below the second line's unshrunk baseline.
    EXPECT_EQ(bright_columns(shown, 152, 100, 112, 0x30).first, -1);
  });
}

}  // namespace
}  // namespace pendravel::renderer
