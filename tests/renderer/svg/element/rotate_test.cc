// The rotate renderer: the transform uniform's bytes, and the built-in face's bands turned on
// the real driver and read back.

#include "renderer/svg/element/rotate.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "builtin_face.h"
#include "element_fixture.h"
#include "metadata/parser.h"

namespace pendravel::renderer::svg::element {
namespace {

std::string hex(std::span<const std::byte> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i && i % 4 == 0) out += ' ';
    out += fmt::format("{:02x}", static_cast<unsigned>(bytes[i]));
  }
  return out;
}

std::string hex_floats(std::initializer_list<float> values) {
  std::vector<std::byte> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return hex(bytes);
}

TEST(RotateTransformUniform, ZeroDegreesIsTheIdentityWithThePivotAndAspect) {
  // 1.0 = 0000803f, -0.0 = 00000080, 0.75 = 0000403f, 0.25 = 0000803e, 2.0 = 00000040. The
  // angle in radians is -0, so sin a is -0 and -sin a is 0.
  EXPECT_EQ(hex(rotate_transform_uniform(0, {0.75f, 0.25f}, 2.0f)),
            "0000803f 00000000 00000000 00000000 "
            "00000080 0000803f 00000000 00000000 "
            "00000000 00000000 0000803f 00000000 "
            "00000000 00000000 00000000 0000803f "
            "0000403f 0000803e 00000040 00000000");
}

TEST(RotateTransformUniform, NinetyDegreesLaysOutCosAndSinColumnByColumn) {
  const float a = 90.0f * -0.017453292f;
  const float c = std::cos(a);
  const float s = std::sin(a);
  EXPECT_EQ(hex(rotate_transform_uniform(90, {0.5f, 0.5f}, 1.0f)),
            hex_floats({c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.5f, 0.5f, 1.0f, 0}));
  EXPECT_NEAR(c, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(-s, 1.0f);
}

class RotateTest : public ElementTest {
 protected:
  // The built-in face's element `id` with its angle formula replaced by `angle`.
  metadata::ClockElement band(std::string_view id, std::string_view angle) {
    auto face = metadata::parse_metadata(windows::BUILTIN_FACE_SVG, {});
    EXPECT_TRUE(face) << face.error();
    for (const metadata::ClockElement& element : face->elements) {
      if (element.id != id) continue;
      metadata::ClockElement copy = element;
      copy.transform.as_rotate()->angle_expr = formula(angle);
      return copy;
    }
    ADD_FAILURE() << "no element " << id;
    return {};
  }

  // The band drawn at `angle` into a kSize square window.
  std::vector<std::uint8_t> draw_band(std::string_view id, std::string_view angle) {
    RotateRenderer renderer(band(id, angle));
    PreparationContext ctx = context(windows::BUILTIN_FACE_SVG, kSize, kSize);
    auto prepared = renderer.prepare(ctx);
    EXPECT_TRUE(prepared) << prepared.error();
    renderer.update(*queue_, {});
    return render({&renderer}, kSize, kSize);
  }

  static constexpr std::uint32_t kSize = 200;
};

TEST_F(RotateTest, PreparedRendererTakesThePictureSizeAndTheMiddleOfTheDrawing) {
  RotateRenderer renderer(band("hour_ring", "$hour * 30"));
  EXPECT_EQ(renderer.pivot_uv(), (raster::Point{0.5f, 0.5f}));
  EXPECT_EQ(renderer.aspect(), 1.0f);
  EXPECT_TRUE(renderer.rotates());
  EXPECT_FALSE(renderer.is_animating());
  PreparationContext ctx = context(windows::BUILTIN_FACE_SVG, 300, 200, 200, 200, 300, 200);
  ASSERT_TRUE(renderer.prepare(ctx));
  ASSERT_TRUE(renderer.texture());
  EXPECT_EQ(renderer.texture()->texture->label(), "hour_ring Texture");
  EXPECT_EQ(renderer.texture()->texture->width(), 200u);
  EXPECT_EQ(renderer.texture()->texture->height(), 200u);
  EXPECT_EQ(renderer.aspect(), 1.0f);
  EXPECT_EQ(renderer.pivot_uv(), (raster::Point{0.5f, 0.5f}));
}

TEST_F(RotateTest, CenterGivesThePivotInTextureCoordinates) {
  constexpr std::string_view kSvg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">)"
      R"(<g id="hand"><rect x="45" y="10" width="10" height="40" fill="#fff"/></g></svg>)";
  metadata::ClockElement element{
      "hand", {metadata::Transform::Rotate{formula("$second * 6"), metadata::Point{75, 25}, {}}}};
  RotateRenderer renderer(element);
  PreparationContext ctx = context(kSvg, 100, 100);
  ASSERT_TRUE(renderer.prepare(ctx));
  EXPECT_EQ(renderer.pivot_uv(), (raster::Point{0.75f, 0.25f}));
}

TEST_F(RotateTest, AMillisecondFormulaAnimates) {
  struct Case {
    std::string_view angle;
    bool animating;
  };
  for (const Case& c : {Case{"$second * 6", false},
                        Case{"$second * 6 + $millisecond * 0.006", true}, Case{"true", false}}) {
    SCOPED_TRACE(c.angle);
    metadata::ClockElement element{
        "hand", {metadata::Transform::Rotate{formula(c.angle), std::nullopt, std::nullopt}}};
    EXPECT_EQ(RotateRenderer(element).is_animating(), c.animating);
  }
}

TEST_F(RotateTest, NinetyDegreesTurnsTheBandAQuarterClockwiseAboutTheMiddle) {
  const std::vector<std::uint8_t> upright = draw_band("hour_ring", "0");
  const std::vector<std::uint8_t> turned = draw_band("hour_ring", "90");
  ASSERT_EQ(upright.size(), std::size_t{kSize} * kSize * 4);
  ASSERT_EQ(turned.size(), upright.size());
  // The hour band's gap, its hand, lies straight above the middle (100, 100) at 47 pixels
  // (radius 122 of 515 units); turned, it lies straight to the right.
  EXPECT_EQ(alpha(upright, kSize, 100, 53), 0);
  EXPECT_EQ(alpha(upright, kSize, 147, 100), 255);
  EXPECT_EQ(alpha(turned, kSize, 147, 100), 0);
  EXPECT_EQ(alpha(turned, kSize, 100, 53), 255);
  EXPECT_EQ(alpha(turned, kSize, 100, 147), 255);
  EXPECT_EQ(alpha(turned, kSize, 53, 100), 255);
  // Pixel by pixel: what lay at (x, y) now lies at (199 - y, x), give or take the filtering
  // of the ring's edges.
  int differing = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      if (std::abs(alpha(upright, kSize, x, y) - alpha(turned, kSize, kSize - 1 - y, x)) > 96) {
        ++differing;
      }
    }
  }
  EXPECT_LT(differing, 200) << "of " << kSize * kSize;
}

TEST_F(RotateTest, FullTurnsShowTheBandAsDrawn) {
  // The band as drawn: its texture on the Static pipeline.
  RotateRenderer still(band("minute_ring", "0"));
  PreparationContext ctx = context(windows::BUILTIN_FACE_SVG, kSize, kSize);
  ASSERT_TRUE(still.prepare(ctx));
  struct Plain final : ElementRenderer {
    const TextureBinding* texture;
    Result<void> prepare(const PreparationContext&) override { return {}; }
    void update(gpu::Queue&, const ClockTime&) override {}
    void draw(gpu::RenderPass& pass, const ClockTime&) const override {
      pass.set_bind_group(0, texture->bind_group);
      pass.draw_indexed(6);
    }
    bool is_animating() const override { return false; }
    bool rotates() const override { return false; }
  } plain;
  plain.texture = &*still.texture();
  const std::vector<std::uint8_t> drawn = render({&plain}, kSize, kSize);
  for (std::string_view angle : {"0", "360", "-360"}) {
    SCOPED_TRACE(angle);
    const std::vector<std::uint8_t> turned = draw_band("minute_ring", angle);
    ASSERT_EQ(turned.size(), drawn.size());
    int largest = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      largest = std::max(largest, std::abs(int{drawn[i]} - int{turned[i]}));
    }
    EXPECT_LE(largest, 2);
  }
}

// A face twice as wide as tall (200 x 100 units) with a bar pointing up from a pivot right of
// the middle, at (150, 50); drawn at 400 x 200 pixels, twice its own size.
constexpr std::string_view kWideFace =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100" width="200" height="100">)"
    R"(<g id="bar"><rect x="146" y="10" width="8" height="40" fill="#fff"/></g></svg>)";

// Turned by 90 degrees the bar points right from the pivot, as long and as thick as before: the
// turn is made in square units about the pivot's place in the drawing.
TEST_F(RotateTest, AWideFaceTurnsAboutAPivotOffTheMiddleInSquareUnits) {
  metadata::ClockElement element{
      "bar", {metadata::Transform::Rotate{formula("90"), metadata::Point{150, 50}, {}}}};
  RotateRenderer renderer(element);
  PreparationContext ctx = context(kWideFace, 400, 200);
  ASSERT_TRUE(renderer.prepare(ctx));
  EXPECT_EQ(renderer.aspect(), 2.0f);
  EXPECT_EQ(renderer.pivot_uv(), (raster::Point{0.75f, 0.5f}));
  renderer.update(*queue_, {});
  const std::vector<std::uint8_t> pixels = render({&renderer}, 400, 200);
  ASSERT_EQ(pixels.size(), std::size_t{400} * 200 * 4);
  // In pixels: the pivot at (300, 100); the bar from 0 to 80 right of it, 16 thick.
  std::uint32_t left = 400, right = 0, top = 200, bottom = 0;
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 400; ++x) {
      if (alpha(pixels, 400, x, y) < 128) continue;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  EXPECT_EQ(fmt::format("{}..{} x {}..{}", left, right, top, bottom), "300..380 x 92..108");
}

// A preparation that fails after one that succeeded keeps the former picture, which is drawn
// as before.
TEST_F(RotateTest, AFailedPrepareKeepsTheFormerPicture) {
  metadata::ClockElement element{
      "bar", {metadata::Transform::Rotate{formula("90"), metadata::Point{150, 50}, {}}}};
  RotateRenderer renderer(element);
  PreparationContext ctx = context(kWideFace, 400, 200);
  ASSERT_TRUE(renderer.prepare(ctx));
  renderer.update(*queue_, {});
  const std::vector<std::uint8_t> before = render({&renderer}, 400, 200);
  ASSERT_TRUE(renderer.texture());
  const auto texture = renderer.texture()->texture;

  std::string without_bar(kWideFace);
  without_bar.replace(without_bar.find(R"(id="bar")"), 8, R"(id="rod")");
  PreparationContext other = context(without_bar, 800, 400);
  auto prepared = renderer.prepare(other);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "Element 'bar' not found in SVG");
  ASSERT_TRUE(renderer.texture());
  EXPECT_EQ(renderer.texture()->texture, texture);
  EXPECT_EQ(renderer.aspect(), 2.0f);
  EXPECT_EQ(renderer.pivot_uv(), (raster::Point{0.75f, 0.5f}));
  renderer.update(*queue_, {});
  EXPECT_EQ(render({&renderer}, 400, 200), before);
}

TEST_F(RotateTest, AMissingGroupFailsWithTheRasterisersTextAndKeepsNothing) {
  metadata::ClockElement element{
      "nope", {metadata::Transform::Rotate{formula("0"), std::nullopt, std::nullopt}}};
  RotateRenderer renderer(element);
  PreparationContext ctx = context(windows::BUILTIN_FACE_SVG, kSize, kSize);
  auto prepared = renderer.prepare(ctx);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "Element 'nope' not found in SVG");
  EXPECT_FALSE(renderer.texture());
  renderer.update(*queue_, {});
  const std::vector<std::uint8_t> pixels = render({&renderer}, 4, 4);
  EXPECT_EQ(pixels, std::vector<std::uint8_t>(4 * 4 * 4, 0));
}

}  // namespace
}  // namespace pendravel::renderer::svg::element
