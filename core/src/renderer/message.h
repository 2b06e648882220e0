#pragma once

// The message page: what the view shows instead of the clock when the SVG clock renderer cannot
// be made. A logo above a title and further lines, centred on black, drawn on the CPU (a small
// SVG document rasterised over the decoded logo) and copied into the window through the
// software presenter.
//
//   auto page = MessageRenderer::create(window, {title, {line1, line2}});
//   if (page) { (*page)->resize(size.width, size.height); (*page)->render(time); }
//
// Everything runs on the event-loop thread. Nothing here ends the run: a page that cannot be
// made or shown logs a warning under pendravel_core::renderer::message and draws what it can.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/present/surface.h"
#include "platform/shell/window.h"
#include "renderer/view_renderer.h"
#include "svg/pixmap.h"

namespace pendravel::renderer {

inline constexpr std::string_view kMessageLogTarget = "pendravel_core::renderer::message";

struct Message {
  std::string title;               // drawn larger and brighter
  std::vector<std::string> lines;  // under the title, in order
};

// Where the parts of the page lie in a window of width x height pixels, in 32-bit floats.
struct MessageLayout {
  float logo_side = 0;                // g = min(W, H) * 0.2
  float logo_left = 0;                // (W - g) * 0.5
  float logo_top = 0;                 // H * 0.5 - g
  float title_size = 0;               // e = H * 0.032, at least 12
  float title_baseline = 0;           // y0 = (g + logo top) + 2.2 * e
  float line_size = 0;                // e * 0.7
  std::vector<float> line_baselines;  // y0 + e * 0.8 + (e * 0.7) * 1.5, then + (e * 0.7) * 1.5
};

MessageLayout lay_out_page(std::uint32_t width, std::uint32_t height, std::size_t line_count);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", in this order.
std::string escape_text(std::string_view text);

// The page's SVG document, without white space between elements: the root with the window's
// size, font-family "sans-serif" and text-anchor "middle", the title's <text> in "#e0e0e0",
// one <text> per further line in "#a0a0a0". Numbers are the shortest text of their 32-bit
// float.
std::string message_page_svg(std::uint32_t width, std::uint32_t height, const Message& message);

// The logo picture (512 x 512, premultiplied RGBA), or the decoder's error.
using LogoDecoder = Result<::pendravel::svg::Pixmap> (*)();

class MessageRenderer final : public ViewRenderer {
 public:
  // The presenter's drawing surface for the window; its error text unchanged. The page is
  // empty until the first resize lays it out. `decode_logo` gives the logo picture each layout
  // (the program's embedded one unless a test gives another).
  [[nodiscard]] static Result<std::unique_ptr<MessageRenderer>> create(
      std::shared_ptr<platform::shell::Window> window, Message message,
      LogoDecoder decode_logo = nullptr);

  // present_message; the time is not used.
  void render(const ClockTime& time) override;
  // lay_out_message with the window's new inner size.
  void resize(std::uint32_t width, std::uint32_t height) override;
  // Always absent: the page is drawn again only at the view's ticks.
  std::optional<Instant> next_frame_due() const override;

  // Lays the page out for a window of width x height: nothing for a zero side or the size
  // already laid out; the warning "Could not resize the message surface: {}" when the
  // presenter cannot take the size (the previous page stays); "Could not decode the logo: {}"
  // (the page without logo) and "Could not lay out the message: {}" (background and logo only).
  void lay_out_message(std::uint32_t width, std::uint32_t height);
  // Copies the page into the window; "Could not show the message: {}" when that fails.
  void present_message();

  // The laid-out page, 0x00RRGGBB row by row; empty before the first layout.
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }
  std::pair<std::uint32_t, std::uint32_t> laid_out_size() const { return laid_out_size_; }

 private:
  MessageRenderer(std::unique_ptr<platform::present::Surface> presenter, Message message,
                  LogoDecoder decode_logo);

  std::vector<std::uint32_t> pixels_;
  std::unique_ptr<platform::present::Surface> presenter_;
  Message message_;
  std::pair<std::uint32_t, std::uint32_t> laid_out_size_{0, 0};
  LogoDecoder decode_logo_;
};

}  // namespace pendravel::renderer
