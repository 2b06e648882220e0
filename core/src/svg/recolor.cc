#include "svg/recolor.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <unordered_map>

#include "base/hex_digit.h"
#include "base/log.h"
#include "platform/xml/xml_document.h"
#include "svg/css_syntax.h"
#include "svg/oklch.h"

namespace pendravel::svg {
namespace {

namespace xml = platform::xml;
using xml::ElementIndex;

constexpr std::string_view kLogTarget = "pendravel_core::svg::recolor";
constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";

using PropertyNames = std::span<const std::string_view>;
constexpr std::string_view kPaintProperties[] = {"fill", "stroke"};
constexpr std::string_view kStopProperties[] = {"stop-color"};

bool contains(PropertyNames names, std::string_view name) {
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// "#" and exactly three or six hexadecimal digits.
bool is_hex_color(std::string_view text) {
  if (text.size() != 4 && text.size() != 7) return false;
  if (text[0] != '#') return false;
  for (char c : text.substr(1)) {
    if (hex_digit_value(c) < 0) return false;
  }
  return true;
}

// Reads a text that is_hex_color accepts; a short-form digit d stands for d * 17.
Rgb read_hex_color(std::string_view text) {
  auto channel = [&](std::size_t i) -> std::uint8_t {
    if (text.size() == 4) return static_cast<std::uint8_t>(hex_digit_value(text[1 + i]) * 17);
    return static_cast<std::uint8_t>(hex_digit_value(text[1 + 2 * i]) * 16 +
                                     hex_digit_value(text[2 + 2 * i]));
  };
  return Rgb{channel(0), channel(1), channel(2)};
}

// A colour value's bytes in the document text, white space at both ends excluded.
struct ValueSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Where a colour value was written: its span alone does not say whether `!important` may
// follow it.
enum class ValueSource { Attribute, Declaration };

// The span of piece (a view into text) without CSS white space at both ends.
ValueSpan trimmed_span(std::string_view text, std::string_view piece) {
  const std::string_view trimmed = trim_css_white_space(piece);
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
  return {start, start + trimmed.size()};
}

// The raw text between an attribute's quotes, or nothing when the reader's span does not lie
// inside the text (it always should; this keeps a bad span from reaching the output).
std::optional<std::string_view> raw_value(std::string_view text, const xml::Attribute& attribute) {
  const xml::Span span = attribute.value_span;
  if (span.begin > span.end || span.end > text.size()) return std::nullopt;
  return text.substr(span.begin, span.end - span.begin);
}

// Calls add(span, source) for each colour value of the named properties of the element:
// attributes without a prefix, and the declarations of its style attribute at that
// attribute's place.
template <class Add>
void for_each_color_value(std::string_view text, const xml::Element& element, PropertyNames names,
                          Add&& add) {
  for (const xml::Attribute& attribute : element.attributes) {
    if (!attribute.prefix.empty()) continue;
    const bool is_property = contains(names, attribute.local_name);
    const bool is_style = attribute.local_name == "style";
    if (!is_property && !is_style) continue;
    const std::optional<std::string_view> raw = raw_value(text, attribute);
    if (!raw) continue;
    if (is_property) {
      add(trimmed_span(text, *raw), ValueSource::Attribute);
      continue;
    }
    for (const CssDeclaration& declaration : css_declarations(*raw)) {
      if (contains(names, declaration.name)) {
        add(trimmed_span(text, declaration.value), ValueSource::Declaration);
      }
    }
  }
}

struct Target {
  const RecolorRequest* request = nullptr;
  std::optional<Oklch> from;  // tints only
  std::optional<Oklch> to;
};

std::string hex_text(Rgb c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

Rgb tinted(Rgb current, const Oklch& from, const Oklch& to) {
  const Oklch colour = srgb_to_oklch(current);
  double k = 1.0;
  if (from.lightness > 0) {
    const double quotient = to.lightness / from.lightness;
    if (quotient < 1) k = quotient;
  }
  Oklch result{colour.lightness * k, 0, 0};
  if (from.chroma < 0.0001) {
    result.chroma = to.chroma;
    result.hue = to.hue;
  } else {
    constexpr double kFullTurn = 2 * std::numbers::pi;
    result.chroma = colour.chroma * to.chroma / from.chroma;
    double hue = std::fmod(colour.hue + to.hue - from.hue, kFullTurn);
    if (hue < 0) hue += kFullTurn;
    result.hue = hue;
  }
  return oklch_to_srgb(result);
}

std::string new_color_text(const Target& target, std::string_view current_text) {
  const Rgb current = read_hex_color(current_text);
  if (const auto* fill = std::get_if<RecolorRequest::Fill>(&target.request->value)) {
    return hex_text(fill->color);
  }
  return hex_text(tinted(current, *target.from, *target.to));
}

// One pass of recolouring over a parsed document. Every structure is indexed by element, so
// the work stays linear in the text however many targets, references and repeats it has.
class Recolorer {
 public:
  Recolorer(std::string_view text, const xml::Document& document)
      : text_(text),
        document_(document),
        subtree_end_(document.elements().size()),
        visited_(document.elements().size(), false),
        stops_added_(document.elements().size(), false),
        chain_(document.elements().size()) {
    const auto& elements = document.elements();
    for (ElementIndex i = 0; i < elements.size(); ++i) {
      if (auto id = xml::Document::attribute_value(elements[i], "id")) ids_.try_emplace(*id, i);
    }
    // Elements are in document order, so a subtree is a run of indices; it ends at the next
    // element that is not deeper.
    std::vector<ElementIndex> open;
    for (ElementIndex i = 0; i < elements.size(); ++i) {
      while (!open.empty() && elements[open.back()].depth >= elements[i].depth) {
        subtree_end_[open.back()] = i;
        open.pop_back();
      }
      open.push_back(i);
    }
    for (ElementIndex i : open) subtree_end_[i] = elements.size();
  }

  void apply(const Target& target) {
    const auto& ids = std::visit(
        [](const auto& r) -> const auto& { return r.ids; }, target.request->value);
    for (const std::string& id : ids) {
      const std::optional<ElementIndex> root = find(id);
      if (!root) {
        log::target(kLogTarget).warn("Recolor target {} not found in the drawing", id);
        continue;
      }
      // An element visited before, by this target or an earlier one, has had every value of
      // its subtree decided already: the first target to reach a value wins. Only its dead
      // gradient references are reported again, as going through it again would.
      ElementIndex i = *root;
      const ElementIndex end = subtree_end_[*root];
      while (i < end) {
        if (visited_[i]) {
          repeat_dead_references(i, subtree_end_[i]);
          i = subtree_end_[i];
          continue;
        }
        visited_[i] = true;
        for_each_color_value(
            text_, document_.element(i), kPaintProperties,
            [&](ValueSpan span, ValueSource source) { add_paint_value(target, span, source, i); });
        ++i;
      }
    }
  }

  std::string output() const {
    std::string out;
    out.reserve(text_.size() + edits_.size() * 3);
    std::size_t cursor = 0;
    for (const auto& [start, edit] : edits_) {
      if (start < cursor) continue;  // spans never overlap; this only guards the copy
      out.append(text_.substr(cursor, start - cursor));
      out.append(edit.text);
      cursor = edit.end;
    }
    out.append(text_.substr(cursor));
    return out;
  }

 private:
  struct Edit {
    std::size_t end = 0;
    std::string text;
  };

  // Where following a gradient's href chain from an element ends.
  struct ChainEnd {
    enum class Kind : std::uint8_t { Unknown, InProgress, Stops, DeadEnd, Loop };
    Kind kind = Kind::Unknown;
    ElementIndex stops = 0;  // the element with the stops, for Kind::Stops
  };

  std::optional<ElementIndex> find(std::string_view id) const {
    const auto it = ids_.find(id);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

  std::string_view span_text(ValueSpan span) const {
    return text_.substr(span.start, span.end - span.start);
  }

  // A paint that references a gradient is url(#id), optionally followed by a fallback colour
  // (which is left as it is) and, in a declaration, by !important; a hexadecimal colour is
  // taken only as it stands.
  void add_paint_value(const Target& target, ValueSpan span, ValueSource source,
                       ElementIndex element) {
    const std::string_view value = span_text(span);
    const std::string_view paint =
        source == ValueSource::Declaration ? without_important(value) : value;
    if (std::optional<std::string> reference =
            local_url_reference(paint, UrlFollowedBy::PaintFallback)) {
      add_gradient_stops(target, *reference, element);
    } else if (is_hex_color(value)) {
      add_edit(target, span);
    }
  }

  void add_edit(const Target& target, ValueSpan span) {
    if (edits_.contains(span.start)) return;
    edits_.emplace(span.start, Edit{span.end, new_color_text(target, span_text(span))});
  }

  static void warn_dead_reference(std::string_view reference) {
    log::target(kLogTarget).warn("Gradient {} not found or has no stops", reference);
  }

  // The warnings of the dead references of the elements [begin, end), all visited before, in
  // document order and each element's value order.
  void repeat_dead_references(ElementIndex begin, ElementIndex end) const {
    for (auto it = dead_references_.lower_bound(begin);
         it != dead_references_.end() && it->first < end; ++it) {
      for (std::string_view reference : it->second) warn_dead_reference(reference);
    }
  }

  void add_gradient_stops(const Target& target, std::string_view reference, ElementIndex element) {
    const std::optional<ElementIndex> start = find(reference);
    const ChainEnd end = start ? follow_chain(*start) : ChainEnd{ChainEnd::Kind::DeadEnd};
    switch (end.kind) {
      case ChainEnd::Kind::Stops:
        add_stops(target, end.stops);
        break;
      case ChainEnd::Kind::DeadEnd:
        warn_dead_reference(reference);
        dead_references_[element].emplace_back(reference);
        break;
      default:  // a loop of href references ends quietly
        break;
    }
  }

  bool has_stops(const xml::Element& element) const {
    for (ElementIndex child : element.children) {
      if (document_.element(child).local_name == "stop") return true;
    }
    return false;
  }

  // The href of a gradient: the one without a prefix, else the XLink one.
  std::optional<std::string_view> href(const xml::Element& element) const {
    if (auto plain = xml::Document::attribute_value(element, "href")) return plain;
    for (const xml::Attribute& attribute : element.attributes) {
      if (attribute.local_name == "href" && attribute.namespace_uri == kXlinkNamespace) {
        return attribute.value;
      }
    }
    return std::nullopt;
  }

  // Follows href references from an element to the first one with stops. Every element on
  // the way remembers where its chain ends, so a long chain is walked once however many
  // values reach it.
  ChainEnd follow_chain(ElementIndex start) {
    std::vector<ElementIndex> path;
    ChainEnd result;
    ElementIndex at = start;
    while (true) {
      const ChainEnd known = chain_[at];
      if (known.kind == ChainEnd::Kind::InProgress) {
        result = {ChainEnd::Kind::Loop};
        break;
      }
      if (known.kind != ChainEnd::Kind::Unknown) {
        result = known;
        break;
      }
      const xml::Element& element = document_.element(at);
      if (has_stops(element)) {
        result = {ChainEnd::Kind::Stops, at};
        chain_[at] = result;
        break;
      }
      chain_[at] = {ChainEnd::Kind::InProgress};
      path.push_back(at);
      const std::optional<std::string_view> link = href(element);
      if (!link || !link->starts_with('#')) {
        result = {ChainEnd::Kind::DeadEnd};
        break;
      }
      const std::optional<ElementIndex> next = find(link->substr(1));
      if (!next) {
        result = {ChainEnd::Kind::DeadEnd};
        break;
      }
      at = *next;
    }
    for (ElementIndex p : path) chain_[p] = result;
    return result;
  }

  void add_stops(const Target& target, ElementIndex gradient) {
    // Whoever added a gradient's stops first decided all of them.
    if (stops_added_[gradient]) return;
    stops_added_[gradient] = true;
    for (ElementIndex child : document_.element(gradient).children) {
      const xml::Element& stop = document_.element(child);
      if (stop.local_name != "stop") continue;
      for_each_color_value(text_, stop, kStopProperties, [&](ValueSpan span, ValueSource) {
        if (is_hex_color(span_text(span))) add_edit(target, span);
      });
    }
  }

  std::string_view text_;
  const xml::Document& document_;
  std::unordered_map<std::string_view, ElementIndex> ids_;  // first element of each id
  std::vector<ElementIndex> subtree_end_;
  std::vector<bool> visited_;
  std::vector<bool> stops_added_;
  std::vector<ChainEnd> chain_;
  std::map<std::size_t, Edit> edits_;  // by start offset
  // The url(#id) references of each visited element that lead to no stops, in value order.
  std::map<ElementIndex, std::vector<std::string>> dead_references_;
};

}  // namespace

Result<std::string> recolor(std::string_view svg_text, std::span<const RecolorRequest> requests) {
  std::vector<Target> targets;
  for (const RecolorRequest& request : requests) {
    if (const auto* tint = std::get_if<RecolorRequest::Tint>(&request.value)) {
      if (tint->from == tint->to) continue;
      targets.push_back({&request, srgb_to_oklch(tint->from), srgb_to_oklch(tint->to)});
    } else {
      targets.push_back({&request, std::nullopt, std::nullopt});
    }
  }
  if (targets.empty()) return std::string(svg_text);

  auto document = xml::Document::parse(svg_text);
  if (!document) return fail(fmt::format("Failed to parse SVG: {}", document.error()));
  if (document->elements().empty()) return std::string(svg_text);

  Recolorer recolorer(svg_text, *document);
  for (const Target& target : targets) recolorer.apply(target);
  return recolorer.output();
}

}  // namespace pendravel::svg
