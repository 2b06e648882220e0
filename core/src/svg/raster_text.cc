// The text librsvg parses for a RenderTree: the face's text with every node made addressable
// and the language tests decided (see raster.h).

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "svg/css_syntax.h"
#include "svg/raster_tree.h"

namespace pendravel::svg::detail {
namespace {

using platform::xml::Attribute;
using platform::xml::Document;
using platform::xml::Element;

// Where an inserted attribute goes: the end of the element's qualified name.
std::size_t name_end(std::string_view text, const Element& element) {
  std::size_t i = element.start_tag.begin + 1;
  while (i < element.start_tag.end && !is_css_white_space(text[i]) && text[i] != '/' &&
         text[i] != '>') {
    ++i;
  }
  return i;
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
    const std::string_view tag = trim_css_white_space(list.substr(0, comma));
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
    info.filter = filter_reference(element);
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

}  // namespace pendravel::svg::detail
