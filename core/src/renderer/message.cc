/*
 * Draws the message page on the CPU and shows it through the software presenter. lay_out_page
 * gives the geometry and message_page_svg the text as an SVG document; lay_out_message, called by
 * resize, sizes the presenter, paints black, the logo and the rasterised text into a pixmap and
 * keeps it as 0x00RRGGBB texels, which render then copies into the presenter's buffer and
 * presents. Until a resize has laid out a page, render shows nothing.
 */
#include "renderer/message.h"

#include <span>
#include <utility>
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "renderer/assets/pictures.h"
#include "renderer/png.h"
#include "svg/affine.h"
#include "svg/bounds.h"
#include "svg/raster.h"

namespace pendravel::renderer {

namespace {

spdlog::logger& logger() { return log::target(kMessageLogTarget); }

std::string number(float value) { return svg::bounds_number_text(value); }

Result<svg::Pixmap> decode_message_logo() { return decode_png(assets::logo_png()); }

}  // namespace

MessageLayout lay_out_page(std::uint32_t width, std::uint32_t height, std::size_t line_count) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  MessageLayout out;
  out.logo_side = static_cast<float>(std::min(width, height)) * 0.2f;
  out.logo_top = h * 0.5f - out.logo_side;
  out.logo_left = (w - out.logo_side) * 0.5f;
  out.title_size = std::max(h * 0.032f, 12.0f);
  out.title_baseline = (out.logo_side + out.logo_top) + 2.2f * out.title_size;
  out.line_size = out.title_size * 0.7f;
  float y = out.title_baseline + out.title_size * 0.8f;
  for (std::size_t i = 0; i < line_count; ++i) {
    y = y + out.line_size * 1.5f;
    out.line_baselines.push_back(y);
  }
  return out;
}

std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Only these three characters are replaced; everything else, quotes included, is copied as it
    // is into the text content.
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string message_page_svg(std::uint32_t width, std::uint32_t height, const Message& message) {
  const MessageLayout layout = lay_out_page(width, height, message.lines.size());
  // With text-anchor middle, each line is centred on this x, the window's middle column.
  const std::string x = number(static_cast<float>(width) * 0.5f);
  std::string out = fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" "
      "font-family=\"sans-serif\" text-anchor=\"middle\">",
      width, height);
  out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\" fill=\"#e0e0e0\">{}</text>", x,
                     number(layout.title_baseline), number(layout.title_size),
                     escape_text(message.title));
  for (std::size_t i = 0; i < message.lines.size(); ++i) {
    out += fmt::format("<text x=\"{}\" y=\"{}\" font-size=\"{}\" fill=\"#a0a0a0\">{}</text>", x,
                       number(layout.line_baselines[i]), number(layout.line_size),
                       escape_text(message.lines[i]));
  }
  out += "</svg>";
  return out;
}

Result<std::unique_ptr<MessageRenderer>> MessageRenderer::create(
    std::shared_ptr<platform::shell::Window> window, Message message, LogoDecoder decode_logo) {
  auto presenter = PENDRAVEL_TRY(platform::present::Surface::create(std::move(window)));
  return std::unique_ptr<MessageRenderer>(
      new MessageRenderer(std::move(presenter), std::move(message), decode_logo));
}

MessageRenderer::MessageRenderer(std::unique_ptr<platform::present::Surface> presenter,
                                 Message message, LogoDecoder decode_logo)
    : presenter_(std::move(presenter)),
      message_(std::move(message)),
      decode_logo_(decode_logo ? decode_logo : &decode_message_logo) {}

void MessageRenderer::render(const ClockTime&) { present_message(); }

void MessageRenderer::resize(std::uint32_t width, std::uint32_t height) {
  lay_out_message(width, height);
}

std::optional<Instant> MessageRenderer::next_frame_due() const { return std::nullopt; }

void MessageRenderer::lay_out_message(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return;
  // A repeated size does no work; laid_out_size_ is set only after the presenter took the size, so
  // a refused size is tried again at the next call.
  if (std::pair(width, height) == laid_out_size_) return;
  // The presenter refuses what it cannot hold (2^31 and above among it) with its own words;
  // the previous page and size then stay.
  const auto current = presenter_->size();
  if (!current || current->width != width || current->height != height) {
    if (auto resized = presenter_->resize(width, height); !resized) {
      logger().warn("Could not resize the message surface: {}", resized.error());
      return;
    }
  }
  laid_out_size_ = {width, height};

  // laid_out_size_ is already set here, so a pixmap that cannot be made clears the page and is not
  // tried again at this size; present_message then shows nothing.
  std::optional<svg::Pixmap> picture = svg::Pixmap::create(width, height);
  if (!picture) {
    pixels_.clear();
    return;
  }
  picture->fill(0, 0, 0, 255);
  const MessageLayout layout = lay_out_page(width, height, message_.lines.size());

  if (Result<svg::Pixmap> logo = decode_logo_(); !logo) {
    logger().warn("Could not decode the logo: {}", logo.error());
  } else {
    // The logo is scaled by its height to the logo side, so a 512-texel logo in an 800 x 600
    // window is drawn at 120 / 512 = 0.234375.
    const float scale = layout.logo_side / static_cast<float>(logo->height());
    svg::draw_pixmap(*picture, *logo, layout.logo_left, layout.logo_top, scale, scale);
  }

  const std::string text = message_page_svg(width, height, message_);
  if (Result<svg::RenderTree> tree = svg::parse_svg(text); !tree) {
    logger().warn("Could not lay out the message: {}", tree.error());
  } else {
    // A text wider than 90 % of the window shrinks about the title's anchor.
    const std::optional<svg::Box> box = tree->bounding_box();
    const float drawn = box ? box->width() : 0.0f;
    // Example: text 900 wide in an 800-wide window gives 0.9 * 800 / 900 = 0.8; narrower text
    // keeps 1, and no bounding box or a zero width leaves it unscaled.
    const float fit = drawn > 0 ? std::min(0.9f * static_cast<float>(width) / drawn, 1.0f) : 1.0f;
    const float cx = static_cast<float>(width) * 0.5f;
    const float cy = layout.title_baseline;
    // Translating to the anchor, scaling, then translating back keeps (cx, cy) fixed, so the
    // title's baseline stays put while the lines below draw closer to it.
    const svg::Transform transform = svg::Transform::translate(cx, cy) *
                                     svg::Transform::scale(fit, fit) *
                                     svg::Transform::translate(-cx, -cy);
    svg::draw_tree(*picture, *tree, transform);
  }

  const std::span<const std::uint8_t> rgba = std::as_const(*picture).data();
  pixels_.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels_.size(); ++i) {
    // Packs R, G and B into 0x00RRGGBB and drops the alpha byte.
    pixels_[i] =
        std::uint32_t{rgba[i * 4]} << 16 | std::uint32_t{rgba[i * 4 + 1]} << 8 | rgba[i * 4 + 2];
  }
}

void MessageRenderer::present_message() {
  if (pixels_.empty()) return;
  std::span<std::uint32_t> buffer = presenter_->buffer();
  // Copies no more than the presenter's buffer holds; a smaller buffer gets only the first texels.
  std::copy_n(pixels_.begin(), std::min(buffer.size(), pixels_.size()), buffer.begin());
  if (auto presented = presenter_->present(); !presented) {
    logger().warn("Could not show the message: {}", presented.error());
  }
}

}  // namespace pendravel::renderer
