#include "svg/raster.h"

#include <fmt/format.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include "base/log.h"
#include "svg/css_syntax.h"
#include "svg/face_check.h"
#include "svg/pixmap_cairo.h"
#include "svg/raster_tree.h"

namespace pendravel::svg {

struct RenderAccess {
  static detail::TreeData& data(const RenderTree& tree) { return *tree.data_; }
};

namespace {

using detail::HandlePtr;
using detail::PixmapCanvas;
using detail::TreeData;

constexpr std::string_view kLogTarget = "pendravel_core::svg::raster";

// Without the system fonts the parser has a font database with no fonts: text draws nothing.
constexpr std::string_view kNoFontsCss = "text { display: none !important; }\n";

// The generic families of the font database, as fontconfig preferences: the named family
// wins where it is installed, fontconfig's own choice otherwise.
constexpr const char* kGenericFamilies = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias><family>serif</family><prefer><family>Times New Roman</family></prefer></alias>
  <alias><family>sans-serif</family><prefer><family>Arial</family></prefer></alias>
  <alias><family>cursive</family><prefer><family>Comic Sans MS</family></prefer></alias>
  <alias><family>fantasy</family><prefer><family>Impact</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>Courier New</family></prefer></alias>
</fontconfig>
)";

// The system font database: fontconfig's process-wide configuration, which librsvg's text
// layout (Pango) reads. Loaded at most once; later callers wait for the first.
//
// The generic families' rules come before the system's configuration: fontconfig's <prefer>
// puts its families in front of the generic name, so rules read after the system's would
// only queue behind the system's own choices (DejaVu before Times New Roman for serif).
void load_system_fonts() {
  static std::once_flag once;
  std::call_once(once, [] {
    int faces = 0;
    FcConfig* config = FcConfigCreate();
    const bool built = config != nullptr &&
                       FcConfigParseAndLoadFromMemory(
                           config, reinterpret_cast<const FcChar8*>(kGenericFamilies), FcFalse) &&
                       FcConfigParseAndLoad(config, nullptr, FcFalse) &&
                       FcConfigBuildFonts(config) && FcConfigSetCurrent(config);
    if (config != nullptr) FcConfigDestroy(config);  // the current configuration keeps its own
    if (!built) {
      // Without a readable system configuration, fontconfig's own fallback, with the rules
      // after it.
      FcConfig* current = FcConfigGetCurrent();
      if (current != nullptr) {
        FcConfigParseAndLoadFromMemory(current, reinterpret_cast<const FcChar8*>(kGenericFamilies),
                                       FcFalse);
      }
    }
    if (FcConfig* current = FcConfigGetCurrent()) {
      if (FcFontSet* set = FcConfigGetFonts(current, FcSetSystem)) faces = set->nfont;
    }
    log::target(kLogTarget).debug("Loaded system fonts: {} faces", faces);
  });
}

bool needs_fonts(std::string_view text) {
  return text.find("<text") != std::string_view::npos ||
         text.find("<tspan") != std::string_view::npos;
}

std::string error_text(GError* error) {
  std::string message = error != nullptr && error->message ? error->message : "unknown error";
  g_clear_error(&error);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

double length_in_pixels(const RsvgLength& length, double percent_of) {
  switch (length.unit) {
    case RSVG_UNIT_PERCENT:
      return length.length * percent_of;
    case RSVG_UNIT_PX:
      return length.length;
    case RSVG_UNIT_EM:
      return length.length * 12.0;
    case RSVG_UNIT_EX:
      return length.length * 6.0;
    case RSVG_UNIT_IN:
      return length.length * 96.0;
    case RSVG_UNIT_CM:
      return length.length * 96.0 / 2.54;
    case RSVG_UNIT_MM:
      return length.length * 96.0 / 25.4;
    case RSVG_UNIT_PT:
      return length.length * 96.0 / 72.0;
    case RSVG_UNIT_PC:
      return length.length * 16.0;
  }
  return length.length;
}

// The root's size in user units: absolute lengths as they are, a percentage of the viewBox
// (of 100 without one), a missing length as 100 %.
void drawing_size(RsvgHandle* handle, float* width, float* height) {
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    *width = static_cast<float>(w);
    *height = static_cast<float>(h);
    return;
  }
  gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
  RsvgLength lw{1, RSVG_UNIT_PERCENT}, lh{1, RSVG_UNIT_PERCENT};
  RsvgRectangle box{0, 0, 100, 100};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &lw, &has_height, &lh, &has_view_box,
                                       &box);
  if (!has_view_box) box = RsvgRectangle{0, 0, 100, 100};
  if (!has_width) lw = RsvgLength{1, RSVG_UNIT_PERCENT};
  if (!has_height) lh = RsvgLength{1, RSVG_UNIT_PERCENT};
  *width = static_cast<float>(length_in_pixels(lw, box.width));
  *height = static_cast<float>(length_in_pixels(lh, box.height));
}

// A float pixel count as a whole number: cut toward zero, negative and NaN as 0, above the
// largest 32-bit unsigned number as that number.
std::uint32_t to_pixels(float value) {
  if (!(value > 0)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

struct Fit {
  float scale;
  std::uint32_t width;
  std::uint32_t height;
};

Fit fit(float tree_width, float tree_height, std::uint32_t width, std::uint32_t height) {
  const float s = fit_scale(tree_width, tree_height, width, height);
  return Fit{s, to_pixels(tree_width * s), to_pixels(tree_height * s)};
}

Result<Pixmap> make_pixmap(const Fit& size) {
  std::optional<Pixmap> pixmap = Pixmap::create(size.width, size.height);
  if (!pixmap)
    return fail(fmt::format("Picture size {}x{} cannot be made", size.width, size.height));
  return std::move(*pixmap);
}

std::string not_found(std::string_view id) {
  return fmt::format("Element '{}' not found in SVG", id);
}
std::string not_a_group(std::string_view id) {
  return fmt::format("Element '{}' must be a group <g>", id);
}
std::string no_visible_area(std::string_view id) {
  return fmt::format("Element '{}' has no visible area", id);
}

// Finds the group and its layer box (render_element's checks, in their order up to the size).
Result<std::size_t> find_group(TreeData& data, std::string_view id) {
  auto found = data.nodes.find(std::string(id));
  if (found == data.nodes.end()) return fail(not_found(id));
  if (data.info[found->second].kind != NodeKind::Group) return fail(not_a_group(id));
  return found->second;
}

std::optional<Box> locked_layer_box(TreeData& data, std::size_t element) {
  std::lock_guard lock(data.mutex);
  return data.layer_box(element);
}

// What leaves an ancestor of the group drawn only its transform.
constexpr std::string_view kAncestorDeclarations =
    "opacity:1!important;clip-path:none!important;mask:none!important;"
    "filter:none!important;overflow:visible!important";

// The marked text with the declarations above in the style attribute of each of the group's
// ancestors. Declarations of the style attribute come after every style sheet's, and the
// last !important one wins in librsvg, so they hold even against a face's own !important
// rules. An ancestor written inside an entity has no bytes to change: the stylesheet of
// ancestor_css reaches it by its id where it has a usable one.
std::string layer_text(const TreeData& data, std::size_t element) {
  struct Insert {
    std::size_t at;
    std::string text;
  };
  std::vector<Insert> inserts;
  for (auto parent = data.document.element(element).parent; parent;
       parent = data.document.element(*parent).parent) {
    if (data.document.element(*parent).from_entity) continue;
    const detail::ElementInfo& info = data.info[*parent];
    inserts.push_back(Insert{
        info.style_at, info.style_attribute ? fmt::format(";{}", kAncestorDeclarations)
                                            : fmt::format(" style=\"{}\"", kAncestorDeclarations)});
  }
  std::sort(inserts.begin(), inserts.end(),
            [](const Insert& a, const Insert& b) { return a.at < b.at; });
  std::string out;
  out.reserve(data.marked_text.size() + inserts.size() * (kAncestorDeclarations.size() + 10));
  std::size_t cursor = 0;
  for (const Insert& insert : inserts) {
    out.append(data.marked_text, cursor, insert.at - cursor);
    out += insert.text;
    cursor = insert.at;
  }
  out.append(data.marked_text, cursor);
  return out;
}

// The tree's stylesheet, with a rule for the group's ancestors written inside an entity that
// have an id of their own.
std::string ancestor_css(const TreeData& data, std::size_t element) {
  std::string selectors;
  for (auto parent = data.document.element(element).parent; parent;
       parent = data.document.element(*parent).parent) {
    if (!data.document.element(*parent).from_entity) continue;
    if (data.info[*parent].query_id.empty()) continue;
    if (!selectors.empty()) selectors += ",\n";
    selectors += fmt::format("[id={}]", css_string_token(data.info[*parent].query_id));
  }
  if (selectors.empty()) return data.stylesheet;
  return fmt::format("{}{} {{ {} }}\n", data.stylesheet, selectors, kAncestorDeclarations);
}

// A handle of the text that draws the element as render_element does: its ancestors' style
// attributes changed by layer_text, the stylesheet by ancestor_css. Both depend on the
// ancestors alone, so one handle serves every child of the same parent.
Result<HandlePtr> open_layer_handle(const TreeData& data, std::size_t element) {
  return detail::open_handle(layer_text(data, element), ancestor_css(data, element));
}

// Draws one element of the tree with a handle from open_layer_handle (of it or of a sibling)
// under the context's transform. False when librsvg declines.
bool draw_layer_with(RsvgHandle* handle, const TreeData& data, std::size_t element, cairo_t* cr) {
  const std::string id = "#" + data.info[element].query_id;
  RsvgRectangle viewport{0, 0, data.width, data.height};
  GError* error = nullptr;
  if (!rsvg_handle_render_layer(handle, cr, id.c_str(), &viewport, &error)) {
    g_clear_error(&error);
    return false;
  }
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

// Draws one element of the tree on a fresh handle under the context's transform. False when
// librsvg declines.
bool draw_layer(const TreeData& data, std::size_t element, cairo_t* cr) {
  Result<HandlePtr> handle = open_layer_handle(data, element);
  if (!handle) return false;
  return draw_layer_with(handle->get(), data, element, cr);
}

// A canvas over a new, transparent pixmap.
std::optional<PixmapCanvas> blank_canvas(Pixmap& pixmap) {
  return PixmapCanvas::over(pixmap, PixmapCanvas::Contents::Transparent);
}

// Draws the whole tree under the context's transform with the tree's own handle. The tree's
// lock is held (its handle is shared).
void draw_document(TreeData& data, cairo_t* cr) {
  RsvgRectangle viewport{0, 0, data.width, data.height};
  GError* error = nullptr;
  std::lock_guard lock(data.mutex);
  if (!rsvg_handle_render_document(data.handle.get(), cr, &viewport, &error)) {
    g_clear_error(&error);
  }
}

}  // namespace

namespace detail {

Result<HandlePtr> open_handle(std::string_view text, std::string_view css) {
  GError* error = nullptr;
  HandlePtr handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), text.size(), &error));
  if (!handle) return fail(error_text(error));
  rsvg_handle_set_dpi(handle.get(), 96.0);
  if (!css.empty() &&
      !rsvg_handle_set_stylesheet(handle.get(), reinterpret_cast<const guint8*>(css.data()),
                                  css.size(), &error)) {
    return fail(error_text(error));
  }
  return handle;
}

}  // namespace detail

float RenderTree::width() const { return data_->width; }
float RenderTree::height() const { return data_->height; }
bool RenderTree::has_system_fonts() const { return data_->fonts; }

std::optional<RenderNode> RenderTree::node(std::string_view id) const {
  auto found = data_->nodes.find(std::string(id));
  if (found == data_->nodes.end()) return std::nullopt;
  std::lock_guard lock(data_->mutex);
  return data_->render_node(found->second);
}

std::optional<Box> RenderTree::bounding_box() const {
  if (!data_->info.front().kept) return std::nullopt;
  return locked_layer_box(*data_, 0);
}

Result<RenderTree> parse_svg(std::string_view svg_text) {
  return parse_svg(svg_text, SystemFonts::WhenTextNeedsThem);
}

Result<RenderTree> parse_svg(std::string_view svg_text, SystemFonts choice) {
  const bool fonts = choice == SystemFonts::WhenTextNeedsThem && needs_fonts(svg_text);
  if (fonts) load_system_fonts();

  // The positioned reader reads the text first: it refuses entity bombs before librsvg
  // sees them, and gives the element tree, on which the face's limits are checked.
  auto document = platform::xml::Document::parse(svg_text);
  if (!document) return fail(std::move(document).error());
  // What would overflow librsvg's recursion, abort its text layout, decode an image bomb or
  // keep it busy for minutes is refused before it reads anything.
  PENDRAVEL_TRY_VOID(check_face(*document, svg_text));

  auto data = std::make_shared<TreeData>(std::move(*document));
  data->fonts = fonts;
  data->stylesheet = fonts ? "" : std::string(kNoFontsCss);
  detail::mark_elements(*data, svg_text);

  Result<HandlePtr> handle = detail::open_handle(data->marked_text, data->stylesheet);
  if (!handle) {
    // Report librsvg's own words about the text as written.
    Result<HandlePtr> plain = detail::open_handle(svg_text, data->stylesheet);
    return fail(plain ? handle.error() : plain.error());
  }
  data->handle = std::move(*handle);
  drawing_size(data->handle.get(), &data->width, &data->height);
  detail::compute_transforms(*data);
  return RenderTree(std::move(data));
}

Result<Pixmap> render_svg(std::string_view svg_text, std::uint32_t width, std::uint32_t height) {
  const RenderTree tree = PENDRAVEL_TRY(parse_svg(svg_text));
  return render_svg(tree, width, height);
}

Result<Pixmap> render_svg(const RenderTree& tree, std::uint32_t width, std::uint32_t height) {
  TreeData& data = RenderAccess::data(tree);
  const Fit size = fit(data.width, data.height, width, height);
  Pixmap pixmap = PENDRAVEL_TRY(make_pixmap(size));
  std::optional<PixmapCanvas> canvas = blank_canvas(pixmap);
  if (!canvas) {
    return fail(fmt::format("Picture size {}x{} cannot be made", size.width, size.height));
  }
  cairo_scale(canvas->context(), size.scale, size.scale);
  draw_document(data, canvas->context());
  canvas->finish();
  return pixmap;
}

Result<Pixmap> render_element(const RenderTree& tree, std::string_view id, std::uint32_t width,
                              std::uint32_t height) {
  TreeData& data = RenderAccess::data(tree);
  const std::size_t element = PENDRAVEL_TRY(find_group(data, id));
  const Fit size = fit(data.width, data.height, width, height);
  Pixmap pixmap = PENDRAVEL_TRY(make_pixmap(size));
  if (!locked_layer_box(data, element)) return fail(no_visible_area(id));

  std::optional<PixmapCanvas> canvas = blank_canvas(pixmap);
  if (!canvas) return fail(no_visible_area(id));
  cairo_scale(canvas->context(), size.scale, size.scale);
  if (!draw_layer(data, element, canvas->context())) return fail(no_visible_area(id));
  canvas->finish();
  return pixmap;
}

namespace {

// render_element_cropped of an element found by find_group, drawn by draw (a draw_layer).
Result<CroppedElement> crop_element(TreeData& data, std::string_view id, std::size_t element,
                                    float scale, const std::function<bool(cairo_t*)>& draw) {
  const std::optional<Box> box = locked_layer_box(data, element);
  if (!box) return fail(no_visible_area(id));

  const std::uint32_t width = cropped_side(box->width(), scale);
  const std::uint32_t height = cropped_side(box->height(), scale);
  std::optional<Pixmap> pixmap = Pixmap::create(width, height);
  if (!pixmap) return fail(no_visible_area(id));

  {
    std::optional<PixmapCanvas> canvas = blank_canvas(*pixmap);
    if (!canvas) return fail(no_visible_area(id));
    cairo_scale(canvas->context(), scale, scale);
    cairo_translate(canvas->context(), -box->left, -box->top);
    if (!draw(canvas->context())) return fail(no_visible_area(id));
  }

  std::uint32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
  const std::uint8_t* p = pixmap->data().data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      if (p[3] < 16) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1);
      y1 = std::max(y1, y + 1);
    }
  }
  if (x1 == 0) return fail(no_visible_area(id));

  CroppedElement out{std::move(*pixmap), Point{box->left, box->top}, Box{}};
  out.visible =
      Box{box->left + static_cast<float>(x0) / scale, box->top + static_cast<float>(y0) / scale,
          box->left + static_cast<float>(x1) / scale, box->top + static_cast<float>(y1) / scale};
  return out;
}

}  // namespace

Result<CroppedElement> render_element_cropped(const RenderTree& tree, std::string_view id,
                                              float scale) {
  TreeData& data = RenderAccess::data(tree);
  const std::size_t element = PENDRAVEL_TRY(find_group(data, id));
  return crop_element(data, id, element, scale,
                      [&](cairo_t* cr) { return draw_layer(data, element, cr); });
}

struct CroppedElements::Parse {
  // The parent whose children the handle draws; nothing before the first parse.
  std::optional<std::size_t> parent;
  HandlePtr handle;
};

CroppedElements::CroppedElements(RenderTree tree)
    : tree_(std::move(tree)), parse_(std::make_unique<Parse>()) {}
CroppedElements::~CroppedElements() = default;
CroppedElements::CroppedElements(CroppedElements&&) noexcept = default;
CroppedElements& CroppedElements::operator=(CroppedElements&&) noexcept = default;

std::size_t CroppedElements::parses(std::span<const std::string> ids) const {
  const TreeData& data = RenderAccess::data(tree_);
  std::size_t count = 0;
  std::optional<std::size_t> last;
  for (const std::string& id : ids) {
    auto found = data.nodes.find(id);
    if (found == data.nodes.end()) continue;
    const std::optional<std::size_t> parent = data.document.element(found->second).parent;
    if (count == 0 || parent != last) ++count;
    last = parent;
  }
  return count;
}

std::size_t CroppedElements::text_bytes() const {
  return RenderAccess::data(tree_).marked_text.size();
}

Result<CroppedElement> CroppedElements::render(std::string_view id, float scale) {
  TreeData& data = RenderAccess::data(tree_);
  const std::size_t element = PENDRAVEL_TRY(find_group(data, id));
  return crop_element(data, id, element, scale, [&](cairo_t* cr) {
    const std::optional<std::size_t> parent = data.document.element(element).parent;
    if (!parse_->handle || parse_->parent != parent) {
      parse_->handle.reset();
      Result<HandlePtr> handle = open_layer_handle(data, element);
      if (!handle) return false;
      parse_->handle = std::move(*handle);
      parse_->parent = parent;
    }
    return draw_layer_with(parse_->handle.get(), data, element, cr);
  });
}

void draw_tree(Pixmap& target, const RenderTree& tree, const Transform& transform) {
  TreeData& data = RenderAccess::data(tree);
  std::optional<PixmapCanvas> canvas = PixmapCanvas::over(target, PixmapCanvas::Contents::Pixels);
  if (!canvas) return;
  cairo_matrix_t matrix{transform.a, transform.b, transform.c,
                        transform.d, transform.e, transform.f};
  cairo_set_matrix(canvas->context(), &matrix);
  if (!canvas->ok()) return;  // e.g. a zero scale
  draw_document(data, canvas->context());
}

float fit_scale(float tree_width, float tree_height, std::uint32_t width, std::uint32_t height) {
  const float qx = static_cast<float>(width) / tree_width;
  const float qy = static_cast<float>(height) / tree_height;
  float s = std::min(qx, qy);
  if (std::isnan(qx)) s = qy;
  if (std::isnan(qy)) s = qx;
  return s;
}

std::uint32_t cropped_side(float side, float scale) { return to_pixels(std::ceil(side * scale)); }

PixelSize fitted_size(float tree_width, float tree_height, std::uint32_t width,
                      std::uint32_t height) {
  const Fit size = fit(tree_width, tree_height, width, height);
  return {size.width, size.height};
}

}  // namespace pendravel::svg
