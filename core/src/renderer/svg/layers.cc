#include "renderer/svg/layers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/log.h"
#include "metadata/markers.h"
#include "platform/xml/xml_document.h"
#include "svg/raster.h"

namespace pendravel::renderer::svg {
namespace {

namespace xml = platform::xml;
using metadata::frame_prefix_of;
using xml::ElementIndex;

constexpr std::string_view kDrawableNames[] = {"use",   "path",   "rect",    "line",    "text",
                                               "image", "circle", "ellipse", "polygon", "polyline"};
// Elements whose content is never drawn where it stands, so drawables inside them stay with the
// document structure in every layer.
constexpr std::string_view kContainerNames[] = {
    "defs",    "mask",     "style",    "marker",         "symbol",        "filter",
    "pattern", "clipPath", "metadata", "linearGradient", "radialGradient"};

// The most bytes that all layer texts of one cut may take together.
constexpr std::size_t kMaxLayerBytes = std::size_t{256} << 20;

bool is_one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

ByteRange range_of(const xml::Element& element) { return {element.range.begin, element.range.end}; }

bool by_start(const ByteRange& a, const ByteRange& b) { return a.start < b.start; }

// Answers whether a span lies within any of a set of ranges, in logarithmic time: among the
// ranges that start at or before the span, the one reaching furthest decides.
class Containment {
 public:
  explicit Containment(std::span<const ByteRange> sorted_ranges) {
    starts_.reserve(sorted_ranges.size());
    furthest_end_.reserve(sorted_ranges.size());
    std::size_t furthest = 0;
    for (const ByteRange& r : sorted_ranges) {
      furthest = std::max(furthest, r.end);
      starts_.push_back(r.start);
      furthest_end_.push_back(furthest);
    }
  }

  bool contains(ByteRange span) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), span.start);
    if (after == starts_.begin()) return false;
    return furthest_end_[static_cast<std::size_t>(after - starts_.begin()) - 1] >= span.end;
  }

 private:
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> furthest_end_;
};

// How many bytes remove_ranges keeps of a text of this size.
std::size_t kept_bytes(std::size_t size, std::span<const ByteRange> ranges) {
  std::size_t kept = 0;
  std::size_t cursor = 0;
  for (const ByteRange& range : ranges) {
    const std::size_t start = std::min(range.start, size);
    if (start < cursor) continue;
    kept += start - cursor;
    cursor = std::clamp(range.end, start, size);
  }
  return kept + (size - cursor);
}

}  // namespace

LayerList split_layers(std::string_view svg, std::span<const metadata::ClockElement> elements,
                       std::span<const std::string> hidden_ids) {
  const std::unordered_set<std::string_view> hidden(hidden_ids.begin(), hidden_ids.end());
  std::vector<std::string> exact_ids;
  std::vector<std::string> frame_prefixes;
  std::vector<LayerAnchor> anchors;
  for (const metadata::ClockElement& element : elements) {
    exact_ids.push_back(element.id);
    const bool visible = !hidden.contains(element.id);
    if (const auto* rotate = element.transform.as_rotate()) {
      if (rotate->pivot) exact_ids.push_back(*rotate->pivot);
      if (visible) anchors.push_back(LayerAnchor::exact(element.id));
    } else if (const auto* sprite = element.transform.as_sprite()) {
      if (sprite->glyphs) exact_ids.push_back(sprite->glyphs->marker);
      frame_prefixes.push_back(sprite->frames);
      if (visible) {
        anchors.push_back(sprite->glyphs ? LayerAnchor::exact(sprite->glyphs->marker)
                                         : LayerAnchor::frames(sprite->frames));
      }
    }
  }
  exact_ids.insert(exact_ids.end(), hidden_ids.begin(), hidden_ids.end());

  Result<LayerList> layers = cut_layers(svg, exact_ids, frame_prefixes, anchors);
  if (layers) return *std::move(layers);

  log::target(kLayersLogTarget).warn("Clock elements stay in the background: {}", layers.error());
  LayerList fallback(anchors.size() + 1);
  fallback[0] = std::string(svg);
  return fallback;
}

Result<LayerList> cut_layers(std::string_view svg, std::span<const std::string> exact_ids,
                             std::span<const std::string> frame_prefixes,
                             std::span<const LayerAnchor> anchors) {
  auto parsed = xml::Document::parse(svg);
  if (!parsed) return fail(fmt::format("Failed to parse SVG: {}", parsed.error()));
  const xml::Document& document = *parsed;
  const std::vector<xml::Element>& elements = document.elements();

  const std::unordered_set<std::string_view> exact(exact_ids.begin(), exact_ids.end());
  const std::unordered_set<std::string_view> prefixes(frame_prefixes.begin(), frame_prefixes.end());
  auto is_clock_part = [&](std::string_view id) {
    if (exact.contains(id)) return true;
    const std::optional<std::string_view> prefix = frame_prefix_of(id);
    return prefix && prefixes.contains(*prefix);
  };

  // One walk in document order: the clock part ranges, the anchors' candidates (the first
  // element of each id and of each frame prefix, outside metadata) and the drawables. A parent
  // comes before its children, so the flags of the parent are known when a child is met.
  std::vector<ByteRange> clock_parts;
  std::unordered_map<std::string_view, ElementIndex> first_with_id;
  std::unordered_map<std::string_view, ElementIndex> first_frame;
  std::vector<bool> in_metadata(elements.size(), false);
  std::vector<bool> in_container(elements.size(), false);  // an ancestor keeps drawables put
  std::vector<ElementIndex> drawables;
  for (ElementIndex i = 0; i < elements.size(); ++i) {
    const xml::Element& element = elements[i];
    if (element.parent) {
      const ElementIndex parent = *element.parent;
      const std::string_view parent_name = elements[parent].local_name;
      in_metadata[i] = in_metadata[parent] || parent_name == "metadata";
      in_container[i] = in_container[parent] || is_one_of(parent_name, kContainerNames) ||
                        is_one_of(parent_name, kDrawableNames);
    }
    if (const std::optional<std::string_view> id = xml::Document::attribute_value(element, "id")) {
      if (is_clock_part(*id)) clock_parts.push_back(range_of(element));
      if (!in_metadata[i] && element.local_name != "metadata") {
        first_with_id.try_emplace(*id, i);
        if (const auto prefix = frame_prefix_of(*id)) first_frame.try_emplace(*prefix, i);
      }
    }
    if (!in_container[i] && is_one_of(element.local_name, kDrawableNames)) drawables.push_back(i);
  }
  std::ranges::stable_sort(clock_parts, by_start);

  const Containment within_clock_part(clock_parts);
  std::vector<ByteRange> spans;
  for (ElementIndex i : drawables) {
    const ByteRange span = range_of(elements[i]);
    if (!within_clock_part.contains(span)) spans.push_back(span);
  }
  std::ranges::stable_sort(spans, by_start);

  std::vector<ByteRange> gaps;
  gaps.reserve(anchors.size() + 1);
  std::size_t cursor = 0;
  for (const LayerAnchor& anchor : anchors) {
    const auto& index = anchor.kind == LayerAnchor::Kind::Exact ? first_with_id : first_frame;
    const auto found = index.find(anchor.name);
    if (found == index.end()) {
      gaps.push_back({cursor, cursor});
      continue;
    }
    const ByteRange range = range_of(elements[found->second]);
    gaps.push_back({cursor, std::max(cursor, range.start)});
    cursor = std::max(cursor, range.end);
  }
  gaps.push_back({cursor, std::max(cursor, svg.size())});

  // Drawables never nest, so of the spans that start in a gap at most the last one reaches
  // past it: the test for an empty layer costs a search and a step or two.
  std::vector<bool> present(gaps.size(), false);
  std::size_t present_count = 0;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    const ByteRange gap = gaps[i];
    bool has_content = i == 0;
    for (auto it = std::ranges::lower_bound(spans, gap.start, {}, &ByteRange::start);
         it != spans.end() && it->start <= gap.end && !has_content; ++it) {
      has_content = it->end <= gap.end;
    }
    present[i] = has_content;
    present_count += has_content;
  }

  // Every present layer is a copy of the text less the clock parts and the other layers'
  // drawables, so very many clock elements with shapes between them would ask for copies
  // without end. Past a budget the cut is refused and the drawing stays one background. A cut
  // of one present layer is never refused: the fallback copies the whole text too, and would
  // show the hidden groups and the clock elements in the background as well.
  std::vector<ByteRange> removable;
  removable.reserve(clock_parts.size() + spans.size());
  std::ranges::merge(clock_parts, spans, std::back_inserter(removable), by_start);
  const std::size_t shared_bytes = kept_bytes(svg.size(), removable);
  std::size_t drawable_bytes = 0;
  for (const ByteRange& span : spans) drawable_bytes += span.end - span.start;
  const std::size_t estimate = present_count * shared_bytes + drawable_bytes;
  if (present_count > 1 && estimate > kMaxLayerBytes) {
    return fail(fmt::format("{} layers of up to {} bytes in all are more than the {} bytes allowed",
                            present_count, estimate, kMaxLayerBytes));
  }

  LayerList layers;
  layers.reserve(gaps.size());
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (!present[i]) {
      layers.push_back(std::nullopt);
      continue;
    }
    const PartitionedSpans parts = partition_spans(spans, gaps[i]);
    std::vector<ByteRange> removed;
    removed.reserve(clock_parts.size() + parts.outside.size());
    // std::merge keeps the clock parts before outside spans of the same start.
    std::ranges::merge(clock_parts, parts.outside, std::back_inserter(removed), by_start);
    layers.push_back(remove_ranges(svg, removed));
  }
  return layers;
}

PartitionedSpans partition_spans(std::span<const ByteRange> spans, ByteRange within) {
  PartitionedSpans out;
  for (const ByteRange& span : spans) {
    const bool inside = within.start <= span.start && span.end <= within.end;
    (inside ? out.inside : out.outside).push_back(span);
  }
  return out;
}

std::string remove_ranges(std::string_view text, std::span<const ByteRange> ranges) {
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  for (const ByteRange& range : ranges) {
    const std::size_t start = std::min(range.start, text.size());
    if (start < cursor) continue;
    out.append(text.substr(cursor, start - cursor));
    cursor = std::clamp(range.end, start, text.size());
  }
  out.append(text.substr(cursor));
  return out;
}

PixelSize fit_size(float w0, float h0, std::uint32_t width, std::uint32_t height) {
  return ::pendravel::svg::fitted_size(w0, h0, width, height);
}

PixelSize fit_layer_size(const LayerList& layers, std::uint32_t width, std::uint32_t height) {
  // Without a drawing there is no size to fit: the target size keeps the layer quad and the
  // glyphs placed, and the run goes on.
  auto no_size = [&](std::string_view reason) {
    log::target(kLayersLogTarget)
        .warn("The drawing has no size and takes the target size {}x{}: {}", width, height, reason);
    return PixelSize{width, height};
  };
  if (layers.empty() || !layers.front()) return no_size("there is no layer under the elements");
  const Result<::pendravel::svg::RenderTree> tree = ::pendravel::svg::parse_svg(*layers.front());
  // A text that does not parse cannot be drawn either, and the rasteriser's error says why; a
  // warning of a missing size would only come first and mislead.
  if (!tree) return PixelSize{width, height};
  const float w0 = tree->width();
  const float h0 = tree->height();
  if (!(w0 > 0.0f && h0 > 0.0f && std::isfinite(w0) && std::isfinite(h0))) {
    return no_size(fmt::format("it measures {} x {} user units", w0, h0));
  }
  return fit_size(w0, h0, width, height);
}

}  // namespace pendravel::renderer::svg
