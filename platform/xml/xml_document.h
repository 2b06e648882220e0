#pragma once

// A read-only XML document with byte positions, built from expat's events. Elements are kept
// in document order (the order of their start tags), so walking every element is a loop over
// indices and never recursion.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pendravel::platform::xml {

// Bytes [begin, end) of the document text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Attribute {
  std::string prefix;  // "" when the name has no prefix
  std::string local_name;
  std::string namespace_uri;  // "" when the attribute has no namespace
  std::string value;          // as expat delivers it: entities resolved, normalised
  Span value_span;            // the raw value between its quotes
  Span span;                  // the whole attribute, from its name through its closing quote
  // False for a value defaulted by the document type declaration: it is not written in the
  // tag, and both spans are then empty, at the tag's closing "/>" or ">".
  bool specified = true;
};

using ElementIndex = std::size_t;

struct Element {
  std::string namespace_uri;  // "" when the element has no namespace
  std::string local_name;
  std::string prefix;  // "" when the name has no prefix
  std::optional<ElementIndex> parent;
  std::vector<ElementIndex> children;  // element children, in document order
  Span range;      // from its '<' to just past the '>' of its end tag or self-closing tag
  Span start_tag;  // from its '<' to just past the '>' of its start tag
  std::vector<Attribute> attributes;  // in the order written
  std::size_t depth = 0;              // 0 for the root element
  // True for an element written in an entity's replacement text (<!ENTITY e "<g/>"> ... &e;).
  // It has no bytes of its own in the document: range and start_tag are the span of the
  // entity reference in the document ("&e;"), and its attributes' spans are empty at its
  // start. Every element from one reference shares that span.
  bool from_entity = false;
};

class Document {
 public:
  // Parses text. Document type declarations are allowed and there is no limit on the number of
  // nodes; entity expansion is capped, so an entity bomb is refused ("limit on input
  // amplification factor (from DTD and entities) breached ..."). No external entity or file is
  // ever read. The error is the reader's own message with its line (from 1) and column (in
  // characters, from 1): "mismatched tag at line 2, column 6". Texts of 2 GiB or more are
  // refused, and so are texts with a NUL byte (UTF-16 or UTF-32 texts: positions here are
  // those of an 8-bit encoding such as UTF-8). Safe on any thread; the document is immutable and
  // may be shared.
  static Result<Document> parse(std::string_view text);

  // Every element in document order; element 0 is the root.
  const std::vector<Element>& elements() const { return elements_; }
  const Element& element(ElementIndex index) const { return elements_[index]; }
  const Element& root() const { return elements_.front(); }

  // The attribute of the element with this local name and no prefix, if any.
  static const Attribute* attribute(const Element& element, std::string_view local_name);
  static std::optional<std::string_view> attribute_value(const Element& element,
                                                         std::string_view local_name);

  // True when ancestor is a proper ancestor of index.
  bool is_ancestor(ElementIndex ancestor, ElementIndex index) const;

 private:
  Document() = default;
  std::vector<Element> elements_;
};

}  // namespace pendravel::platform::xml
