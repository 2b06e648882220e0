// create_element_renderers for whole faces on the real driver: the list's shape, the errors
// and their clean-up, the debug lines; and the glyph set cache.

#include "renderer/svg/element/element_renderer.h"

#include "builtin_face.h"
#include "element_fixture.h"
#include "renderer/svg/element/badge.h"
#include "renderer/svg/element/glyph.h"
#include "renderer/svg/element/rotate.h"
#include "renderer/svg/element/sprite.h"
#include "support/log_capture.h"

namespace pendravel::renderer::svg::element {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Builds renderer lists through the same factory the clock uses, with the window, target and
// fitted sizes all equal, so the drawing fills the window.
class CreateElementRenderersTest : public ElementTest {
 protected:
  Result<ElementRendererList> create(std::string_view svg,
                                     std::vector<metadata::ClockElement> elements,
                                     std::uint32_t width = 200, std::uint32_t height = 200) {
    return create_element_renderers(device_, queue_, pipelines_, svg, std::move(elements), width,
                                    height, width, height, width, height);
  }
  // A Rotate element whose angle is the constant formula "0", with no centre and no pivot; it is
  // enough to choose the kind without any motion.
  metadata::ClockElement rotate(std::string id) {
    return {std::move(id), {metadata::Transform::Rotate{formula("0"), std::nullopt, std::nullopt}}};
  }
};

// One group, "hand", holding a white bar in 100 x 100 units; any other id is missing from this
// drawing.
constexpr std::string_view kHand =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">)"
    R"(<g id="hand"><rect x="48" y="10" width="4" height="40" fill="#fff"/></g></svg>)";

// Even with no elements, the list is not empty: the badge is always there.
TEST_F(CreateElementRenderersTest, AFaceWithoutElementsHasTheBadgeAlone) {
  auto renderers = create(kHand, {});
  ASSERT_TRUE(renderers) << renderers.error();
  ASSERT_EQ(renderers->size(), 1u);
  EXPECT_NE(dynamic_cast<BadgeRenderer*>(renderers->front().get()), nullptr);
}

// The three elements keep their order in the list, and the badge is appended last, making four
// renderers.
TEST_F(CreateElementRenderersTest, TheBuiltInFaceHasOneRendererPerElementThenTheBadge) {
  auto face = metadata::parse_metadata(windows::BUILTIN_FACE_SVG, {});
  ASSERT_TRUE(face) << face.error();
  ASSERT_EQ(face->elements.size(), 3u);
  auto renderers = create(windows::BUILTIN_FACE_SVG, face->elements, 300, 200);
  ASSERT_TRUE(renderers) << renderers.error();
  ASSERT_EQ(renderers->size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto* rotate = dynamic_cast<RotateRenderer*>((*renderers)[i].get());
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(rotate->clock_element().id, face->elements[i].id);
    EXPECT_TRUE(rotate->rotates());
    ASSERT_TRUE(rotate->texture());
  }
  EXPECT_NE(dynamic_cast<BadgeRenderer*>(renderers->back().get()), nullptr);
  // Every renderer, the badge included, gets the same time before the draw; the fixture fails the
  // test on any validation message, so a non-empty readback is the check left here.
  for (auto& renderer : *renderers) renderer->update(*queue_, {10, 8, 30, 0});
  std::vector<const ElementRenderer*> list;
  for (auto& renderer : *renderers) list.push_back(renderer.get());
  const std::vector<std::uint8_t> pixels = render(list, 300, 200);
  EXPECT_FALSE(pixels.empty());
}

// The choice follows the transform: Rotate gives a RotateRenderer, Sprite without a glyph
// placement a SpriteRenderer, and Sprite with one (here resolved at (1, 2)) a GlyphRenderer.
TEST_F(CreateElementRenderersTest, TheFactoryPicksTheKind) {
  metadata::ClockElement sprite{"s",
                                {metadata::Transform::Sprite{formula("0"), "x", std::nullopt}}};
  metadata::ClockElement glyph{
      "g",
      {metadata::Transform::Sprite{
          formula("0"), "x",
          metadata::GlyphPlacement{"x", "m", metadata::Point{1, 2}, std::nullopt}}}};
  auto made = create_element_renderer(rotate("r"));
  ASSERT_TRUE(made);
  EXPECT_NE(dynamic_cast<RotateRenderer*>(made->get()), nullptr);
  made = create_element_renderer(sprite);
  ASSERT_TRUE(made);
  EXPECT_NE(dynamic_cast<SpriteRenderer*>(made->get()), nullptr);
  made = create_element_renderer(glyph);
  ASSERT_TRUE(made);
  EXPECT_NE(dynamic_cast<GlyphRenderer*>(made->get()), nullptr);
}

TEST_F(CreateElementRenderersTest, AMissingGroupFailsWithTheRasterisersTextAndLeavesNothing) {
  // The first element is made and prepared before the second fails; the fixture's teardown
  // finds every GPU object released (validation) and the sanitizer build every allocation.
  auto renderers = create(kHand, {rotate("hand"), rotate("missing")});
  // The whole call fails, so no partial list is returned, and the rasteriser's text is passed on
  // unchanged.
  ASSERT_FALSE(renderers);
  EXPECT_EQ(renderers.error(), "Element 'missing' not found in SVG");
}

TEST_F(CreateElementRenderersTest, ATextThatDoesNotParseFails) {
  // An unclosed group: the parse fails before any element is looked up.
  auto renderers = create("<svg><g></svg>", {rotate("hand")});
  ASSERT_FALSE(renderers);
  EXPECT_THAT(renderers.error(), ::testing::StartsWith("Failed to parse SVG: "));
}

TEST_F(CreateElementRenderersTest, AGlyphElementsErrorEndsTheCall) {
  metadata::ClockElement glyph{
      "g",
      {metadata::Transform::Sprite{
          formula("0"), "x", metadata::GlyphPlacement{"x", "m", std::nullopt, std::nullopt}}}};
  // The placement has no resolved position, so the second element fails although the first was
  // made; the text is the one GlyphRenderer::create gives.
  auto renderers = create(kHand, {rotate("hand"), glyph});
  ASSERT_FALSE(renderers);
  EXPECT_EQ(renderers.error(), "Marker 'm' of element 'g' was not resolved");
}

TEST_F(CreateElementRenderersTest, LogsEachElementButNotTheBadge) {
  testing::LogCapture logs;
  auto renderers = create(kHand, {rotate("hand")});
  ASSERT_TRUE(renderers) << renderers.error();
  std::vector<std::string> lines;
  for (const std::string& line : logs.lines()) {
    // Only the renderer logger's lines count; other loggers may write during the same call.
    if (line.find(" pendravel_core::renderer::svg::renderer: ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  // Exactly two lines for the one element, creation then preparation with its duration in one of
  // four units; the badge adds none.
  EXPECT_THAT(lines,
              ElementsAre("debug pendravel_core::renderer::svg::renderer:   Creating renderer "
                          "for element 'hand'",
                          MatchesRegex("debug pendravel_core::renderer::svg::renderer:   Element "
                                       "'hand' prepared in [0-9]+(\\.[0-9]+)?(s|ms|µs|ns)")));
}

// Entries are keyed by prefix: a second request for "a" returns the same pointer without building
// again, while a failed build for "b" returns its error and stores nothing.
TEST(GlyphSetCache, BuildsEachPrefixOnceAndKeepsNoFailure) {
  GlyphSetCache cache;
  int builds = 0;
  auto build = [&]() -> Result<std::shared_ptr<const GlyphSet>> {
    ++builds;
    return std::make_shared<const GlyphSet>();
  };
  auto a = cache.get_or_build("a", build);
  auto again = cache.get_or_build("a", build);
  ASSERT_TRUE(a);
  ASSERT_TRUE(again);
  EXPECT_EQ(*a, *again);
  EXPECT_EQ(builds, 1);
  auto failing = cache.get_or_build("b", []() -> Result<std::shared_ptr<const GlyphSet>> {
    return fail("no frames b_0, b_1 and on in the drawing");
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "no frames b_0, b_1 and on in the drawing");
  // Only "a" is held; the failure left no entry.
  EXPECT_EQ(cache.size(), 1u);
  // A moved cache keeps its entries.
  GlyphSetCache moved = std::move(cache);
  EXPECT_EQ(moved.size(), 1u);
}

}  // namespace
}  // namespace pendravel::renderer::svg::element
