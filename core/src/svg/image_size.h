#pragma once

// The pixel size of the raster images a drawing embeds, read from their headers before the
// rasteriser decodes anything.
//
// librsvg decodes an <image> (and an <feImage>) at the size its file declares, whatever size
// it is drawn at, and it does so as soon as a box is measured: a 0.5 MB PNG that declares
// 60000 x 60000 pixels takes 14 GB. The header says the size in its first bytes, so the cost
// is known before the decoder runs:
//
//   image_size_from_header(bytes)      → {60000, 60000}
//   embedded_images(document, text)    → one EmbeddedImage per data: image, with its size
//
// Only `data:` URIs are looked at: the drawing is handed to librsvg as text without a base
// location, so it loads no file and no other URL (an <image href="photo.png"> draws nothing),
// and neither is counted.
//
// All functions are pure and safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/xml/xml_document.h"
#include "svg/pixel_size.h"

namespace pendravel::svg {

// Reads bytes on demand: at(i) is byte i of the image, nothing past its end. Lets a header be
// read from a data: URI by decoding only as much of it as the header needs.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual std::optional<std::uint8_t> at(std::size_t index) = 0;
};

// The size a decoder would give the image: for PNG (IHDR), JPEG (the first start-of-frame
// segment), GIF (the logical screen, or a frame larger than it), WebP (VP8, VP8L and VP8X) and
// BMP (the info header). The pixels a GIF decoder keeps are the screen and every frame, so for
// a GIF `decoded_pixels` adds the frames' areas. Nothing for any other format, and for a
// header that is cut short or declares a side of 0.
struct HeaderSize {
  PixelSize size;
  std::uint64_t decoded_pixels = 0;  // the pixels the decoder holds at once, at most
};
std::optional<HeaderSize> image_size_from_header(ImageBytes& bytes);
std::optional<HeaderSize> image_size_from_header(std::string_view bytes);

// The href of an element as librsvg reads it: the unprefixed href, else xlink:href (in the
// XLink namespace); nothing when it has neither. Every reader of a reference takes it here.
const platform::xml::Attribute* href_of(const platform::xml::Element& element);

// One `data:` image of the drawing: the element that names it (an <image> or <feImage> with
// href or xlink:href), its line in the text (from 1) and its header's size.
struct EmbeddedImage {
  platform::xml::ElementIndex element = 0;
  std::size_t line = 0;
  HeaderSize header;
};

// Every data: image of the document, in document order. Error, for the first image whose size
// cannot be read: "The image at line {n} cannot be sized: it is not a PNG, JPEG, GIF, WebP or
// BMP picture with a whole header" (an SVG document as an image is refused so too: it would be
// a drawing of its own, unchecked).
[[nodiscard]] Result<std::vector<EmbeddedImage>> embedded_images(
    const platform::xml::Document& document, std::string_view text);

// The bytes the images take decoded, 4 a pixel, saturating at the largest 64-bit number; an
// image that cannot be sized counts as that largest number.
std::uint64_t decoded_image_bytes(const platform::xml::Document& document, std::string_view text);
std::uint64_t decoded_image_bytes(std::string_view svg_text);

// The line (from 1) of a byte offset of the text.
std::size_t line_of(std::string_view text, std::size_t offset);

}  // namespace pendravel::svg
