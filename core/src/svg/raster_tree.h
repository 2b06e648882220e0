#pragma once

// The parsed state behind a RenderTree, shared by raster.cc and raster_tree.cc only.

#include <librsvg/rsvg.h>

#include <mutex>
#include <optional>
#include <string>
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

// Fills info, nodes, first_id and marked_text from the document of text.
void mark_elements(TreeData& data, std::string_view text);
// Fills the transforms of info; needs width and height.
void compute_transforms(TreeData& data);

// A new handle of the tree's marked text with its stylesheet followed by extra_css.
Result<HandlePtr> open_handle(std::string_view text, std::string_view css);

}  // namespace pendravel::svg::detail
