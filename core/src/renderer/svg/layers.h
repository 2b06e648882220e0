#pragma once

// The cut of a face's drawing into background layers around its clock elements. Layer 0 holds
// what lies in the document before the first visible clock element, layer i what lies between
// elements i - 1 and i, the last layer what follows the last element; the renderer draws layer
// i and then element i, so the painter's order of the document holds. Each layer is the face's
// SVG text with some byte ranges removed: every clock part (the elements' groups, frames and
// markers, and the groups that show directives hide) and every drawable element outside the
// layer's own stretch of the text. Groups, definitions and the root stay in every layer, so
// references and inherited attributes keep working and the layers line up.
//
// Text work only, done on the event-loop thread once per style; all functions are pure apart
// from the warnings of split_layers and fit_layer_size and may run on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "metadata/metadata.h"
#include "renderer/svg/picture_size.h"

namespace pendravel::renderer::svg {

inline constexpr std::string_view kLayersLogTarget = "pendravel_core::renderer::svg::layers";

// n + 1 layers for n visible clock elements: entry 0 is always present, entry i >= 1 absent
// when nothing drawable lies in its stretch of the text (it is then neither rasterised nor
// drawn).
using LayerList = std::vector<std::optional<std::string>>;

// Bytes [start, end) of the SVG text.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Where a visible clock element sits in the text: the first element outside every `metadata`
// element whose id is `name` (Exact) or `name`, "_" and one or more ASCII digits (FramePrefix).
struct LayerAnchor {
  enum class Kind { Exact, FramePrefix };
  Kind kind = Kind::Exact;
  std::string name;

  static LayerAnchor exact(std::string id) { return {Kind::Exact, std::move(id)}; }
  static LayerAnchor frames(std::string prefix) { return {Kind::FramePrefix, std::move(prefix)}; }
  friend bool operator==(const LayerAnchor&, const LayerAnchor&) = default;
};

struct PartitionedSpans {
  std::vector<ByteRange> inside;
  std::vector<ByteRange> outside;
};

// The layer list of svg for the face's clock elements (all of them, in drawing order, hidden
// ones included) and the ids the current show directives hide. It has one entry more than the
// elements whose id is not hidden. Never fails: when the cut does, the warning "Clock elements
// stay in the background: {}" is logged and the answer is the whole text as entry 0 followed by
// one absent entry per visible element.
LayerList split_layers(std::string_view svg, std::span<const metadata::ClockElement> elements,
                       std::span<const std::string> hidden_ids);

// The cut proper: every element whose id is one of exact_ids or a frame of one of
// frame_prefixes is removed from every layer, and the drawable elements are shared out among
// the anchors.size() + 1 stretches of the text around the anchors' elements. An anchor whose
// element is missing gives an empty stretch. Errors: "Failed to parse SVG: {}"; and, so that a
// face of thousands of clock elements with shapes between them cannot ask for thousands of
// copies of its text, a refusal when two or more layer texts would take more than 256 MiB
// together.
Result<LayerList> cut_layers(std::string_view svg, std::span<const std::string> exact_ids,
                             std::span<const std::string> frame_prefixes,
                             std::span<const LayerAnchor> anchors);

// The spans that lie within `within` and the others, each in input order.
PartitionedSpans partition_spans(std::span<const ByteRange> spans, ByteRange within);

// The text without the ranges, which are sorted by start; a range that starts inside one
// already removed (a nested one) is skipped. Ranges reaching past the text are cut at its end.
std::string remove_ranges(std::string_view text, std::span<const ByteRange> ranges);

// The drawing's size fitted into width x height: entry 0 is parsed as an SVG drawing for its
// size (w0, h0); the scale is the smaller of width / w0 and height / h0 in 32-bit floats (the
// first when the smaller is NaN); w0 * scale and scale * h0 are truncated toward zero and
// saturated to 32 bits. When entry 0 is absent, or parses as a drawing without an area (a width
// or height of 0), the drawing has no size: the warning "The drawing has no size and takes the
// target size {w}x{h}: {reason}" is logged and the target size itself is the answer. An entry 0
// that does not parse (as when a show directive hides the root element) also answers the target
// size, without a warning: drawing it fails with the parser's own message.
PixelSize fit_layer_size(const LayerList& layers, std::uint32_t width, std::uint32_t height);

// The arithmetic of fit_layer_size for a drawing of w0 x h0 user units: the rasteriser's own
// rule (raster::fitted_size).
PixelSize fit_size(float w0, float h0, std::uint32_t width, std::uint32_t height);

}  // namespace pendravel::renderer::svg
