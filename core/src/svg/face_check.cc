#include "svg/face_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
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

// The declaration blocks' contents of a sheet (what stands between each '{' and its '}').
std::vector<std::string_view> declaration_blocks(std::string_view sheet) {
  std::vector<std::string_view> blocks;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < sheet.size(); ++i) {
    if (sheet[i] == '{') open = i + 1;
    if (sheet[i] == '}' && open != std::string_view::npos) {
      blocks.push_back(sheet.substr(open, i - open));
      open = std::string_view::npos;
    }
  }
  return blocks;
}

// A font size relative to the parent's, as librsvg computes it.
struct FontSize {
  double value = 0;
  enum class Of { Nothing, Parent } relative = Of::Nothing;
  double resolve(double parent) const { return relative == Of::Parent ? value * parent : value; }
};

std::optional<FontSize> parse_font_size(std::string_view text) {
  text = trim_css_white_space(without_important(trim_css_white_space(text)));
  struct Keyword {
    std::string_view name;
    FontSize size;
  };
  static constexpr Keyword kKeywords[] = {
      {"xx-small", {kDefaultFontSize / 1.728}},    {"x-small", {kDefaultFontSize / 1.44}},
      {"small", {kDefaultFontSize / 1.2}},         {"medium", {kDefaultFontSize}},
      {"large", {kDefaultFontSize * 1.2}},         {"x-large", {kDefaultFontSize * 1.44}},
      {"xx-large", {kDefaultFontSize * 1.728}},    {"larger", {1.2, FontSize::Of::Parent}},
      {"smaller", {1 / 1.2, FontSize::Of::Parent}}};
  for (const Keyword& keyword : kKeywords) {
    if (text == keyword.name) return keyword.size;
  }
  double number = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || !std::isfinite(number)) return std::nullopt;
  const std::string_view unit(rest, static_cast<std::size_t>(end - rest));
  struct Unit {
    std::string_view name;
    FontSize size;
  };
  static constexpr Unit kUnits[] = {{"", {1}},
                                    {"px", {1}},
                                    {"pt", {96.0 / 72}},
                                    {"pc", {16}},
                                    {"in", {96}},
                                    {"cm", {96 / 2.54}},
                                    {"mm", {96 / 25.4}},
                                    {"em", {1, FontSize::Of::Parent}},
                                    {"ex", {0.5, FontSize::Of::Parent}},
                                    {"%", {0.01, FontSize::Of::Parent}}};
  for (const Unit& candidate : kUnits) {
    if (unit == candidate.name) {
      return FontSize{std::abs(number) * candidate.size.value, candidate.size.relative};
    }
  }
  return std::nullopt;
}

// The size in a `font` shorthand: the first word (split at white space and '/') that reads as
// a size with a unit or as a size keyword; bare numbers there are weights or line heights.
std::optional<FontSize> font_shorthand_size(std::string_view value) {
  value = without_important(value);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && !is_css_white_space(value[i]) && value[i] != '/') continue;
    const std::string_view word = value.substr(start, i - start);
    start = i + 1;
    if (word.empty() || std::all_of(word.begin(), word.end(), [](char c) {
          return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e';
        })) {
      continue;
    }
    if (std::optional<FontSize> size = parse_font_size(word)) return size;
  }
  return std::nullopt;
}

// Every size a list of declarations sets, through font-size or font.
void font_sizes_of(std::string_view declarations, std::vector<FontSize>& out) {
  for (const CssDeclaration& declaration : css_declarations(declarations)) {
    std::optional<FontSize> size;
    if (declaration.name == "font-size") size = parse_font_size(declaration.value);
    if (declaration.name == "font") size = font_shorthand_size(declaration.value);
    if (size) out.push_back(*size);
  }
}

std::string figure(double value) { return fmt::format("{:.9g}", value); }

Result<void> check_font_sizes(const xml::Document& document, std::string_view text,
                              std::span<const std::string_view> sheets) {
  std::vector<FontSize> sheet_sizes;
  for (std::string_view sheet : sheets) {
    for (std::string_view block : declaration_blocks(sheet)) font_sizes_of(block, sheet_sizes);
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
    const bool lays_out_text = element.namespace_uri == kSvgNamespace &&
                               (element.local_name == "text" || element.local_name == "tspan" ||
                                element.local_name == "textPath" || element.local_name == "tref");
    if (lays_out_text && !(computed[i] <= kMaxFontSize)) {
      return fail(fmt::format("The font size {} at line {} is above the limit of {}",
                              figure(computed[i]), line_of(text, element.start_tag.begin),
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

// The start tags of a text: each '<' followed by a name's first character, outside comments,
// CDATA sections, processing instructions and the document type declaration. For well-formed
// XML, the elements written in the text (those of entities are not counted).
std::size_t start_tags(std::string_view text) {
  std::size_t count = 0;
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
      i = bracket < close ? skip_past(bracket, "]>") : skip_past(i, ">");
    } else {
      const unsigned char next = rest.size() > 1 ? static_cast<unsigned char>(rest[1]) : 0;
      const bool letter = (next | 0x20) >= 'a' && (next | 0x20) <= 'z';
      if (letter || next == '_' || next == ':' || next >= 0x80) ++count;
      ++i;
    }
  }
  return count;
}

}  // namespace

Result<void> check_face(const xml::Document& document, std::string_view text) {
  const std::size_t elements = document.elements().size();
  if (elements > kMaxElements) return fail(elements_error(elements));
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

Result<void> check_face(std::string_view text) {
  if (const std::size_t tags = start_tags(text); tags > kMaxElements) {
    return fail(elements_error(tags));
  }
  const Result<xml::Document> document = xml::Document::parse(text);
  if (!document) return {};
  return check_face(*document, text);
}

}  // namespace pendravel::svg
