#pragma once

// The parsed state behind a RenderTree, shared by the rasteriser's own files only:
// raster_geometry.cc reads the element tree (which elements are nodes, their transforms),
// raster_text.cc rewrites the text for librsvg (every node addressable), raster_boxes.cc
// measures nodes with librsvg and mends its boxes, and raster.cc draws.

#include <librsvg/rsvg.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/xml/xml_document.h"
#include "svg/affine.h"
#include "svg/raster.h"

namespace pendravel::svg::detail {

struct HandleDeleter {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
using HandlePtr = std::unique_ptr<RsvgHandle, HandleDeleter>;

// What the element tree says of one element.
struct ElementInfo {
  bool kept = false;                // a node of the drawing (see RenderTree::node)
  NodeKind kind = NodeKind::Group;  // meaningful when kept
  Transform transform;              // own transform
  Transform abs_transform;          // from drawing coordinates, own included
  Transform content_transform;      // what its children's transforms start from
  // The viewport its content's percentages refer to, in its user units: the root's or a
  // nested <svg>'s viewBox size, or its size without one; the parent's for other elements.
  std::pair<float, float> viewport{100, 100};
  std::string query_id;               // librsvg's "#id" for it; empty when it has none
  std::optional<std::string> filter;  // the id of the filter it references
  // Where render_element writes the declarations that leave this container, as an ancestor
  // of the group drawn, only its transform: the offset in marked_text of the end of its style
  // attribute's value, or of the end of its name when it has none (style_attribute false).
  // Meaningful for kept containers written in the document itself.
  std::size_t style_at = 0;
  bool style_attribute = false;
};

// Boxes as librsvg measures them, in drawing coordinates.
struct Geometry {
  Box ink;
  Box logical;
};

struct TreeData {
  explicit TreeData(platform::xml::Document parsed) : document(std::move(parsed)) {}

  std::string marked_text;  // the text librsvg parses (see raster.h)
  std::string stylesheet;   // the user stylesheet every handle of this tree gets
  bool fonts = false;
  float width = 100;
  float height = 100;
  platform::xml::Document document;
  std::vector<ElementInfo> info;                          // per element index
  std::unordered_map<std::string, std::size_t> nodes;     // id → first kept element
  std::unordered_map<std::string, std::size_t> first_id;  // id → first element at all

  std::mutex mutex;  // guards handle and the caches
  HandlePtr handle;
  std::unordered_map<std::size_t, std::optional<Geometry>> geometry_cache;
  std::unordered_map<std::size_t, std::optional<Box>> layer_cache;

  // librsvg's boxes of one element, or nothing when it draws nothing. Lock held.
  std::optional<Geometry> geometry(std::size_t element);
  // The layer box of one kept element, as raster.h describes it. Lock held.
  std::optional<Box> layer_box(std::size_t element);
  RenderNode render_node(std::size_t element);
};

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

// How librsvg treats an element: a container whose children it draws, a drawn element whose
// children are no nodes, or neither (definitions, gradients, clip paths, metadata, unknown
// elements). *kind receives the node kind of the first two.
enum class Role { Container, Leaf, Other };
Role role_of(const platform::xml::Element& element, NodeKind* kind);

// A length: a number with an optional unit (px, in, cm, mm, pt, pc at 96 dpi; em and ex at the
// default font size 12) or a percentage of `reference`. Nothing when absent or unreadable.
std::optional<double> length(std::optional<std::string_view> text, double reference);

// The id of the filter that the element's `filter` property names as url(#id) alone.
std::optional<std::string> filter_reference(const platform::xml::Element& element);

// Fills info, nodes, first_id and marked_text from the document of text (raster_text.cc).
void mark_elements(TreeData& data, std::string_view text);
// Fills the transforms of info; needs width and height (raster_geometry.cc).
void compute_transforms(TreeData& data);

// A new handle of the tree's marked text with its stylesheet followed by extra_css.
Result<HandlePtr> open_handle(std::string_view text, std::string_view css);

}  // namespace pendravel::svg::detail
