// The preparation of a face in a real window: the size rules, the picture budget before any
// picture, and a first layer that is no drawing.

// Last: it brings Xlib, whose macros would break the headers above.
#include "clock_renderer_fixture.h"

namespace pendravel::renderer::svg {
namespace {

TEST(Sizes, TargetPreviewAndFitted) {
  struct Case {
    uint32_t width, height;
    float factor;
    std::string_view expected;  // target, preview, fitted for a 100 x 100 drawing
  };
  const Case cases[] = {
      {800, 600, 0.9f, "720x540 240x180 540x540"},
      {1920, 1080, 0.9f, "1728x972 576x324 972x972"},
      {2, 2, 0.1f, "1x1 1x1 1x1"},
      {5, 5, 0.1f, "1x1 1x1 1x1"},  // 0.5 rounds away from zero to 1
      {15, 25, 0.1f, "2x3 1x1 2x2"},
  };
  const LayerList square = {
      std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"/>)")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    PixelSize target = target_size(c.width, c.height, c.factor);
    PixelSize preview = preview_size(target);
    PixelSize fitted = fit_layer_size(square, target.width, target.height);
    EXPECT_EQ(fmt::format("{}x{} {}x{} {}x{}", target.width, target.height, preview.width,
                          preview.height, fitted.width, fitted.height),
              c.expected);
  }
  EXPECT_EQ(float_to_u32(-3.5f), 0u);
  EXPECT_EQ(float_to_u32(std::nanf("")), 0u);
  EXPECT_EQ(float_to_u32(5e9f), 4294967295u);
  EXPECT_EQ(float_to_u32(52.999996f), 52u);
}

// The most memory the process has held, from /proc/self/status.
std::uint64_t peak_resident_bytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  std::uint64_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %" SCNu64 " kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes * 1024;
}

// 3000 rotate elements, each a picture of the whole fitted drawing (540 x 540 in a window of
// 800 x 600), with the background layer: 3001 pictures, far above the budget. The preparation
// refuses the face before it rasterises any, naming the need and the budget, and the process
// never holds as much as the budget.
TEST_F(ClockRendererTest, AFaceOfThousandsOfRotateElementsIsRefusedBeforeItsPictures) {
  Watchdog watchdog(280);
  pendravel::testing::with_window(800, 600, [&](std::shared_ptr<shell::Window> window) {
    auto state = create_renderer(ViewSource::from_svg_bytes(many_hands(3000)), window, {}, clock_);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state->receiver->wait_until(std::chrono::steady_clock::now() + 240s));
    PreparationPoll poll = poll_preparation(*state);
    auto* failed = std::get_if<PreparationFailed>(&poll);
    ASSERT_NE(failed, nullptr);
    const std::uint64_t need = 3001ull * 540 * 540 * 4;
    EXPECT_EQ(failed->error, fmt::format("The face needs {} MB of pictures at 800x600, above the "
                                         "budget of 1024 MB",
                                         (need + (1u << 20) - 1) >> 20));
  });
  EXPECT_LT(peak_resident_bytes(), kPictureBudgetBytes);
}

// The budget's edge, through the preparation itself: 20 rotate elements and the background
// layer at 180 x 180 pixels need 21 x 129,600 bytes; a budget of exactly that prepares the face,
// one byte less refuses it.
TEST_F(ClockRendererTest, AFaceJustWithinTheBudgetIsPrepared) {
  Watchdog watchdog(280);
  pendravel::testing::with_window(300, 200, [&](std::shared_ptr<shell::Window> window) {
    auto state = create_renderer(ViewSource::from_svg_bytes(many_hands(20)), window, {}, clock_);
    ASSERT_TRUE(state) << state.error();
    // The set-up's own preparation runs on beside these: it must end, and let go of the device,
    // before the test does, or it would still be drawing while the process exits (and log into
    // the next test). The guard waits however the test ends, a failed assertion included.
    struct WaitForThePreparation {
      PreparationState& state;
      ~WaitForThePreparation() {
        EXPECT_TRUE(state.receiver->wait_until(std::chrono::steady_clock::now() + 240s));
      }
    } wait_for_the_preparation{*state};
    auto prepare = [&](std::uint64_t budget) {
      auto [sender, receiver] = make_channel<PreparationMessage>();
      prepare_clock(
          {std::move(sender),
           {state->layer_svgs, state->svg, state->style.metadata.elements, state->device,
            state->queue, state->pipelines, state->window_size, state->size_factor, budget}});
      Received<PreparationMessage> received = receiver.try_recv();
      EXPECT_EQ(received.status, RecvStatus::Message);
      return std::move(received.value);
    };
    const std::uint64_t need = 21ull * 180 * 180 * 4;
    std::optional<PreparationMessage> within = prepare(need);
    ASSERT_TRUE(within);
    ASSERT_TRUE(*within) << within->error();
    EXPECT_EQ((*within)->element_renderers.size(), 21u);
    EXPECT_EQ((*within)->fitted_size, (PixelSize{180, 180}));
    std::optional<PreparationMessage> above = prepare(need - 1);
    ASSERT_TRUE(above);
    ASSERT_FALSE(*above);
    EXPECT_EQ(above->error(),
              "The face needs 3 MB of pictures at 300x200, above the budget of 2 MB");
  });
}

// A show directive that hides the root element empties every layer: the first layer is no
// drawing. At start-up the preparation fails with the reason; in a restyle the old look stays.
constexpr std::string_view kHiddenRoot =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" id="root" width="100" height="100">
  <rect width="100" height="100" fill="#00ff00"/>
  <metadata><pendravel><show id="root" value="$minute == 0"/></pendravel></metadata>
</svg>)svg";

TEST_F(ClockRendererTest, AFirstLayerThatIsNoDrawing) {
  Watchdog watchdog(280);
  pendravel::testing::LogCapture logs;
  pendravel::testing::with_window(300, 200, [&](std::shared_ptr<shell::Window> window) {
    clock_->local_ = {12, 0, 0, 0};
    auto renderer = prepare_clock_renderer(kHiddenRoot, window, clock_);
    ASSERT_TRUE(renderer);
    renderer->render({12, 1, 0, 0});
    ASSERT_TRUE(renderer->has_restyle_job());
    pendravel::testing::wait_for_jobs(*renderer);
    renderer->render({12, 1, 0, 0});
    EXPECT_FALSE(renderer->has_restyle_job());
    EXPECT_EQ(renderer->fitted_size(), (PixelSize{180, 180}));

    clock_->local_ = {12, 1, 0, 0};
    auto state =
        create_renderer(ViewSource::from_svg_bytes(std::string(kHiddenRoot)), window, {}, clock_);
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state->receiver->wait_until(std::chrono::steady_clock::now() + 120s));
    PreparationPoll poll = poll_preparation(*state);
    auto* failed = std::get_if<PreparationFailed>(&poll);
    ASSERT_NE(failed, nullptr);
    EXPECT_THAT(failed->error, ::testing::StartsWith("Layer 0 cannot be drawn: "));
  });
  EXPECT_THAT(lines_of(logs, kTarget),
              Contains(::testing::StartsWith(
                  "warning The clock keeps its look: Layer 0 cannot be drawn: ")));
  // The layer text does not parse: the failure to draw it is the reason given, not a size.
  EXPECT_THAT(lines_of(logs, "pendravel_core::renderer::svg::layers"),
              ::testing::Not(Contains(HasSubstr("The drawing has no size"))));
}

}  // namespace
}  // namespace pendravel::renderer::svg
