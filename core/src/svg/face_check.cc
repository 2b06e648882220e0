#include "svg/face_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "svg/css_syntax.h"
#include "svg/image_size.h"

namespace pendravel::svg {

namespace {

namespace xml = platform::xml;

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr double kDefaultFontSize = 12;  // librsvg's `medium`

bool is_svg(const xml::Element& element, std::string_view name) {
  return element.namespace_uri == kSvgNamespace && element.local_name == name;
}

// The text between an element's start tag and its end tag (nothing for an element from an
// entity, which has no bytes of its own, or a self-closing one).
std::string_view content_of(const xml::Element& element, std::string_view text) {
  if (element.from_entity || element.range.end <= element.start_tag.end) return {};
  const std::string_view inside =
      text.substr(element.start_tag.end, element.range.end - element.start_tag.end);
  const std::size_t end_tag = inside.rfind('<');
  return end_tag == std::string_view::npos ? std::string_view{} : inside.substr(0, end_tag);
}

// The style sheets of the drawing: the content of every <style>.
std::vector<std::string_view> style_sheets(const xml::Document& document, std::string_view text) {
  std::vector<std::string_view> sheets;
  for (const xml::Element& element : document.elements()) {
    if (is_svg(element, "style")) sheets.push_back(content_of(element, text));
  }
  return sheets;
}

// The selectors of a style sheet: each rule's prelude (the text before a '{' back to the last
// '{', '}' or ';') counts its commas and one, an at-rule's prelude nothing. Comments are
// skipped; strings are not looked into, which may only count a selector too many.
std::uint64_t selector_count(std::string_view sheet) {
  std::uint64_t count = 0;
  std::uint64_t commas = 0;
  bool at_rule = false;
  bool prelude_started = false;
  for (std::size_t i = 0; i < sheet.size(); ++i) {
    const char c = sheet[i];
    if (c == '/' && i + 1 < sheet.size() && sheet[i + 1] == '*') {
      const std::size_t end = sheet.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (c == '{') {
      if (!at_rule) count += commas + 1;
      commas = 0;
      at_rule = prelude_started = false;
    } else if (c == '}' || c == ';') {
      commas = 0;
      at_rule = prelude_started = false;
    } else if (c == ',') {
      ++commas;
    } else if (!is_css_white_space(c) && !prelude_started) {
      prelude_started = true;
      at_rule = c == '@';
    }
  }
  return count;
}

// A font size relative to the parent's, as librsvg computes it.
struct FontSize {
  double value = 0;
  enum class Of { Nothing, Parent } relative = Of::Nothing;
  double resolve(double parent) const { return relative == Of::Parent ? value * parent : value; }
};

// The size one token gives: a keyword, a bare number (user units, as librsvg takes it), a
// percentage or a length in one of librsvg's units. The sign is ignored: a negative size is
// refused by librsvg, and its magnitude is what could overflow.
std::optional<FontSize> font_size_of(const CssToken& token) {
  using Kind = CssToken::Kind;
  struct Unit {
    std::string_view name;
    FontSize size;
  };
  static constexpr Unit kKeywords[] = {
      {"xx-small", {kDefaultFontSize / 1.728}},    {"x-small", {kDefaultFontSize / 1.44}},
      {"small", {kDefaultFontSize / 1.2}},         {"medium", {kDefaultFontSize}},
      {"large", {kDefaultFontSize * 1.2}},         {"x-large", {kDefaultFontSize * 1.44}},
      {"xx-large", {kDefaultFontSize * 1.728}},    {"larger", {1.2, FontSize::Of::Parent}},
      {"smaller", {1 / 1.2, FontSize::Of::Parent}}};
  // CSS Values §6.2: 96 pixels an inch, the resolution the rasteriser is set to.
  static constexpr Unit kUnits[] = {{"px", {1}},
                                    {"pt", {96.0 / 72}},
                                    {"pc", {16}},
                                    {"in", {96}},
                                    {"cm", {96 / 2.54}},
                                    {"mm", {96 / 25.4}},
                                    {"em", {1, FontSize::Of::Parent}},
                                    {"ex", {0.5, FontSize::Of::Parent}}};
  const double magnitude = std::abs(token.number);
  switch (token.kind) {
    case Kind::Ident:
      for (const Unit& keyword : kKeywords) {
        if (token.text == keyword.name) return keyword.size;
      }
      return std::nullopt;
    case Kind::Number:
      return FontSize{magnitude};
    case Kind::Percentage:
      return FontSize{magnitude * 0.01, FontSize::Of::Parent};
    case Kind::Dimension:
      for (const Unit& unit : kUnits) {
        if (token.text == unit.name)
          return FontSize{magnitude * unit.size.value, unit.size.relative};
      }
      return std::nullopt;
    case Kind::Delim:
    case Kind::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

// A font-size value: one token, and an optional "!important".
std::optional<FontSize> parse_font_size(std::string_view text) {
  const std::vector<CssToken> tokens = without_important(css_tokens(text));
  if (tokens.size() != 1) return std::nullopt;
  return font_size_of(tokens[0]);
}

// The sizes a `font` shorthand may set: every keyword, percentage and length in it but the line
// height after a '/'. Only one of them is its size ([style || variant || weight || stretch]?
// size [/ line-height]? family); taking them all keeps a size in any place CSS or librsvg reads
// it. Bare numbers there are weights (librsvg takes no size without a unit in a shorthand).
void font_shorthand_sizes(std::string_view value, std::vector<FontSize>& out) {
  const std::vector<CssToken> tokens = without_important(css_tokens(value));
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == CssToken::Kind::Number) continue;
    const bool line_height =
        i > 0 && tokens[i - 1].kind == CssToken::Kind::Delim && tokens[i - 1].text == "/";
    if (line_height) continue;
    if (std::optional<FontSize> size = font_size_of(tokens[i])) out.push_back(*size);
  }
}

// Every size a list of declarations sets, through font-size or font.
void font_sizes_of(std::string_view declarations, std::vector<FontSize>& out) {
  for (const CssDeclaration& declaration : css_declarations(declarations)) {
    if (css_name_is(declaration.name, "font-size")) {
      if (std::optional<FontSize> size = parse_font_size(declaration.value)) out.push_back(*size);
    } else if (css_name_is(declaration.name, "font")) {
      font_shorthand_sizes(declaration.value, out);
    }
  }
}

std::string figure(double value) { return fmt::format("{:.9g}", value); }

bool lays_out_text(const xml::Element& element) {
  return element.namespace_uri == kSvgNamespace &&
         (element.local_name == "text" || element.local_name == "tspan" ||
          element.local_name == "textPath" || element.local_name == "tref");
}

// The computed size of every element: its own sizes (attribute, then style attribute) or else
// its parent's, and the style sheets' sizes as if every rule applied to it; the largest wins.
std::vector<double> font_sizes(const xml::Document& document,
                               std::span<const std::string_view> sheets) {
  std::vector<FontSize> sheet_sizes;
  for (std::string_view sheet : sheets) {
    for (std::string_view block : css_declaration_blocks(sheet)) font_sizes_of(block, sheet_sizes);
  }
  const auto& elements = document.elements();
  std::vector<double> computed(elements.size(), kDefaultFontSize);
  std::vector<FontSize> own;
  for (xml::ElementIndex i = 0; i < elements.size(); ++i) {
    const xml::Element& element = elements[i];
    const double parent = element.parent ? computed[*element.parent] : kDefaultFontSize;
    own.clear();
    if (auto value = xml::Document::attribute_value(element, "font-size")) {
      if (std::optional<FontSize> size = parse_font_size(*value)) own.push_back(*size);
    }
    if (auto style = xml::Document::attribute_value(element, "style")) font_sizes_of(*style, own);
    double size = own.empty() ? parent : 0;
    for (const FontSize& candidate : own) size = std::max(size, candidate.resolve(parent));
    for (const FontSize& candidate : sheet_sizes) size = std::max(size, candidate.resolve(parent));
    computed[i] = std::min(size, 1e300);
  }
  return computed;
}

Result<void> check_font_sizes(const xml::Document& document, std::string_view text,
                              std::span<const std::string_view> sheets) {
  const std::vector<double> computed = font_sizes(document, sheets);
  const auto& elements = document.elements();
  for (xml::ElementIndex i = 0; i < elements.size(); ++i) {
    if (lays_out_text(elements[i]) && !(computed[i] <= kMaxFontSize)) {
      return fail(fmt::format("The font size {} at line {} is above the limit of {}",
                              figure(computed[i]), line_of(text, elements[i].start_tag.begin),
                              figure(kMaxFontSize)));
    }
  }
  return {};
}

// The characters of a text element's content outside its tags (UTF-8 lead bytes).
std::size_t text_characters(const xml::Element& element, std::string_view text) {
  const std::string_view content = content_of(element, text);
  std::size_t count = 0;
  bool in_tag = false;
  for (const char c : content) {
    if (c == '<') in_tag = true;
    if (!in_tag && (static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    if (c == '>') in_tag = false;
  }
  return count;
}

Result<void> check_texts(const xml::Document& document, std::string_view text) {
  std::size_t total = 0;
  for (const xml::Element& element : document.elements()) {
    if (!is_svg(element, "text")) continue;
    bool nested = false;
    for (auto parent = element.parent; parent && !nested;
         parent = document.element(*parent).parent) {
      nested = is_svg(document.element(*parent), "text");
    }
    if (nested) continue;
    const std::size_t count = text_characters(element, text);
    if (count > kMaxTextCharacters) {
      return fail(
          fmt::format("The text at line {} has {} characters, above the limit of {} for "
                      "one text",
                      line_of(text, element.start_tag.begin), count, kMaxTextCharacters));
    }
    total += count;
  }
  if (total > kMaxDrawingTextCharacters) {
    return fail(fmt::format("The drawing's texts have {} characters, above the limit of {}", total,
                            kMaxDrawingTextCharacters));
  }
  return {};
}

// The fragments of every url(#id) in a value, and of an href of "#id".
void references_in(std::string_view value, std::vector<std::string_view>& out) {
  for (std::size_t at = value.find("url("); at != std::string_view::npos;
       at = value.find("url(", at + 4)) {
    std::size_t i = at + 4;
    while (i < value.size() &&
           (is_css_white_space(value[i]) || value[i] == '"' || value[i] == '\''))
      ++i;
    if (i >= value.size() || value[i] != '#') continue;
    const std::size_t begin = ++i;
    while (i < value.size() && value[i] != ')' && value[i] != '"' && value[i] != '\'' &&
           !is_css_white_space(value[i]))
      ++i;
    out.push_back(value.substr(begin, i - begin));
  }
}

class DepthCounter {
 public:
  DepthCounter(const xml::Document& document) : document_(document) {
    const auto& elements = document.elements();
    for (xml::ElementIndex i = 0; i < elements.size(); ++i) {
      if (auto id = xml::Document::attribute_value(elements[i], "id")) first_id_.emplace(*id, i);
    }
  }

  std::optional<xml::ElementIndex> find(std::string_view id) const {
    const auto found = first_id_.find(id);
    if (found == first_id_.end()) return std::nullopt;
    return found->second;
  }

  // The longest path from the root through children and references, in elements. Iterative:
  // the drawings checked here are the ones too deep for recursion.
  std::size_t longest_path() {
    const std::size_t n = document_.elements().size();
    depth_.assign(n, 0);
    std::vector<char> state(n, 0);  // 0 not seen, 1 on the path, 2 done
    struct Frame {
      xml::ElementIndex node;
      std::vector<xml::ElementIndex> next;
      std::size_t cursor = 0;
      std::size_t deepest = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](xml::ElementIndex node) {
      state[node] = 1;
      stack.push_back(Frame{node, successors(node)});
    };
    enter(0);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.cursor < frame.next.size()) {
        const xml::ElementIndex next = frame.next[frame.cursor++];
        if (state[next] == 2) {
          frame.deepest = std::max(frame.deepest, depth_[next]);
        } else if (state[next] == 0) {
          enter(next);
        }
        continue;
      }
      const std::size_t depth = frame.deepest + 1;
      const xml::ElementIndex node = frame.node;
      depth_[node] = depth;
      state[node] = 2;
      stack.pop_back();
      if (!stack.empty()) stack.back().deepest = std::max(stack.back().deepest, depth);
    }
    return depth_[0];
  }

 private:
  std::vector<xml::ElementIndex> successors(xml::ElementIndex node) {
    const xml::Element& element = document_.element(node);
    std::vector<xml::ElementIndex> out = element.children;
    fragments_.clear();
    const xml::Attribute* href = href_of(element);
    for (const xml::Attribute& attribute : element.attributes) {
      if (&attribute == href) {
        std::string_view value = trim_css_white_space(attribute.value);
        if (!value.empty() && value.front() == '#') fragments_.push_back(value.substr(1));
      } else if (attribute.local_name != "href") {
        references_in(attribute.value, fragments_);
      }
    }
    for (std::string_view fragment : fragments_) {
      if (std::optional<xml::ElementIndex> target = find(fragment)) out.push_back(*target);
    }
    return out;
  }

  const xml::Document& document_;
  std::unordered_map<std::string_view, xml::ElementIndex> first_id_;
  std::vector<std::size_t> depth_;
  std::vector<std::string_view> fragments_;
};

Result<void> check_depth(const xml::Document& document, std::span<const std::string_view> sheets) {
  DepthCounter counter(document);
  std::size_t depth = counter.longest_path();
  // A sheet's url(#id) may apply to any element: each one that draws content of its own (all
  // but gradients) may add a whole path's depth once.
  std::vector<std::string_view> fragments;
  for (std::string_view sheet : sheets) references_in(sheet, fragments);
  std::sort(fragments.begin(), fragments.end());
  fragments.erase(std::unique(fragments.begin(), fragments.end()), fragments.end());
  std::size_t drawn_targets = 0;
  for (std::string_view fragment : fragments) {
    const std::optional<xml::ElementIndex> target = counter.find(fragment);
    if (!target) continue;
    const xml::Element& element = document.element(*target);
    if (element.local_name == "linearGradient" || element.local_name == "radialGradient") continue;
    ++drawn_targets;
  }
  if (drawn_targets > 0) depth = depth > kMaxDrawingDepth ? depth : depth * (drawn_targets + 1);
  if (depth > kMaxDrawingDepth) {
    return fail(fmt::format(
        "The drawing nests {} levels deep through its elements and references, above the limit "
        "of {}",
        depth, kMaxDrawingDepth));
  }
  return {};
}

std::string elements_error(std::size_t elements) {
  return fmt::format("The drawing has {} elements, above the limit of {}", elements, kMaxElements);
}

std::string element_attributes_error(std::size_t line, std::size_t attributes) {
  return fmt::format(
      "The element at line {} has {} attributes, above the limit of {} for one element", line,
      attributes, kMaxElementAttributes);
}

std::string attributes_error(std::size_t attributes) {
  return fmt::format("The drawing has {} attributes, above the limit of {}", attributes,
                     kMaxAttributes);
}

// What the start tags of a text hold, counted without building the tree.
struct TagCounts {
  std::size_t elements = 0;
  std::size_t attributes = 0;
  // The first start tag with more attributes than one element may have.
  std::optional<std::size_t> crowded_tag;
  std::size_t crowded_attributes = 0;
};

// The attributes of the start tag at text[at] (its '<'): each '=' outside the quoted values up
// to the tag's '>'. *end receives the position after the tag.
std::size_t tag_attributes(std::string_view text, std::size_t at, std::size_t* end) {
  std::size_t count = 0;
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != '>') {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = text.find(c, i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    if (c == '=') ++count;
    ++i;
  }
  *end = i;
  return count;
}

// The attributes of an element as librsvg's reader sees them: those written in its tag,
// namespace declarations included (the tree leaves them out), and those the document type
// gives it by default.
std::size_t attribute_count(const xml::Element& element, std::string_view text) {
  if (element.from_entity) return element.attributes.size();
  std::size_t end = 0;
  std::size_t count = tag_attributes(text, element.start_tag.begin, &end);
  for (const xml::Attribute& attribute : element.attributes) count += !attribute.specified;
  return count;
}

// The attributes an internal subset of a document type declaration gives each element by
// default: the quoted default values of its <!ATTLIST> declarations, by element name as
// written. Counted without regard to comments inside the subset, which can only count too many.
std::unordered_map<std::string_view, std::size_t> default_attributes(std::string_view subset) {
  std::unordered_map<std::string_view, std::size_t> defaults;
  constexpr std::string_view kAttlist = "<!ATTLIST";
  for (std::size_t at = subset.find(kAttlist); at != std::string_view::npos;
       at = subset.find(kAttlist, at)) {
    std::size_t i = at + kAttlist.size();
    while (i < subset.size() && is_css_white_space(subset[i])) ++i;
    const std::size_t name_begin = i;
    while (i < subset.size() && !is_css_white_space(subset[i]) && subset[i] != '>') ++i;
    std::size_t& count = defaults[subset.substr(name_begin, i - name_begin)];
    while (i < subset.size() && subset[i] != '>') {
      const char c = subset[i];
      if (c == '"' || c == '\'') {
        const std::size_t close = subset.find(c, i + 1);
        i = close == std::string_view::npos ? subset.size() : close + 1;
        ++count;
        continue;
      }
      ++i;
    }
    at = i;
  }
  return defaults;
}

// The start tags of a text: each '<' followed by a name's first character, outside comments,
// CDATA sections, processing instructions and the document type declaration. For well-formed
// XML, the elements written in the text (those of entities are not counted) and their
// attributes as written, with what the document type's <!ATTLIST> declarations may add to
// them: a document type that adds 250 attributes to each of 50,000 elements is refused before
// the tree (2 GB of it) is built.
TagCounts start_tags(std::string_view text) {
  TagCounts counts;
  std::unordered_map<std::string_view, std::size_t> defaults;
  auto skip_past = [&](std::size_t from, std::string_view end) {
    const std::size_t at = text.find(end, from);
    return at == std::string_view::npos ? text.size() : at + end.size();
  };
  for (std::size_t i = text.find('<'); i < text.size(); i = text.find('<', i)) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = skip_past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skip_past(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skip_past(i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      // A document type declaration, with its internal subset up to "]>" when it has one.
      const std::size_t bracket = text.find('[', i);
      const std::size_t close = text.find('>', i);
      if (bracket < close) {
        i = skip_past(bracket, "]>");
        defaults = default_attributes(text.substr(bracket, i - bracket));
      } else {
        i = skip_past(i, ">");
      }
    } else {
      const unsigned char next = rest.size() > 1 ? static_cast<unsigned char>(rest[1]) : 0;
      const bool letter = (next | 0x20) >= 'a' && (next | 0x20) <= 'z';
      if (letter || next == '_' || next == ':' || next >= 0x80) {
        ++counts.elements;
        std::size_t end = i;
        std::size_t attributes = tag_attributes(text, i, &end);
        if (!defaults.empty()) {
          std::size_t name_end = i + 1;
          while (name_end < end && !is_css_white_space(text[name_end]) && text[name_end] != '/') {
            ++name_end;
          }
          const auto found = defaults.find(text.substr(i + 1, name_end - i - 1));
          if (found != defaults.end()) attributes += found->second;
        }
        counts.attributes += attributes;
        if (attributes > kMaxElementAttributes && !counts.crowded_tag) {
          counts.crowded_tag = i;
          counts.crowded_attributes = attributes;
        }
        i = end;
      } else {
        ++i;
      }
    }
  }
  return counts;
}

}  // namespace

Result<void> check_face(const xml::Document& document, std::string_view text) {
  const std::size_t elements = document.elements().size();
  if (elements > kMaxElements) return fail(elements_error(elements));
  std::size_t attributes = 0;
  for (const xml::Element& element : document.elements()) {
    const std::size_t count = attribute_count(element, text);
    if (count > kMaxElementAttributes) {
      return fail(element_attributes_error(line_of(text, element.start_tag.begin), count));
    }
    attributes += count;
  }
  if (attributes > kMaxAttributes) return fail(attributes_error(attributes));
  const std::size_t stops = static_cast<std::size_t>(
      std::count_if(document.elements().begin(), document.elements().end(),
                    [](const xml::Element& element) { return is_svg(element, "stop"); }));
  if (stops > kMaxGradientStops) {
    return fail(fmt::format("The drawing has {} gradient stops, above the limit of {}", stops,
                            kMaxGradientStops));
  }
  const std::vector<std::string_view> sheets = style_sheets(document, text);
  std::uint64_t selectors = 0;
  for (std::string_view sheet : sheets) selectors += selector_count(sheet);
  if (selectors * elements > kMaxStyleMatches) {
    return fail(fmt::format(
        "The drawing's style sheets have {} selectors for {} elements, {} matches above the "
        "limit of {}",
        selectors, elements, selectors * elements, kMaxStyleMatches));
  }
  PENDRAVEL_TRY_VOID(check_texts(document, text));
  PENDRAVEL_TRY_VOID(check_font_sizes(document, text, sheets));
  PENDRAVEL_TRY_VOID(check_depth(document, sheets));

  (void)PENDRAVEL_TRY(embedded_images(document, text));
  const std::uint64_t image_bytes = decoded_image_bytes(document, text);
  if (image_bytes > kMaxImageBytes) {
    return fail(fmt::format("The drawing's images take {} MB decoded, above the limit of {} MB",
                            megabytes_rounded_up(image_bytes), kMaxImageBytes / kMegabyte));
  }
  return {};
}

std::vector<double> computed_font_sizes(const xml::Document& document, std::string_view text) {
  return font_sizes(document, style_sheets(document, text));
}

Result<void> check_face(std::string_view text) {
  const TagCounts tags = start_tags(text);
  if (tags.elements > kMaxElements) return fail(elements_error(tags.elements));
  if (tags.crowded_tag) {
    return fail(
        element_attributes_error(line_of(text, *tags.crowded_tag), tags.crowded_attributes));
  }
  if (tags.attributes > kMaxAttributes) return fail(attributes_error(tags.attributes));
  const Result<xml::Document> document = xml::Document::parse(text);
  if (!document) return {};
  return check_face(*document, text);
}

}  // namespace pendravel::svg
