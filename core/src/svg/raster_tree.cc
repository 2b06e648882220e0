// The element tree behind a RenderTree: which elements are nodes, their transforms, the text
// librsvg gets with every node addressable, and layer boxes mended where librsvg's own are
// wrong (see raster.h).

#include "svg/raster_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/unicode.h"

namespace pendravel::svg::detail {
namespace {

using platform::xml::Attribute;
using platform::xml::Document;
using platform::xml::Element;

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

enum class Role { Container, Leaf, Other };

// librsvg draws elements of the SVG namespace, or of none when the file declares none.
Role role_of(const Element& element, NodeKind* kind) {
  if (!element.namespace_uri.empty() && element.namespace_uri != kSvgNamespace) {
    return Role::Other;
  }
  const std::string_view name = element.local_name;
  if (name == "svg" || name == "g" || name == "a" || name == "switch") {
    *kind = NodeKind::Group;
    return Role::Container;
  }
  if (name == "use") {
    *kind = NodeKind::Group;
    return Role::Leaf;
  }
  if (name == "path" || name == "rect" || name == "circle" || name == "ellipse" || name == "line" ||
      name == "polyline" || name == "polygon") {
    *kind = NodeKind::Path;
    return Role::Leaf;
  }
  if (name == "image") {
    *kind = NodeKind::Image;
    return Role::Leaf;
  }
  if (name == "text") {
    *kind = NodeKind::Text;
    return Role::Leaf;
  }
  return Role::Other;  // defs, gradients, clip paths, metadata, unknown elements: not drawn
}

bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_wsp(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_wsp(text.back())) text.remove_suffix(1);
  return text;
}

// The value of a property from the element's style attribute, else its presentation
// attribute. Enough for `filter` and `transform`; a face's <style> sheets are not read.
std::optional<std::string> property(const Element& element, std::string_view name) {
  if (auto style = Document::attribute_value(element, "style")) {
    std::string_view rest = *style;
    std::optional<std::string> found;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      std::string_view declaration = rest.substr(0, semicolon);
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      const std::size_t colon = declaration.find(':');
      if (colon == std::string_view::npos) continue;
      if (trim(declaration.substr(0, colon)) != name) continue;
      std::string_view value = trim(declaration.substr(colon + 1));
      if (value.ends_with("!important")) value = trim(value.substr(0, value.size() - 10));
      found = std::string(value);
    }
    if (found) return found;
  }
  if (auto value = Document::attribute_value(element, name)) return std::string(*value);
  return std::nullopt;
}

// "url(#id)" or url("#id") → id.
std::optional<std::string> url_reference(std::string_view value) {
  value = trim(value);
  if (!value.starts_with("url(") || !value.ends_with(")")) return std::nullopt;
  value = trim(value.substr(4, value.size() - 5));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (!value.starts_with("#") || value.size() < 2) return std::nullopt;
  return std::string(value.substr(1));
}

std::optional<double> leading_number(std::string_view text, std::size_t* used) {
  double value = 0;
  std::size_t begin = 0;
  if (!text.empty() && text[0] == '+') begin = 1;
  auto [end, ec] = std::from_chars(text.data() + begin, text.data() + text.size(), value);
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  *used = static_cast<std::size_t>(end - text.data());
  return value;
}

// A length: a number with an optional unit (px, in, cm, mm, pt, pc at 96 dpi; em and ex at
// the default font size 12) or a percentage of `reference`.
std::optional<double> length(std::optional<std::string_view> text, double reference) {
  if (!text) return std::nullopt;
  const std::string_view value = trim(*text);
  std::size_t used = 0;
  std::optional<double> number = leading_number(value, &used);
  if (!number) return std::nullopt;
  const std::string_view unit = value.substr(used);
  if (unit.empty() || unit == "px") return *number;
  if (unit == "%") return *number / 100.0 * reference;
  if (unit == "in") return *number * 96.0;
  if (unit == "cm") return *number * 96.0 / 2.54;
  if (unit == "mm") return *number * 96.0 / 25.4;
  if (unit == "pt") return *number * 96.0 / 72.0;
  if (unit == "pc") return *number * 16.0;
  if (unit == "em") return *number * 12.0;
  if (unit == "ex") return *number * 6.0;
  return std::nullopt;
}

// viewBox: four numbers separated by white space and/or commas, width and height positive.
std::optional<Box> view_box(const Element& element) {
  auto text = Document::attribute_value(element, "viewBox");
  if (!text) return std::nullopt;
  double values[4];
  std::string_view rest = *text;
  for (double& v : values) {
    while (!rest.empty() && (is_wsp(rest.front()) || rest.front() == ',')) rest.remove_prefix(1);
    std::size_t used = 0;
    std::optional<double> number = leading_number(rest, &used);
    if (!number) return std::nullopt;
    v = *number;
    rest.remove_prefix(used);
  }
  if (!trim(rest).empty() || values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return Box{static_cast<float>(values[0]), static_cast<float>(values[1]),
             static_cast<float>(values[0] + values[2]), static_cast<float>(values[1] + values[3])};
}

// The viewBox mapping into a viewport of width × height (SVG 1.1 §7.8 preserveAspectRatio:
// [defer] <align> [meet | slice]; an unreadable value counts as "xMidYMid meet").
Transform view_box_transform(const Element& element, const Box& box, double width, double height) {
  double ax = 0.5, ay = 0.5;
  bool none = false, slice = false;
  if (auto text = Document::attribute_value(element, "preserveAspectRatio")) {
    std::string_view rest = trim(*text);
    if (rest.starts_with("defer")) rest = trim(rest.substr(5));
    const std::string_view align = rest.substr(0, std::min(rest.size(), rest.find(' ')));
    const std::string_view mode = trim(rest.substr(align.size()));
    auto share = [](std::string_view part) {
      return part == "Min" ? 0.0 : part == "Mid" ? 0.5 : part == "Max" ? 1.0 : -1.0;
    };
    const bool readable_mode = mode.empty() || mode == "meet" || mode == "slice";
    if (align == "none" && readable_mode) {
      none = true;
    } else if (align.size() == 8 && align[0] == 'x' && align[4] == 'Y' && readable_mode &&
               share(align.substr(1, 3)) >= 0 && share(align.substr(5, 3)) >= 0) {
      ax = share(align.substr(1, 3));
      ay = share(align.substr(5, 3));
      slice = mode == "slice";
    }
  }
  const double sx = width / box.width();
  const double sy = height / box.height();
  if (none) {
    return Transform::scale(static_cast<float>(sx), static_cast<float>(sy)) *
           Transform::translate(-box.left, -box.top);
  }
  const double s = slice ? std::max(sx, sy) : std::min(sx, sy);
  const double tx = -box.left * s + ax * (width - box.width() * s);
  const double ty = -box.top * s + ay * (height - box.height() * s);
  return Transform{static_cast<float>(s), 0, 0, static_cast<float>(s), static_cast<float>(tx),
                   static_cast<float>(ty)};
}

// A transform property: the attribute's grammar, or a CSS value with px and deg units.
Transform transform_property(const Element& element) {
  std::optional<std::string> value = property(element, "transform");
  if (!value) return Transform{};
  std::string plain;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const std::string_view rest = std::string_view(*value).substr(i);
    const bool after_digit = i > 0 && (std::isdigit(static_cast<unsigned char>((*value)[i - 1])) ||
                                       (*value)[i - 1] == '.');
    if (after_digit && rest.starts_with("px")) {
      ++i;
      continue;
    }
    if (after_digit && rest.starts_with("deg")) {
      i += 2;
      continue;
    }
    plain += (*value)[i];
  }
  return parse_transform_list(plain).value_or(Transform{});
}

// The element's own transform, as the drawing applies it to its content. Percentages are of
// the viewport that the element stands in (SVG 1.1 §7.10); *content receives the size of
// the viewport its content stands in, which only a nested <svg> changes.
Transform own_transform(const Element& element, double viewport_width, double viewport_height,
                        std::pair<float, float>* content) {
  *content = {static_cast<float>(viewport_width), static_cast<float>(viewport_height)};
  Transform own = transform_property(element);
  if (element.local_name == "use") {
    const double x = length(Document::attribute_value(element, "x"), viewport_width).value_or(0);
    const double y = length(Document::attribute_value(element, "y"), viewport_height).value_or(0);
    own = own * Transform::translate(static_cast<float>(x), static_cast<float>(y));
  } else if (element.local_name == "svg" && element.parent) {
    const double x = length(Document::attribute_value(element, "x"), viewport_width).value_or(0);
    const double y = length(Document::attribute_value(element, "y"), viewport_height).value_or(0);
    const double w = length(Document::attribute_value(element, "width"), viewport_width)
                         .value_or(viewport_width);
    const double h = length(Document::attribute_value(element, "height"), viewport_height)
                         .value_or(viewport_height);
    own = own * Transform::translate(static_cast<float>(x), static_cast<float>(y));
    *content = {static_cast<float>(w), static_cast<float>(h)};
    if (std::optional<Box> box = view_box(element)) {
      own = own * view_box_transform(element, *box, w, h);
      *content = {box->width(), box->height()};
    }
  }
  return own;
}

// Where an inserted attribute goes: the end of the element's qualified name.
std::size_t name_end(std::string_view text, const Element& element) {
  std::size_t i = element.start_tag.begin + 1;
  while (i < element.start_tag.end && !is_wsp(text[i]) && text[i] != '/' && text[i] != '>') ++i;
  return i;
}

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

// A change to the text librsvg parses: erase bytes [at, at + erase) and put insert there.
struct Edit {
  std::size_t at;
  std::size_t erase;
  std::string insert;
};

// Whether the user language "en" passes a systemLanguage list (SVG 1.1 §5.8.5): one of its
// comma-separated tags is "en" or begins with "en-" (tags compare without regard to case).
bool english_passes(std::string_view list) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view tag = trim(list.substr(0, comma));
    if (tag.size() >= 2 && (tag[0] | 0x20) == 'e' && (tag[1] | 0x20) == 'n' &&
        (tag.size() == 2 || tag[2] == '-')) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

// librsvg tests a <switch> child's systemLanguage against the languages of the process's
// environment; the drawing is to be read with the language "en" whatever the machine's
// locale. So the attribute is decided here: one that "en" passes is taken away, one that it
// fails gets a private-use tag that no locale names. (librsvg reads the attribute only on
// the children of a <switch>.)
std::optional<Edit> language_edit(const std::vector<Element>& elements, const Element& element) {
  if (!element.parent || element.from_entity) return std::nullopt;
  const Element& parent = elements[*element.parent];
  if (parent.local_name != "switch" ||
      (!parent.namespace_uri.empty() && parent.namespace_uri != kSvgNamespace)) {
    return std::nullopt;
  }
  const Attribute* language = Document::attribute(element, "systemLanguage");
  if (language == nullptr || !language->specified) return std::nullopt;
  if (english_passes(language->value)) {
    return Edit{language->span.begin, language->span.end - language->span.begin, ""};
  }
  return Edit{language->value_span.begin, language->value_span.end - language->value_span.begin,
              "x-pendravel-none"};
}

void include(std::optional<Box>& into, const Box& box) { into = into ? unite(*into, box) : box; }

}  // namespace

void mark_elements(TreeData& data, std::string_view text) {
  const std::vector<Element>& elements = data.document.elements();
  data.info.assign(elements.size(), ElementInfo{});
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Attribute* id = Document::attribute(elements[i], "id");
    if (id != nullptr && id->specified) data.first_id.emplace(id->value, i);
  }
  std::string prefix = "pendravel-node-";
  while (std::any_of(data.first_id.begin(), data.first_id.end(),
                     [&](const auto& entry) { return entry.first.starts_with(prefix); })) {
    prefix += "x-";
  }

  std::vector<Edit> edits;
  // drawn[i]: the element is drawn when its own name and its ancestors allow it.
  std::vector<char> drawn(elements.size(), 0);
  std::vector<std::size_t> containers;  // kept containers of the document itself
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& element = elements[i];
    ElementInfo& info = data.info[i];
    if (std::optional<Edit> edit = language_edit(elements, element)) edits.push_back(*edit);
    NodeKind kind = NodeKind::Group;
    const Role role = role_of(element, &kind);
    bool parent_open = true;
    if (element.parent) {
      NodeKind parent_kind;
      parent_open = drawn[*element.parent] &&
                    role_of(elements[*element.parent], &parent_kind) == Role::Container;
    }
    drawn[i] = parent_open && role != Role::Other;
    if (!drawn[i]) continue;
    info.kind = kind;
    if (auto filter = property(element, "filter")) info.filter = url_reference(*filter);
    const Attribute* id = Document::attribute(element, "id");
    if (element.from_entity) {
      // It has no bytes of its own to mark, but librsvg reaches it by an id of its own that
      // no earlier element holds and that a reference can name.
      if (id != nullptr && id->specified && data.first_id.at(id->value) == i &&
          id->value.find('#') == std::string::npos) {
        info.kept = true;
        info.query_id = id->value;
        data.nodes.emplace(id->value, i);
      }
      continue;
    }

    info.kept = true;
    const std::size_t at = name_end(text, element);
    std::string insert;
    if (id == nullptr || !id->specified) {
      info.query_id = fmt::format("{}{}", prefix, i);
      insert += fmt::format(" id=\"{}\"", info.query_id);
    } else if (data.first_id.at(id->value) == i && id->value.find('#') == std::string::npos) {
      info.query_id = id->value;
    } else {
      // A later duplicate: every reference to the id reaches the first element, so renaming
      // this one changes nothing but makes it addressable. An id with '#' cannot be named in a
      // reference at all, so it is renamed too.
      info.query_id = fmt::format("{}{}", prefix, i);
      edits.push_back(
          Edit{id->value_span.begin, id->value_span.end - id->value_span.begin, info.query_id});
    }
    if (!insert.empty()) edits.push_back(Edit{at, 0, std::move(insert)});
    if (id != nullptr && id->specified) data.nodes.emplace(id->value, i);
    if (role == Role::Container) {
      const Attribute* style = Document::attribute(element, "style");
      info.style_attribute = style != nullptr && style->specified;
      info.style_at = info.style_attribute ? style->value_span.end : at;
      containers.push_back(i);
    }
  }

  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  data.marked_text.clear();
  data.marked_text.reserve(text.size() + edits.size() * 40);
  std::size_t cursor = 0;
  for (const Edit& edit : edits) {
    data.marked_text.append(text.substr(cursor, edit.at - cursor));
    data.marked_text += edit.insert;
    cursor = edit.at + edit.erase;
  }
  data.marked_text.append(text.substr(cursor));

  // The containers' style offsets, from the text to the marked text: every edit that ends at
  // or before an offset (an insertion right there included) moves it by its change of length.
  // The edits do not overlap, so their ends are sorted too.
  std::vector<std::size_t> ends;
  std::vector<std::ptrdiff_t> shift;  // shift[k]: the change of length of edits 0 to k
  std::ptrdiff_t total = 0;
  for (const Edit& edit : edits) {
    total +=
        static_cast<std::ptrdiff_t>(edit.insert.size()) - static_cast<std::ptrdiff_t>(edit.erase);
    ends.push_back(edit.at + edit.erase);
    shift.push_back(total);
  }
  for (const std::size_t i : containers) {
    ElementInfo& info = data.info[i];
    const auto after = std::upper_bound(ends.begin(), ends.end(), info.style_at);
    if (after != ends.begin()) {
      info.style_at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(info.style_at) +
                                               shift[after - ends.begin() - 1]);
    }
  }
}

void compute_transforms(TreeData& data) {
  const std::vector<Element>& elements = data.document.elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const Element& element = elements[i];
    ElementInfo& info = data.info[i];
    if (!element.parent) {
      // The root: its transform applies after its viewBox mapping into the drawing's size.
      Transform map;
      info.viewport = {data.width, data.height};
      if (std::optional<Box> box = view_box(element)) {
        map = view_box_transform(element, *box, data.width, data.height);
        info.viewport = {box->width(), box->height()};
      }
      info.transform = transform_property(element) * map;
      info.abs_transform = info.transform;
      info.content_transform = info.transform;
      continue;
    }
    const ElementInfo& parent = data.info[*element.parent];
    info.transform =
        own_transform(element, parent.viewport.first, parent.viewport.second, &info.viewport);
    info.abs_transform = parent.content_transform * info.transform;
    info.content_transform = info.abs_transform;
  }
}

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
