#pragma once

// Turning SVG text into pixels: a parsed drawing (RenderTree), the whole drawing fitted into a
// pixel size, and one group of it drawn in its place or cropped to itself.
//
// Every function here may run on several threads at once. Each call works on librsvg handles
// of its own; a RenderTree's shared handle is used under its lock only. Pictures and trees
// belong to the caller.
//
// How the tree knows what librsvg does not say: librsvg parses and draws, and measures boxes
// (rsvg_handle_get_geometry_for_layer); the positioned XML reader gives the element tree, from
// which the nodes, their kinds, the `transform` attributes (SVG 1.1 §7.6, and a `transform`
// in the style attribute), the viewBox mappings (§7.8), <use> offsets and filter references
// are read. Before librsvg sees the text, every node is made addressable: a node without an
// id gets id="pendravel-node-N" (N its element index), inserted right after its name, and a
// node whose id is a later duplicate or holds '#' gets that id instead (references reach only
// the first element of an id anyway); and a <switch> child's systemLanguage is decided for the
// language "en" (librsvg would ask the process's locale). Nothing else changes. This serves
// two purposes:
//  - every node can be measured on its own, so a group's layer box is the union of its
//    shapes' boxes, each mended where librsvg is wrong (a shape that encloses no area gets an
//    ink box stretched to its user-space origin; for a <line>, in any direction, and for a
//    shape whose unstroked box has no width or no height, the stroke is then taken as
//    reaching equally far on both sides, as it does for a straight line; a straight <path>
//    keeps the stretched box), together with the filter regions of the filtered elements
//    inside it (librsvg leaves them out; it leaves markers out too, and so does the layer
//    box);
//  - render_element draws the group with rsvg_handle_render_layer, which also applies the
//    ancestors' opacity, clipping, masks and filters; for each call, the style attribute of
//    every ancestor gets `opacity:1!important; clip-path:none!important; ...` appended, and
//    librsvg lets the style attribute's !important declarations win over every style sheet,
//    the face's own !important rules included, so only the ancestors' transforms remain.
// Elements written inside an entity's replacement text cannot be marked: they draw, and one
// with an id of its own (the first element with it, without '#') is found by it and, as an
// ancestor, matched by it in a user stylesheet (which a face's own !important rule on it
// still overrides: librsvg ranks the author's !important above the user's); the others cannot be
// found, keep their opacity, clipping and filters as ancestors, and count only through their
// group's own librsvg box. Styles from <style> sheets are not read for transforms and filter
// references.
//
// librsvg refuses documents nested deeper than 256 elements ("Excessive depth in document"),
// so parse_svg does too, though the XML reader takes any depth.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "svg/affine.h"
#include "svg/pixel_size.h"
#include "svg/pixmap.h"

namespace pendravel::svg {

namespace detail {
struct TreeData;
}

enum class NodeKind { Group, Path, Image, Text };

// What the tree knows of one node. Boxes are in drawing coordinates (the root's viewBox
// mapping applied), absent when the node draws nothing (empty, display:none, zero scale).
struct RenderNode {
  NodeKind kind = NodeKind::Group;
  // The node's own transform: its `transform` attribute (for <use>, followed by its x/y
  // offset; for a nested <svg>, its position and viewBox mapping).
  Transform transform;
  // From drawing coordinates: the root's viewBox mapping, every ancestor's own transform and
  // the node's own, in that order.
  Transform abs_transform;
  // The area its drawing can cover: strokes and filter regions included.
  std::optional<Box> layer_bounding_box;
  // The unstroked outline's box (librsvg's logical box), without filters.
  std::optional<Box> bounding_box;
};

// Whether a parse may use the system's fonts.
enum class SystemFonts {
  // When the text contains "<text" or "<tspan" (loading them first if need be).
  WhenTextNeedsThem,
  // Never: text draws nothing and has no box, and the fonts are not loaded for it.
  Never,
};

// A parsed drawing. Copies share one parse (cheap, and safe to use from several threads).
class RenderTree {
 public:
  // The size of the root <svg> in user units as librsvg resolves it: absolute width and
  // height; a percentage of the viewBox size; without either, the viewBox size or 100.
  float width() const;
  float height() const;

  // The first node in document order with this id that the drawing keeps: svg, g, a, switch
  // and use are groups; path, rect, circle, ellipse, line, polyline and polygon paths; image
  // and text. Nothing for other elements and for anything inside defs, symbol, clipPath,
  // mask, marker, pattern, gradients, filters or metadata, or inside a text or use.
  std::optional<RenderNode> node(std::string_view id) const;

  // The layer box of the whole drawing (every node under the root), or nothing when it draws
  // nothing.
  std::optional<Box> bounding_box() const;

  // Whether the system fonts were given to this parse (its text contains "<text" or
  // "<tspan", and the parse did not refuse them); without them, text elements draw nothing.
  bool has_system_fonts() const;

 private:
  friend Result<RenderTree> parse_svg(std::string_view svg_text, SystemFonts fonts);
  friend struct RenderAccess;
  explicit RenderTree(std::shared_ptr<detail::TreeData> data) : data_(std::move(data)) {}
  std::shared_ptr<detail::TreeData> data_;
};

// Parses svg_text with the parser's defaults (96 dpi, Times New Roman at 12, a 100 × 100
// drawing when the root gives no size). The system font database is loaded (once per
// process, logged at debug level as "Loaded system fonts: {} faces") and used only when the
// text contains "<text" or "<tspan". The error is the parser's message, e.g. "XML parse error:
// ... line 1 column 15 ...", or the message of a limit of face_check.h, checked before librsvg
// reads the text.
[[nodiscard]] Result<RenderTree> parse_svg(std::string_view svg_text);

// As parse_svg, with the choice of fonts given: SystemFonts::Never serves callers that
// measure the drawing (marker positions) and must not load the system's fonts.
[[nodiscard]] Result<RenderTree> parse_svg(std::string_view svg_text, SystemFonts fonts);

// The scale at which a tree_width x tree_height drawing fits into width x height, render_svg's
// rule below: s = min(width ÷ tree width, height ÷ tree height) in 32-bit floats, a NaN quotient
// giving way to the other.
float fit_scale(float tree_width, float tree_height, std::uint32_t width, std::uint32_t height);
// The size of the drawing fitted so: each side × s, cut toward zero and saturated to 32 bits.
PixelSize fitted_size(float tree_width, float tree_height, std::uint32_t width,
                      std::uint32_t height);
// A side of the cropped picture of a layer box at a scale (render_element_cropped): the box's
// side × scale in 32-bit floats, rounded up, as a whole number saturated to 32 bits (NaN and
// negatives 0).
std::uint32_t cropped_side(float side, float scale);

// The whole drawing scaled by s = min(width ÷ tree width, height ÷ tree height) (a NaN
// quotient gives way to the other), top-left at (0, 0), in a picture of exactly the fitted
// size (tree size × s, cut toward zero). Errors: the parser's message; "Picture size {w}x{h}
// cannot be made" when the fitted size has a side of 0 or is beyond the Pixmap limits. Cairo
// draws straight into the picture's own memory, which is the only picture-sized allocation.
[[nodiscard]] Result<Pixmap> render_svg(std::string_view svg_text, std::uint32_t width,
                                        std::uint32_t height);

// As render_svg of the tree's text, without parsing it again: for drawings rasterised more
// than once (the loading indicator's frames) or already parsed for their size. The picture is
// the one allocation of the call. Errors: the size error above.
[[nodiscard]] Result<Pixmap> render_svg(const RenderTree& tree, std::uint32_t width,
                                        std::uint32_t height);

// The group with this id alone, drawn in its place: same picture size and scale as
// render_svg, its ancestors contributing their transforms only. Errors: "Element '{id}' not
// found in SVG", "Element '{id}' must be a group <g>", "Element '{id}' has no visible area",
// and render_svg's size error.
[[nodiscard]] Result<Pixmap> render_element(const RenderTree& tree, std::string_view id,
                                            std::uint32_t width, std::uint32_t height);

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct CroppedElement {
  Pixmap pixmap;  // the group at the scale, the layer box's top-left corner at pixel (0, 0)
  Point origin;   // left and top of the layer box, in drawing coordinates
  Box visible;    // the box of the pixels with alpha ≥ 16, in drawing coordinates
};

// The group with this id alone at `scale` pixels per drawing unit, in a picture of its layer
// box (each side rounded up). Errors as render_element; a picture that cannot be made, or one
// with no pixel of alpha 16 or more, is "Element '{id}' has no visible area".
[[nodiscard]] Result<CroppedElement> render_element_cropped(const RenderTree& tree,
                                                            std::string_view id, float scale);

// Groups of one tree drawn one after another, each exactly as render_element_cropped draws it
// (the same pictures and errors), for sets of frames such as the digits of a read-out.
// render_element_cropped parses the marked text anew for every group; here a group whose
// parent is that of the group drawn before it reuses that parse, since what the text changes
// for a group depends on its ancestors alone. So frames side by side in one group cost one
// parse, however many there are. One thread at a time; the tree may be shared.
class CroppedElements {
 public:
  explicit CroppedElements(RenderTree tree);
  ~CroppedElements();
  CroppedElements(CroppedElements&&) noexcept;
  CroppedElements& operator=(CroppedElements&&) noexcept;

  // How many parses drawing the groups of these ids in this order takes: one for each run of
  // consecutive groups with the same parent. Ids of no node count for nothing.
  std::size_t parses(std::span<const std::string> ids) const;
  // The size in bytes of the text that each parse reads.
  std::size_t text_bytes() const;

  // render_element_cropped(tree, id, scale).
  [[nodiscard]] Result<CroppedElement> render(std::string_view id, float scale);

 private:
  struct Parse;
  RenderTree tree_;
  std::unique_ptr<Parse> parse_;
};

// Draws the whole tree onto target under the transform (drawing units to target pixels),
// source-over on what is there already.
void draw_tree(Pixmap& target, const RenderTree& tree, const Transform& transform);

}  // namespace pendravel::svg
