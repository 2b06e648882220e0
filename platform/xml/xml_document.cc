#include "platform/xml/xml_document.h"

#include <expat.h>
#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <utility>

namespace pendravel::platform::xml {
namespace {

// Expat joins namespace URI, local name and prefix with this byte. It cannot occur in an XML
// 1.0 document at all, not even through a character reference, so splitting on it is exact.
constexpr char kNamespaceSeparator = '\x01';

// Entity expansion beyond this many bytes must stay within kMaximumAmplification times the
// size of the document itself. Expat's own defaults are 8 MiB and 100; the lower threshold
// keeps the number of elements that a small file can conjure out of entities, and so the
// memory of the document, bounded at a few hundred thousand.
constexpr unsigned long long kAmplificationThreshold = 1ull << 20;
constexpr float kMaximumAmplification = 100.0f;

struct ExpandedName {
  std::string namespace_uri;
  std::string local_name;
  std::string prefix;
};

// "uri\1local\1prefix", "uri\1local" or "local", as XML_SetReturnNSTriplet gives names.
ExpandedName split_name(const char* name) {
  std::string_view text(name);
  ExpandedName out;
  std::size_t first = text.find(kNamespaceSeparator);
  if (first == std::string_view::npos) {
    out.local_name = text;
    return out;
  }
  out.namespace_uri = text.substr(0, first);
  std::string_view rest = text.substr(first + 1);
  std::size_t second = rest.find(kNamespaceSeparator);
  if (second == std::string_view::npos) {
    out.local_name = rest;
  } else {
    out.local_name = rest.substr(0, second);
    out.prefix = rest.substr(second + 1);
  }
  return out;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One attribute as written in a raw start tag.
struct RawAttribute {
  std::string_view qualified_name;
  Span value_span;
  Span span;
};

// Scans the start tag text[begin, end) ("<name attr='v' ...>" or ".../>") for its attributes.
// Expat has already checked the tag, so this only has to find the pieces; it still stops at
// anything unexpected instead of reading past the tag. *close receives the offset of the tag's
// closing "/>" or ">".
std::vector<RawAttribute> scan_start_tag(std::string_view text, std::size_t begin, std::size_t end,
                                         std::size_t* close) {
  std::vector<RawAttribute> out;
  std::size_t i = begin + 1;
  while (i < end && !is_xml_space(text[i]) && text[i] != '/' && text[i] != '>') ++i;
  while (i < end) {
    while (i < end && is_xml_space(text[i])) ++i;
    if (i >= end || text[i] == '/' || text[i] == '>') break;
    const std::size_t name_begin = i;
    while (i < end && !is_xml_space(text[i]) && text[i] != '=') ++i;
    const std::size_t name_end = i;
    while (i < end && is_xml_space(text[i])) ++i;
    if (i >= end || text[i] != '=') break;
    ++i;
    while (i < end && is_xml_space(text[i])) ++i;
    if (i >= end || (text[i] != '"' && text[i] != '\'')) break;
    const char quote = text[i];
    const std::size_t value_begin = ++i;
    while (i < end && text[i] != quote) ++i;
    if (i >= end) break;
    const std::size_t value_end = i++;
    out.push_back(RawAttribute{text.substr(name_begin, name_end - name_begin),
                               Span{value_begin, value_end}, Span{name_begin, i}});
  }
  *close = i < end ? i : (end > begin ? end - 1 : begin);
  return out;
}

struct Builder {
  std::string_view text;
  XML_Parser parser = nullptr;
  std::vector<Element> elements;
  std::optional<ElementIndex> open;  // the innermost element whose end tag is still to come

  // The event's [index, index + count) clamped to the text, so that no position can leave it
  // whatever expat reports inside an entity's replacement text.
  Span event_span() const {
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    std::int64_t index = static_cast<std::int64_t>(XML_GetCurrentByteIndex(parser));
    std::int64_t count = XML_GetCurrentByteCount(parser);
    if (index < 0) index = 0;
    if (index > size) index = size;
    if (count < 0) count = 0;
    if (count > size - index) count = size - index;
    return Span{static_cast<std::size_t>(index), static_cast<std::size_t>(index + count)};
  }

  // The entity reference "&name;" that starts at begin, or an empty span there.
  Span reference_at(std::size_t begin) const {
    if (begin < text.size() && text[begin] == '&') {
      std::size_t semicolon = text.find(';', begin);
      if (semicolon != std::string_view::npos) return Span{begin, semicolon + 1};
    }
    return Span{begin, begin};
  }

  void start(const char* name, const char** atts) {
    Element element;
    ExpandedName expanded = split_name(name);
    element.namespace_uri = std::move(expanded.namespace_uri);
    element.local_name = std::move(expanded.local_name);
    element.prefix = std::move(expanded.prefix);
    element.parent = open;
    element.depth = open ? elements[*open].depth + 1 : 0;

    const Span tag = event_span();
    // A start tag read from the document itself has a non-empty event at its '<'. An element
    // from an entity's replacement text has no bytes of its own in the document: it and its
    // attributes are placed on the entity reference.
    const bool from_document = tag.end > tag.begin && text[tag.begin] == '<';
    std::vector<RawAttribute> raw;
    std::size_t close = tag.begin;
    if (from_document) {
      element.start_tag = tag;
      element.range = tag;  // widened when the end tag comes
      raw = scan_start_tag(text, tag.begin, tag.end, &close);
    } else {
      element.from_entity = true;
      element.start_tag = reference_at(tag.begin);
      element.range = element.start_tag;
    }

    const int specified = XML_GetSpecifiedAttributeCount(parser);
    std::size_t cursor = 0;
    for (int i = 0; atts[i] != nullptr; i += 2) {
      Attribute attribute;
      ExpandedName attribute_name = split_name(atts[i]);
      attribute.namespace_uri = std::move(attribute_name.namespace_uri);
      attribute.local_name = std::move(attribute_name.local_name);
      attribute.prefix = std::move(attribute_name.prefix);
      attribute.value = atts[i + 1];
      attribute.specified = i < specified;
      const Span nowhere{from_document ? close : element.start_tag.begin,
                         from_document ? close : element.start_tag.begin};
      attribute.value_span = nowhere;
      attribute.span = nowhere;
      if (attribute.specified && from_document) {
        const std::string qualified = attribute.prefix.empty()
                                          ? attribute.local_name
                                          : attribute.prefix + ":" + attribute.local_name;
        // Expat keeps the written order, so the match is normally the next raw attribute;
        // the search from the start only guards that assumption.
        auto matches = [&](std::size_t k) { return raw[k].qualified_name == qualified; };
        std::size_t found = raw.size();
        for (std::size_t k = cursor; k < raw.size() && found == raw.size(); ++k) {
          if (matches(k)) found = k;
        }
        for (std::size_t k = 0; k < cursor && found == raw.size(); ++k) {
          if (matches(k)) found = k;
        }
        if (found < raw.size()) {
          attribute.value_span = raw[found].value_span;
          attribute.span = raw[found].span;
          cursor = found + 1;
        }
      }
      element.attributes.push_back(std::move(attribute));
    }

    const ElementIndex index = elements.size();
    if (open) elements[*open].children.push_back(index);
    elements.push_back(std::move(element));
    open = index;
  }

  void end() {
    if (!open) return;
    Element& element = elements[*open];
    if (!element.from_entity) {
      const Span tag = event_span();
      // A self-closing tag's end event has no bytes: its range is its start tag.
      if (tag.end > tag.begin && tag.end > element.range.end) element.range.end = tag.end;
    }
    open = element.parent;
  }
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  static_cast<Builder*>(data)->start(name, atts);
}

void XMLCALL on_end(void* data, const XML_Char*) { static_cast<Builder*>(data)->end(); }

// Line (from 1) and column (in characters, from 1) of a byte offset, counting line breaks as
// expat does: LF, CR LF and a lone CR.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || (byte == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (byte != '\r' && (byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

Result<Document> Document::parse(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail(fmt::format("document too large ({} bytes)", text.size()));
  }
  // XML has no NUL character, and a text with NUL bytes is most likely UTF-16 or UTF-32
  // without a byte order mark, which expat would decode as such; every position here counts
  // the bytes of an 8-bit encoding, so such a text is refused with expat's word for the
  // character.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const auto [line, column] = line_and_column(text, nul);
    return fail(fmt::format("not well-formed (invalid token) at line {}, column {}", line, column));
  }
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) return fail("out of memory");
  XML_SetReturnNSTriplet(parser.get(), 1);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), kAmplificationThreshold);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMaximumAmplification);
  // Parameter entities and external entities are never read: a document cannot make the
  // reader open files or URLs.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  Builder builder;
  builder.text = text;
  builder.parser = parser.get();
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), on_start, on_end);

  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
      XML_STATUS_ERROR) {
    const XML_Error code = XML_GetErrorCode(parser.get());
    const char* message = XML_ErrorString(code);
    return fail(fmt::format("{} at line {}, column {}", message ? message : "unknown error",
                            XML_GetCurrentLineNumber(parser.get()),
                            XML_GetCurrentColumnNumber(parser.get()) + 1));
  }
  if (builder.elements.empty()) return fail("no element found at line 1, column 1");

  Document document;
  document.elements_ = std::move(builder.elements);
  return document;
}

const Attribute* Document::attribute(const Element& element, std::string_view local_name) {
  for (const Attribute& attribute : element.attributes) {
    if (attribute.prefix.empty() && attribute.local_name == local_name) return &attribute;
  }
  return nullptr;
}

std::optional<std::string_view> Document::attribute_value(const Element& element,
                                                          std::string_view local_name) {
  const Attribute* found = attribute(element, local_name);
  if (found == nullptr) return std::nullopt;
  return std::string_view(found->value);
}

bool Document::is_ancestor(ElementIndex ancestor, ElementIndex index) const {
  if (index >= elements_.size()) return false;
  std::optional<ElementIndex> current = elements_[index].parent;
  while (current) {
    if (*current == ancestor) return true;
    // Parents precede their children in document order, so the walk can stop early.
    if (*current < ancestor) return false;
    current = elements_[*current].parent;
  }
  return false;
}

}  // namespace pendravel::platform::xml
