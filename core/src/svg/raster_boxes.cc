// Boxes of the nodes of a RenderTree: librsvg's own, measured one node at a time, mended where
// librsvg is wrong, and the filter regions it leaves out (see raster.h).

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "svg/raster_tree.h"

namespace pendravel::svg::detail {
namespace {

using platform::xml::Document;
using platform::xml::Element;

bool is_empty(const Box& box) {
  return box.left == 0 && box.top == 0 && box.right == 0 && box.bottom == 0;
}

Box to_box(const RsvgRectangle& r) {
  return Box{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.x + r.width),
             static_cast<float>(r.y + r.height)};
}

bool nearly(float value, float at) {
  return std::fabs(value - at) <= 1e-4f + 1e-5f * std::fabs(at);
}

// One axis of an ink box [ink_low, ink_high] around the unstroked [low, high] whose side may
// have been pulled out to the coordinate p: the mended axis, or nothing when neither side
// stands on p beyond the unstroked box.
std::optional<std::pair<float, float>> mend_axis(float ink_low, float ink_high, float low,
                                                 float high, float p) {
  if (nearly(ink_low, p) && p < low && !nearly(p, low)) {
    const float overhang = std::max(0.0f, ink_high - high);
    return std::pair{low - overhang, ink_high};
  }
  if (nearly(ink_high, p) && p > high && !nearly(p, high)) {
    const float overhang = std::max(0.0f, low - ink_low);
    return std::pair{ink_low, high + overhang};
  }
  return std::nullopt;
}

// librsvg unites the ink box of a shape that encloses no area (a straight line, in any
// direction) with the origin of the shape's own user space, in that space, before it maps the
// box to drawing coordinates. Known to enclose no area are a <line> and any shape whose
// unstroked box has no width or no height; other shapes keep librsvg's box, which may then
// be too large but never cuts anything off. Under an axis-aligned transform the origin is
// the point (e, f) of the shape's transform from drawing coordinates: a side of the ink box
// that stands on it, beyond the unstroked box, is that point's doing, not the stroke's. A
// straight line's stroke reaches equally far beyond both ends and both sides, so such a side
// takes the overhang of the opposite one. Where the origin cannot be told (a rotated or
// skewed shape, or a transform set in a style sheet, which the element tree does not read),
// a shape whose unstroked box has no width or no height takes the smaller overhang on each
// axis, since the side away from the origin is right. (librsvg's boxes leave markers out in
// any case.)
Box mend_ink(const Geometry& g, const Transform& abs, const Element& element) {
  const Box& l = g.logical;
  const bool flat = l.width() == 0 || l.height() == 0;
  if (!flat && element.local_name != "line") return g.ink;
  Box out = g.ink;
  bool mended = false;
  if ((abs.b == 0 && abs.c == 0) || (abs.a == 0 && abs.d == 0)) {
    if (auto x = mend_axis(g.ink.left, g.ink.right, l.left, l.right, abs.e)) {
      std::tie(out.left, out.right) = *x;
      mended = true;
    }
    if (auto y = mend_axis(g.ink.top, g.ink.bottom, l.top, l.bottom, abs.f)) {
      std::tie(out.top, out.bottom) = *y;
      mended = true;
    }
  }
  if (mended || !flat) return out;
  const float ex = std::max(0.0f, std::min(l.left - g.ink.left, g.ink.right - l.right));
  const float ey = std::max(0.0f, std::min(l.top - g.ink.top, g.ink.bottom - l.bottom));
  return Box{l.left - ex, l.top - ey, l.right + ex, l.bottom + ey};
}

void include(std::optional<Box>& into, const Box& box) { into = into ? unite(*into, box) : box; }

}  // namespace

std::optional<Geometry> TreeData::geometry(std::size_t element) {
  if (auto cached = geometry_cache.find(element); cached != geometry_cache.end()) {
    return cached->second;
  }
  std::optional<Geometry> out;
  const ElementInfo& entry = info[element];
  if (entry.kept && !entry.query_id.empty()) {
    const std::string id = "#" + entry.query_id;
    RsvgRectangle viewport{0, 0, width, height};
    RsvgRectangle ink{}, logical{};
    GError* error = nullptr;
    if (rsvg_handle_get_geometry_for_layer(handle.get(), id.c_str(), &viewport, &ink, &logical,
                                           &error)) {
      Geometry g{to_box(ink), to_box(logical)};
      const bool finite = std::isfinite(g.ink.left) && std::isfinite(g.ink.right) &&
                          std::isfinite(g.ink.top) && std::isfinite(g.ink.bottom);
      if (finite && !(is_empty(g.ink) && is_empty(g.logical))) out = g;
    } else {
      g_clear_error(&error);
    }
  }
  geometry_cache.emplace(element, out);
  return out;
}

namespace {

// The filter region of an element that references a filter, in drawing coordinates
// (SVG 1.1 §15.7.2: x, y, width and height, -10 %, -10 %, 120 %, 120 % of the object's
// box by default).
std::optional<Box> filter_region(TreeData& data, std::size_t index) {
  const ElementInfo& info = data.info[index];
  if (!info.filter) return std::nullopt;
  auto found = data.first_id.find(*info.filter);
  if (found == data.first_id.end()) return std::nullopt;
  const Element& filter = data.document.element(found->second);
  if (filter.local_name != "filter") return std::nullopt;
  std::optional<Geometry> geometry = data.geometry(index);
  if (!geometry) return std::nullopt;

  const bool user_space =
      Document::attribute_value(filter, "filterUnits") == std::string_view("userSpaceOnUse");
  Box region;
  if (user_space) {
    // Percentages are of the viewport the element stands in.
    const double w = info.viewport.first, h = info.viewport.second;
    const double x = length(Document::attribute_value(filter, "x"), w).value_or(-0.1 * w);
    const double y = length(Document::attribute_value(filter, "y"), h).value_or(-0.1 * h);
    const double fw = length(Document::attribute_value(filter, "width"), w).value_or(1.2 * w);
    const double fh = length(Document::attribute_value(filter, "height"), h).value_or(1.2 * h);
    region = Box{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + fw),
                 static_cast<float>(y + fh)};
  } else {
    // The object's box in its own user space, taken back from drawing coordinates.
    std::optional<Transform> back = info.abs_transform.inverse();
    if (!back) return std::nullopt;
    const Box object = map_box(*back, geometry->logical);
    if (object.width() <= 0 || object.height() <= 0) return std::nullopt;
    // In bounding-box units a plain number is already a fraction; a percentage is of 1.
    const double x = length(Document::attribute_value(filter, "x"), 1).value_or(-0.1);
    const double y = length(Document::attribute_value(filter, "y"), 1).value_or(-0.1);
    const double fw = length(Document::attribute_value(filter, "width"), 1).value_or(1.2);
    const double fh = length(Document::attribute_value(filter, "height"), 1).value_or(1.2);
    region = Box{static_cast<float>(object.left + x * object.width()),
                 static_cast<float>(object.top + y * object.height()),
                 static_cast<float>(object.left + (x + fw) * object.width()),
                 static_cast<float>(object.top + (y + fh) * object.height())};
  }
  if (!(region.width() > 0) || !(region.height() > 0)) return std::nullopt;
  return map_box(info.abs_transform, region);
}

}  // namespace

std::optional<Box> TreeData::layer_box(std::size_t element) {
  if (auto cached = layer_cache.find(element); cached != layer_cache.end()) {
    return cached->second;
  }
  std::optional<Box> out;
  const std::optional<Geometry> own = geometry(element);
  if (own) {
    const std::vector<Element>& elements = document.elements();
    NodeKind kind;
    if (role_of(elements[element], &kind) != Role::Container) {
      include(out, mend_ink(*own, info[element].abs_transform, elements[element]));
    } else {
      // The union of the shapes inside, each measured on its own.
      bool unmeasured = false;
      const std::size_t depth = elements[element].depth;
      std::size_t i = element + 1;
      while (i < elements.size() && elements[i].depth > depth) {
        const Role role = role_of(elements[i], &kind);
        const bool drawn = role != Role::Other;
        if (drawn && !info[i].kept) unmeasured = true;
        if (drawn && info[i].kept && role == Role::Leaf) {
          if (std::optional<Geometry> g = geometry(i))
            include(out, mend_ink(*g, info[i].abs_transform, elements[i]));
        }
        if (drawn && info[i].kept) {
          if (std::optional<Box> region = filter_region(*this, i)) include(out, *region);
        }
        if (role == Role::Container && drawn) {
          ++i;
          continue;
        }
        // A leaf's or a non-drawn element's subtree holds no further nodes.
        const std::size_t own_depth = elements[i].depth;
        ++i;
        while (i < elements.size() && elements[i].depth > own_depth) ++i;
      }
      if (unmeasured || !out) include(out, own->ink);
    }
    if (std::optional<Box> region = filter_region(*this, element)) include(out, *region);
  }
  layer_cache.emplace(element, out);
  return out;
}

RenderNode TreeData::render_node(std::size_t element) {
  RenderNode node;
  node.kind = info[element].kind;
  node.transform = info[element].transform;
  node.abs_transform = info[element].abs_transform;
  node.layer_bounding_box = layer_box(element);
  if (std::optional<Geometry> g = geometry(element)) node.bounding_box = g->logical;
  return node;
}

}  // namespace pendravel::svg::detail
