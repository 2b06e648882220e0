/*
 * Turns the marker references of parsed clock elements into points of the drawn picture, and puts
 * the elements in drawing order. resolve_positions builds a render tree only when some element
 * needs a point. It wraps that tree in a MarkerTree whose bounding_box lookup measures each id
 * once, and hands it to resolve_with_tree, which also reads the root's viewBox to map centres
 * given directly. order_elements and element_text_position scan the XML document in document order
 * and skip everything inside `metadata` elements through metadata_mask. Frame ids are split by
 * frame_prefix_of wherever they are matched.
 */
#include "metadata/markers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "metadata/parser.h"
#include "svg/raster.h"

namespace pendravel::metadata {
namespace {

namespace xml = platform::xml;

// Marks a key whose node has not been found yet; being the largest position, it also sorts such
// elements after every found one.
constexpr TextPosition kNoPosition = std::numeric_limits<TextPosition>::max();

// A node's bounding box in picture coordinates.
struct Box {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

// What the marker step needs of a render tree: its size and the boxes of its nodes by id.
struct MarkerTree {
  float width = 0;
  float height = 0;
  // Gives nothing when no node has the id or the node has no box.
  std::function<std::optional<Box>(const std::string& id)> bounding_box;
};

// The view-box mapping, SVG 1.1 section 7.7 with the default xMidYMid meet: one uniform scale
// and the offset that centres the view box in the picture.
struct ViewBoxMapping {
  float scale = 1;
  float tx = 0;
  float ty = 0;

  Point map(Point p) const { return {scale * p.x + tx, scale * p.y + ty}; }
};

// Example: a 200 by 100 picture with viewBox 0 0 100 100 gives sx 2 and sy 1, so scale 1, tx (200
// - 100) * 0.5 = 50 and ty 0; the point (50, 50) maps to (100, 50).
ViewBoxMapping view_box_mapping(float width, float height, const std::array<float, 4>& box) {
  const float sx = width / box[2];
  const float sy = height / box[3];
  float scale = 0;
  // A NaN ratio (such as 0/0) leaves the other ratio to decide; std::min alone returns its first
  // argument whenever a NaN is involved, so its result would depend on the argument order.
  if (std::isnan(sx)) {
    scale = sy;
  } else if (std::isnan(sy)) {
    scale = sx;
  } else {
    scale = std::min(sx, sy);
  }
  // The scaled view box is centred in the picture, then shifted so the view box's own origin lands
  // at that centred corner.
  return {scale, (width - box[2] * scale) * 0.5f - box[0] * scale,
          (height - box[3] * scale) * 0.5f - box[1] * scale};
}

Point centre_of(const Box& box) {
  return {box.left + (box.right - box.left) * 0.5f, box.top + (box.bottom - box.top) * 0.5f};
}

// A Rotate with a center needs the view-box mapping and one with a pivot needs a marker box; a
// Sprite needs a point only with glyphs. Every Transform holds one of the two alternatives, so
// as_sprite is non-null whenever as_rotate is null.
bool needs_point(const ClockElement& element) {
  if (const Transform::Rotate* rotate = element.transform.as_rotate()) {
    return rotate->center || rotate->pivot;
  }
  return element.transform.as_sprite()->glyphs.has_value();
}

// Steps 3 to 7 of resolving positions, on a built tree.
Result<void> resolve_with_tree(std::string_view text, const MarkerTree& tree,
                               std::vector<ClockElement>& elements) {
  // The text is parsed again as XML only to read the root's viewBox; without one the mapping stays
  // the identity (scale 1, no offset).
  auto document = xml::Document::parse(text);
  if (!document) return fail("Failed to parse SVG: " + document.error());
  ViewBoxMapping mapping;
  if (const auto view_box = xml::Document::attribute_value(document->root(), "viewBox")) {
    const std::array<float, 4> box = PENDRAVEL_TRY(parse_view_box(*view_box));
    mapping = view_box_mapping(tree.width, tree.height, box);
  }
  // Elements are changed in place, and the first error returns at once with the earlier elements
  // already resolved.
  for (ClockElement& element : elements) {
    if (Transform::Rotate* rotate = element.transform.as_rotate()) {
      // The parser accepts a Rotate with both attributes, so this check is where that pair is
      // refused.
      if (rotate->pivot && rotate->center) {
        return fail(fmt::format(
            "Element '{}' has both pivot and center-x/center-y, use one of them", element.id));
      }
      // A given centre is in user units and is mapped. A pivot's box is already in picture
      // coordinates, so its centre is used as it is.
      if (rotate->center) {
        rotate->center = mapping.map(*rotate->center);
      } else if (rotate->pivot) {
        const std::optional<Box> box = tree.bounding_box(*rotate->pivot);
        if (!box) {
          return fail(fmt::format("Pivot marker '{}' of element '{}' not found", *rotate->pivot,
                                  element.id));
        }
        rotate->center = centre_of(*box);
      }
    } else if (Transform::Sprite* sprite = element.transform.as_sprite(); sprite->glyphs) {
      const std::optional<Box> box = tree.bounding_box(sprite->glyphs->marker);
      if (!box) {
        return fail(fmt::format("Marker '{}' of element '{}' not found", sprite->glyphs->marker,
                                element.id));
      }
      sprite->glyphs->position = centre_of(*box);
    }
  }
  return {};
}

// For every element of the document, whether it is a `metadata` element or lies inside one.
// Parents come before their children in document order, so one forward pass decides it.
std::vector<bool> metadata_mask(const xml::Document& document) {
  const auto& elements = document.elements();
  std::vector<bool> inside(elements.size(), false);
  for (xml::ElementIndex i = 0; i < elements.size(); ++i) {
    // A root has no parent, so it counts only when it is itself a `metadata` element.
    inside[i] =
        elements[i].local_name == "metadata" || (elements[i].parent && inside[*elements[i].parent]);
  }
  return inside;
}

bool id_matches(std::string_view id, std::string_view name, IdMatch match) {
  if (match == IdMatch::Exact) return id == name;
  // In Prefix mode the id's frame prefix must equal name: for name "digit", "digit_0" matches but
  // "digit" and "digit_x" do not.
  const auto prefix = frame_prefix_of(id);
  return prefix && *prefix == name;
}

}  // namespace

// The split is unique: the digits are everything after the last '_'.
std::optional<std::string_view> frame_prefix_of(std::string_view id) {
  // Example: "a_1_2" has its last '_' at index 3 and "2" is all digits, so the prefix is "a_1".
  // "digit_" ends at the underscore and gives nothing.
  const std::size_t underscore = id.rfind('_');
  if (underscore == std::string_view::npos || underscore + 1 == id.size()) return std::nullopt;
  for (std::size_t i = underscore + 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return std::nullopt;
  }
  return id.substr(0, underscore);
}

std::string frame_id(std::string_view prefix, std::uint32_t number) {
  // The number is written in decimal without padding, so frame 7 is "digit_7", while
  // frame_prefix_of also accepts "digit_07".
  return fmt::format("{}_{}", prefix, number);
}

Result<std::array<float, 4>> parse_view_box(std::string_view text) {
  std::array<float, 4> numbers{};
  std::size_t count = 0;
  bool valid = true;
  std::size_t start = 0;
  std::size_t pos = 0;
  // Closes the piece from start to end. Empty pieces from repeated separators (", " or two spaces)
  // are skipped; a fifth number or an unreadable piece makes the whole value invalid.
  auto take = [&](std::size_t end) {
    if (end <= start || !valid) return;
    if (count == numbers.size()) {
      valid = false;
      return;
    }
    const auto number = parse_f32(text.substr(start, end - start));
    if (!number) {
      valid = false;
      return;
    }
    numbers[count++] = *number;
  };
  while (pos < text.size() && valid) {
    std::size_t length = 1;
    // Decoding steps over a multibyte character at once, so non-ASCII white space separates too.
    const char32_t c = decode_utf8(text, pos, length);
    if (c == U',' || is_white_space(c)) {
      take(pos);
      start = pos + length;
    }
    pos += length;
  }
  // Closes the piece after the last separator.
  take(text.size());
  // Example: "0 0 100 100" and "0,0,100,100" give four numbers; "0 0 100" and "0 0 100 100 5"
  // fail.
  if (!valid || count != numbers.size()) {
    return fail(fmt::format("viewBox must be four numbers, got '{}'", text));
  }
  return numbers;
}

std::optional<TextPosition> element_text_position(const xml::Document& document,
                                                  std::string_view name, IdMatch match) {
  const auto& elements = document.elements();
  const std::vector<bool> inside = metadata_mask(document);
  for (xml::ElementIndex i = 0; i < elements.size(); ++i) {
    // Ids inside metadata elements are skipped, so an entry of the metadata never stands for a
    // drawn node.
    if (inside[i]) continue;
    const auto id = xml::Document::attribute_value(elements[i], "id");
    // The first match in document order wins.
    if (id && id_matches(*id, name, match)) return elements[i].start_tag.begin;
  }
  return std::nullopt;
}

void order_elements(std::vector<ClockElement>& elements, const xml::Document& document) {
  if (elements.size() < 2) return;
  // The names each element is looked up by, so that one pass over the document finds them all
  // however many elements and nodes there are.
  struct Key {
    std::string_view name;
    IdMatch match;
  };
  // keys[i] belongs to elements[i]. Its views, like the map keys, point into the elements'
  // strings, so every lookup finishes before any element is moved.
  std::vector<Key> keys;
  keys.reserve(elements.size());
  std::map<std::string_view, TextPosition, std::less<>> exact;
  std::map<std::string_view, TextPosition, std::less<>> prefix;
  for (const ClockElement& element : elements) {
    Key key{element.id, IdMatch::Exact};
    if (const Transform::Sprite* sprite = element.transform.as_sprite()) {
      // A Rotate is placed by its own group, a glyph Sprite by its marker, and a plain Sprite by
      // the first node in document order whose frame prefix is its frames.
      key = sprite->glyphs ? Key{sprite->glyphs->marker, IdMatch::Exact}
                           : Key{sprite->frames, IdMatch::Prefix};
    }
    (key.match == IdMatch::Exact ? exact : prefix).emplace(key.name, kNoPosition);
    keys.push_back(key);
  }
  const auto& nodes = document.elements();
  const std::vector<bool> inside = metadata_mask(document);
  for (xml::ElementIndex i = 0; i < nodes.size(); ++i) {
    if (inside[i]) continue;
    const auto id = xml::Document::attribute_value(nodes[i], "id");
    if (!id) continue;
    const TextPosition position = nodes[i].start_tag.begin;
    // Only the first node in document order fills an entry, and one id can fill both an exact
    // entry and a prefix entry.
    if (auto it = exact.find(*id); it != exact.end() && it->second == kNoPosition) {
      it->second = position;
    }
    if (const auto name = frame_prefix_of(*id)) {
      if (auto it = prefix.find(*name); it != prefix.end() && it->second == kNoPosition) {
        it->second = position;
      }
    }
  }
  std::vector<std::pair<TextPosition, std::size_t>> order;
  order.reserve(elements.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& map = keys[i].match == IdMatch::Exact ? exact : prefix;
    // find always succeeds, because every key was put into its map above.
    order.emplace_back(map.find(keys[i].name)->second, i);
  }
  // Pairs compare by position and then by index, so elements with the same position, or with none,
  // keep their original order, which makes the sort stable.
  std::sort(order.begin(), order.end());
  std::vector<ClockElement> sorted;
  sorted.reserve(elements.size());
  for (const auto& [position, index] : order) sorted.push_back(std::move(elements[index]));
  elements = std::move(sorted);
}

Result<void> resolve_positions(std::string_view text, std::vector<ClockElement>& elements) {
  // Without any element needing a point, the render tree is never built and every element stays as
  // parsed.
  if (std::none_of(elements.begin(), elements.end(), needs_point)) return {};
  auto render_tree = svg::parse_svg(text, svg::SystemFonts::Never);
  if (!render_tree) return fail("Failed to parse SVG for markers: " + render_tree.error());
  MarkerTree tree;
  tree.width = render_tree->width();
  tree.height = render_tree->height();
  // Measuring a node asks the rasteriser to walk the drawing, so each marker is measured once
  // however many elements name it.
  std::map<std::string, std::optional<Box>, std::less<>> measured;
  // The lambda holds measured and render_tree by reference, so tree is only used within this call.
  // A missing node is stored as nothing too, so a repeated miss is not measured again.
  tree.bounding_box = [&](const std::string& id) -> std::optional<Box> {
    if (auto it = measured.find(id); it != measured.end()) return it->second;
    std::optional<Box> result;
    const std::optional<svg::RenderNode> node = render_tree->node(id);
    if (node && node->bounding_box) {
      const svg::Box& box = *node->bounding_box;
      result = Box{box.left, box.top, box.right, box.bottom};
    }
    measured.emplace(id, result);
    return result;
  };
  return resolve_with_tree(text, tree, elements);
}

}  // namespace pendravel::metadata
