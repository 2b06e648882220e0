// Frame sets in a drawing, and the sprite renderer picking and drawing its frame on the real
// driver.

#include "renderer/svg/element/sprite.h"

#include <fmt/format.h>

#include "element_fixture.h"
#include "support/log_capture.h"

namespace pendravel::renderer::svg::element {
namespace {

using ::testing::ElementsAre;

// Wraps a body in a 30 x 10 unit drawing; rendered into a 30 x 10 window, each unit maps to one
// pixel, so frame squares land on known pixels.
std::string drawing(std::string_view body) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 10" width="30" height="10">{}</svg>)",
      body);
}

TEST(CollectGlyphFrames, CountsFramesNumberedFromZeroWithoutGaps) {
  struct Case {
    std::string_view name;
    std::string body;
    // Holding a count or an error in one string lets a single comparison catch both a wrong number
    // and a wrong kind of result.
    std::string expected;  // the count, or the error
  };
  // The cases hold that ids reading as the same number count once (x_01 and x_1 are both frame 1),
  // that suffixes that are empty, hold a letter or a sign, or exceed 4294967295 are not frames,
  // and that only the exact prefix followed by an underscore matches.
  const Case cases[] = {
      {"three", R"(<g id="x_0"/><g id="x_1"/><g id="x_2"/>)", "3"},
      {"any depth and order",
       R"(<g><g id="x_1"><rect id="x_0"/></g></g><defs><g id="x_2"/></defs>)", "3"},
      {"a gap", R"(<g id="x_0"/><g id="x_2"/>)",
       "frame x_1 is missing: frames are numbered from 0 without gaps"},
      {"no zero", R"(<g id="x_1"/><g id="x_2"/>)",
       "frame x_0 is missing: frames are numbered from 0 without gaps"},
      {"none", R"(<g id="y_0"/><g id="x"/>)", "no frames x_0, x_1 and on in the drawing"},
      {"leading zeros and repeats", R"(<g id="x_0"/><g id="x_01"/><g id="x_1"/>)", "2"},
      {"not frames",
       R"(<g id="x_"/><g id="x_1a"/><g id="x_+1"/><g id="x_4294967296"/><g id="x_0"/>)", "1"},
      {"the largest number", R"(<g id="x_0"/><g id="x_4294967295"/>)",
       "frame x_1 is missing: frames are numbered from 0 without gaps"},
      {"other prefixes", R"(<g id="xx_0"/><g id="a_x_0"/>)",
       "no frames x_0, x_1 and on in the drawing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A success is printed as its count, so it is compared with the same expected string an error
    // would be.
    Result<std::uint32_t> count = collect_glyph_frames(drawing(c.body), "x");
    EXPECT_EQ(count ? std::to_string(*count) : count.error(), c.expected);
  }
}

TEST(CollectGlyphFrames, ABrokenDrawingFailsToParse) {
  // The unclosed group makes parsing fail before any frame is counted, and the error keeps the
  // parser's own text after its prefix.
  Result<std::uint32_t> count = collect_glyph_frames("<svg><g></svg>", "x");
  ASSERT_FALSE(count);
  EXPECT_THAT(count.error(), ::testing::StartsWith("Failed to parse SVG: mismatched tag"));
}

// 5e9 lies past the 32-bit range and saturates to its maximum; 4294967040 is exactly representable
// as a float and passes unchanged, while negatives and NaN fall to frame 0.
TEST(FrameIndex, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(frame_index(1.7f), 1u);
  EXPECT_EQ(frame_index(-1.0f), 0u);
  EXPECT_EQ(frame_index(-0.5f), 0u);
  EXPECT_EQ(frame_index(std::nanf("")), 0u);
  EXPECT_EQ(frame_index(5e9f), 4294967295u);
  EXPECT_EQ(frame_index(4294967040.0f), 4294967040u);
}

// Three frames side by side: red, green, blue squares of 10 units.
constexpr std::string_view kFrames =
    R"(<g id="x_0"><rect x="0" y="0" width="10" height="10" fill="#f00"/></g>)"
    R"(<g id="x_1"><rect x="10" y="0" width="10" height="10" fill="#0f0"/></g>)"
    R"(<g id="x_2"><rect x="20" y="0" width="10" height="10" fill="#00f"/></g>)";

class SpriteTest : public ElementTest {
 protected:
  // A sprite over prefix "x" with no glyph placement, so each frame is drawn where it sits in the
  // drawing.
  metadata::ClockElement element(std::string_view value) {
    return {"digit", {metadata::Transform::Sprite{formula(value), "x", std::nullopt}}};
  }
};

TEST_F(SpriteTest, TheValueShowsItsFrameInItsPlace) {
  const std::string svg = drawing(kFrames);
  struct Case {
    std::string_view value;
    std::uint32_t frame;
  };
  // With three frames, 7 is clamped to the last frame, 2; the formula "true" evaluates to 1.
  for (const Case& c : {Case{"1.7", 1}, Case{"-1", 0}, Case{"7", 2}, Case{"true", 1}}) {
    SCOPED_TRACE(c.value);
    SpriteRenderer renderer(element(c.value));
    EXPECT_FALSE(renderer.is_animating());
    EXPECT_FALSE(renderer.rotates());
    PreparationContext ctx = context(svg, 30, 10);
    ASSERT_TRUE(renderer.prepare(ctx));
    ASSERT_EQ(renderer.textures().size(), 3u);
    EXPECT_EQ(renderer.textures()[2].texture->label(), "digit Sprite 2 Texture");
    renderer.update(*queue_, {});
    EXPECT_EQ(renderer.current(), c.frame);
    const std::vector<std::uint8_t> pixels = render({&renderer}, 30, 10);
    const char* colours[] = {"255,0,0,255", "0,255,0,255", "0,0,255,255"};
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
      // Each square's centre is sampled at x = frame * 10 + 5; only the chosen frame shows its
      // colour, and the others stay transparent.
      EXPECT_EQ(testing::texel(pixels, 30, frame * 10 + 5, 5),
                frame == c.frame ? colours[frame] : "0,0,0,0")
          << "frame " << frame;
    }
  }
}

TEST_F(SpriteTest, PreparingLogsEachFrame) {
  testing::LogCapture logs;
  SpriteRenderer renderer(element("0"));
  PreparationContext ctx = context(drawing(kFrames), 30, 10);
  ASSERT_TRUE(renderer.prepare(ctx));
  std::vector<std::string> lines;
  // Only lines from the sprite module are kept, so logging from other modules cannot break the
  // exact sequence expected below.
  for (const std::string& line : logs.lines()) {
    if (line.find("::element::sprite:") != std::string::npos) lines.push_back(line);
  }
  const std::string t = "debug pendravel_core::renderer::svg::element::sprite: ";
  // One start line, one line per frame in frame order, and one closing line.
  EXPECT_THAT(lines, ElementsAre(t + "Preparing sprite textures for element 'digit'...",
                                 t + "  Rendering sprite texture for digit 0",
                                 t + "  Rendering sprite texture for digit 1",
                                 t + "  Rendering sprite texture for digit 2",
                                 t + "  All sprite textures created successfully"));
}

TEST_F(SpriteTest, AMissingFrameGivesTheFrameErrorAndKeepsTheFormerTextures) {
  SpriteRenderer renderer(element("1"));
  PreparationContext good = context(drawing(kFrames), 30, 10);
  ASSERT_TRUE(renderer.prepare(good));
  PreparationContext gap =
      context(drawing(R"(<g id="x_0"><rect width="5" height="5"/></g><g id="x_2"/>)"), 30, 10);
  // The gap is found while frames are counted, before any texture is made, so all three earlier
  // textures survive.
  auto prepared = renderer.prepare(gap);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "frame x_1 is missing: frames are numbered from 0 without gaps");
  EXPECT_EQ(renderer.textures().size(), 3u);
}

TEST_F(SpriteTest, AFrameThatCannotBeDrawnNamesItsDigit) {
  SpriteRenderer renderer(element("1"));
  // x_01 counts as frame 1, but the canonical id x_1 is not in the drawing.
  PreparationContext ctx = context(
      drawing(
          R"(<g id="x_0"><rect width="5" height="5"/></g><g id="x_01"><rect width="5" height="5"/></g>)"),
      30, 10);
  // Counting passes because x_01 reads as 1, so the failure comes from drawing frame 1 and carries
  // the rasteriser's message.
  auto prepared = renderer.prepare(ctx);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(),
            "Failed to create sprite texture for digit 1: Element 'x_1' not found in SVG");
  // The frame made before the failing one stays; the value 1, past it, is lowered to frame 0.
  EXPECT_EQ(renderer.textures().size(), 1u);
  renderer.update(*queue_, {});
  // The value 1 exceeds the one frame left, so it is clamped to index 0.
  EXPECT_EQ(renderer.current(), 0u);
  const std::vector<std::uint8_t> pixels = render({&renderer}, 30, 10);
  EXPECT_EQ(alpha(pixels, 30, 2, 2), 255);  // frame 0's square
  // Frame 0's rect is 5 x 5 at the origin, so (2, 2) is covered, while (20, 2), where frame 2
  // would sit, stays empty.
  EXPECT_EQ(alpha(pixels, 30, 20, 2), 0);
}

}  // namespace
}  // namespace pendravel::renderer::svg::element
