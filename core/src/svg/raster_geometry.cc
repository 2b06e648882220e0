// Reading the geometry of the element tree behind a RenderTree: which elements librsvg draws,
// and the transforms, viewports and lengths that place them (see raster.h).

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "svg/css_syntax.h"
#include "svg/raster_tree.h"

namespace pendravel::svg::detail {
namespace {

using platform::xml::Document;
using platform::xml::Element;

// The value of a property from the element's style attribute (its last declaration, without
// !important), else its presentation attribute. Enough for `filter` and `transform`; a face's
// <style> sheets are not read.
std::optional<std::string> property(const Element& element, std::string_view name) {
  if (auto style = Document::attribute_value(element, "style")) {
    std::optional<std::string> found;
    for (const CssDeclaration& declaration : css_declarations(*style)) {
      if (declaration.name == name) found = std::string(without_important(declaration.value));
    }
    if (found) return found;
  }
  if (auto value = Document::attribute_value(element, name)) return std::string(*value);
  return std::nullopt;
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

}  // namespace

std::optional<double> length(std::optional<std::string_view> text, double reference) {
  if (!text) return std::nullopt;
  const std::string_view value = trim_css_white_space(*text);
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

namespace {

// viewBox: four numbers separated by white space and/or commas, width and height positive.
std::optional<Box> view_box(const Element& element) {
  auto text = Document::attribute_value(element, "viewBox");
  if (!text) return std::nullopt;
  double values[4];
  std::string_view rest = *text;
  for (double& v : values) {
    while (!rest.empty() && (is_css_white_space(rest.front()) || rest.front() == ','))
      rest.remove_prefix(1);
    std::size_t used = 0;
    std::optional<double> number = leading_number(rest, &used);
    if (!number) return std::nullopt;
    v = *number;
    rest.remove_prefix(used);
  }
  if (!trim_css_white_space(rest).empty() || values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return Box{static_cast<float>(values[0]), static_cast<float>(values[1]),
             static_cast<float>(values[0] + values[2]), static_cast<float>(values[1] + values[3])};
}

// The viewBox mapping into a viewport of width × height (SVG 1.1 §7.8 preserveAspectRatio:
// [defer] <align> [meet | slice]; an unreadable value counts as "xMidYMid meet").
Transform view_box_transform(const Element& element, const Box& box, double width, double height) {
  double ax = 0.5, ay = 0.5;
  bool none = false, slice = false;
  if (auto text = Document::attribute_value(element, "preserveAspectRatio")) {
    std::string_view rest = trim_css_white_space(*text);
    if (rest.starts_with("defer")) rest = trim_css_white_space(rest.substr(5));
    const std::size_t gap = static_cast<std::size_t>(
        std::find_if(rest.begin(), rest.end(), is_css_white_space) - rest.begin());
    const std::string_view align = rest.substr(0, gap);
    const std::string_view mode = trim_css_white_space(rest.substr(align.size()));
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

}  // namespace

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

std::optional<std::string> filter_reference(const Element& element) {
  std::optional<std::string> value = property(element, "filter");
  if (!value) return std::nullopt;
  std::optional<std::string> id = local_url_reference(*value, UrlFollowedBy::Nothing);
  if (!id || id->empty()) return std::nullopt;
  return id;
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

}  // namespace pendravel::svg::detail
