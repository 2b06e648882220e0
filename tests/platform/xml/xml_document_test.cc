/*
 * Tests Document::parse by comparing what it builds with the bytes of the source text: elements in
 * document order with depth, parent and children, and attributes with their resolved values and
 * byte spans. dump turns a parsed document into indented text whose bracketed parts are the bytes
 * each span covers, so that one string comparison checks names, namespaces and positions together,
 * and it checks that parents and children agree as it goes. Other tests cover error messages with
 * line and column, DTD entities and default attributes, the amplification limit, very deep and
 * very wide documents, and random documents whose expected spans are recorded while they are
 * written.
 */
#include "platform/xml/xml_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace pendravel::platform::xml {
namespace {

// A span out of order or past the end of the text fails the test and gives a marker text, instead
// of letting substr throw.
std::string_view slice(std::string_view text, Span span) {
  EXPECT_LE(span.begin, span.end);
  EXPECT_LE(span.end, text.size());
  if (span.begin > span.end || span.end > text.size()) return "<out of range>";
  return text.substr(span.begin, span.end - span.begin);
}

std::string qualified(const std::string& prefix, const std::string& local) {
  // An empty prefix gives the bare local name, and any other gives "prefix:local".
  return prefix.empty() ? local : prefix + ":" + local;
}

// One line per element, indented by depth, with the texts its spans cover:
//   name {uri} range=[...] tag=[...]
//     @name {uri} = "value" value=[raw] span=[raw]
std::string dump(std::string_view text, const Document& document) {
  std::string out;
  for (std::size_t i = 0; i < document.elements().size(); ++i) {
    const Element& e = document.element(i);
    // Two spaces per level of depth; attributes go two spaces deeper than their element.
    out += std::string(e.depth * 2, ' ');
    out += qualified(e.prefix, e.local_name);
    if (!e.namespace_uri.empty()) out += " {" + e.namespace_uri + "}";
    if (e.from_entity) out += " (entity)";
    out += fmt::format(" range=[{}]", slice(text, e.range));
    // For a self-closing element the start tag is the whole range, as with "<rect/>", so the tag
    // is shown only when the two differ.
    if (e.start_tag != e.range) out += fmt::format(" tag=[{}]", slice(text, e.start_tag));
    out += "\n";
    for (const Attribute& a : e.attributes) {
      out += std::string(e.depth * 2 + 2, ' ');
      out += "@" + qualified(a.prefix, a.local_name);
      if (!a.namespace_uri.empty()) out += " {" + a.namespace_uri + "}";
      // The first value is the resolved text, value= gives the raw bytes between the quotes, and
      // span= gives the whole attribute as written.
      out += fmt::format(" = \"{}\" value=[{}] span=[{}]", a.value, slice(text, a.value_span),
                         slice(text, a.span));
      if (!a.specified) out += " (default)";
      out += "\n";
    }
    // Parent and children must agree with document order and depth.
    for (std::size_t child : e.children) {
      // Elements are stored in document order, parents before children, so each child index is
      // above its parent's.
      EXPECT_GT(child, i);
      EXPECT_EQ(document.element(child).parent, i);
      EXPECT_EQ(document.element(child).depth, e.depth + 1);
    }
  }
  return out;
}

TEST(XmlDocument, ElementAndAttributePositions) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view expected;
  };
  // Spans count bytes, so multi-byte characters before an element shift them. Values are resolved
  // and normalised while the spans stay raw: "&lt;&amp;&#x41;&quot;" gives <&A", the newline and
  // tab in "x\n\ty" each become a space, giving "x  y", and CRLF in "1\r\n2" first becomes one
  // line end and then one space, giving "1 2".
  const Case cases[] = {
      {"self-closing and nested",
       "<?xml version=\"1.0\"?>\n<svg a=\"1\"><g id='x'><rect/></g> <path d=\"M0 0\" /></svg>\n",
       "svg range=[<svg a=\"1\"><g id='x'><rect/></g> <path d=\"M0 0\" /></svg>] tag=[<svg "
       "a=\"1\">]\n"
       "  @a = \"1\" value=[1] span=[a=\"1\"]\n"
       "  g range=[<g id='x'><rect/></g>] tag=[<g id='x'>]\n"
       "    @id = \"x\" value=[x] span=[id='x']\n"
       "    rect range=[<rect/>]\n"
       "  path range=[<path d=\"M0 0\" />]\n"
       "    @d = \"M0 0\" value=[M0 0] span=[d=\"M0 0\"]\n"},
      {"'>' and the other quote inside values", "<r a='x>y\"z' b=\"if a > b then 'c'\"/>",
       "r range=[<r a='x>y\"z' b=\"if a > b then 'c'\"/>]\n"
       "  @a = \"x>y\"z\" value=[x>y\"z] span=[a='x>y\"z']\n"
       "  @b = \"if a > b then 'c'\" value=[if a > b then 'c'] span=[b=\"if a > b then 'c'\"]\n"},
      {"entities and normalisation: value resolved, span raw",
       "<r a=\"&lt;&amp;&#x41;&quot;\" b=\"x\n\ty\" c = 'sp' ></r>",
       "r range=[<r a=\"&lt;&amp;&#x41;&quot;\" b=\"x\n\ty\" c = 'sp' ></r>] tag=[<r "
       "a=\"&lt;&amp;&#x41;&quot;\" b=\"x\n\ty\" c = 'sp' >]\n"
       "  @a = \"<&A\"\" value=[&lt;&amp;&#x41;&quot;] span=[a=\"&lt;&amp;&#x41;&quot;\"]\n"
       "  @b = \"x  y\" value=[x\n\ty] span=[b=\"x\n\ty\"]\n"
       "  @c = \"sp\" value=[sp] span=[c = 'sp']\n"},
      {"multi-byte text before and inside", "<!-- é --><a t=\"ü€\"><b/>ß</a >",
       "a range=[<a t=\"ü€\"><b/>ß</a >] tag=[<a t=\"ü€\">]\n"
       "  @t = \"ü€\" value=[ü€] span=[t=\"ü€\"]\n"
       "  b range=[<b/>]\n"},
      {"byte order mark and CRLF line ends", "\xef\xbb\xbf<a\r\n b=\"1\r\n2\">\r\n<c/></a>",
       "a range=[<a\r\n b=\"1\r\n2\">\r\n<c/></a>] tag=[<a\r\n b=\"1\r\n2\">]\n"
       "  @b = \"1 2\" value=[1\r\n2] span=[b=\"1\r\n2\"]\n"
       "  c range=[<c/>]\n"},
      {"empty value and end tag with space", "<a\n  x=\"\"\n></a\n>",
       "a range=[<a\n  x=\"\"\n></a\n>] tag=[<a\n  x=\"\"\n>]\n"
       "  @x = \"\" value=[] span=[x=\"\"]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = Document::parse(c.text);
    // The error comes as text and is printed when parsing unexpectedly fails.
    ASSERT_TRUE(document.has_value()) << document.error();
    EXPECT_EQ(dump(c.text, *document), c.expected);
  }
}

TEST(XmlDocument, NamespacesAndPrefixes) {
  const std::string_view text =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:p=\"urn:p\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\">"
      "<p:pendravel p:a=\"1\" b=\"2\"/>"
      "<use xlink:href=\"#a\" xml:space=\"preserve\"/>"
      "<q:x xmlns:q=\"urn:q\" xmlns=\"\"><y/></q:x>"
      "</svg>";
  auto document = Document::parse(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  // Namespace declarations are not attributes; a prefixed attribute has its namespace, an
  // unprefixed one none, whatever the default namespace.
  EXPECT_EQ(dump(text, *document),
            "svg {http://www.w3.org/2000/svg} range=[" + std::string(text) + "] tag=[" +
                std::string(text.substr(0, text.find('>') + 1)) +
                "]\n"
                "  @width = \"10\" value=[10] span=[width=\"10\"]\n"
                "  p:pendravel {urn:p} range=[<p:pendravel p:a=\"1\" b=\"2\"/>]\n"
                "    @p:a {urn:p} = \"1\" value=[1] span=[p:a=\"1\"]\n"
                "    @b = \"2\" value=[2] span=[b=\"2\"]\n"
                "  use {http://www.w3.org/2000/svg} range=[<use xlink:href=\"#a\" "
                "xml:space=\"preserve\"/>]\n"
                "    @xlink:href {http://www.w3.org/1999/xlink} = \"#a\" value=[#a] "
                "span=[xlink:href=\"#a\"]\n"
                "    @xml:space {http://www.w3.org/XML/1998/namespace} = \"preserve\" "
                "value=[preserve] span=[xml:space=\"preserve\"]\n"
                "  q:x {urn:q} range=[<q:x xmlns:q=\"urn:q\" xmlns=\"\"><y/></q:x>] tag=[<q:x "
                "xmlns:q=\"urn:q\" xmlns=\"\">]\n"
                "    y range=[<y/>]\n");

  // Indices follow document order: svg is 0, p:pendravel is 1 and use is 2.
  const Element& pendravel = document->element(1);
  EXPECT_EQ(Document::attribute_value(pendravel, "b"), "2");
  // The lookup is for attributes without a prefix only.
  EXPECT_EQ(Document::attribute_value(pendravel, "a"), std::nullopt);
  EXPECT_EQ(Document::attribute(document->element(2), "href"), nullptr);
}

TEST(XmlDocument, ErrorsGiveLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", "no element found at line 1, column 1"},
      {"<svg>", "no element found at line 1, column 6"},
      {"<svg>\n  <g></svg>", "mismatched tag at line 2, column 8"},
      {"<svg a=\"1\" a=\"2\"/>", "duplicate attribute at line 1, column 12"},
      {"<a>&nope;</a>", "undefined entity at line 1, column 4"},
      {"<a/><b/>", "junk after document element at line 1, column 5"},
      {"<a x=1/>", "not well-formed (invalid token) at line 1, column 6"},
      {"<p:a/>", "unbound prefix at line 1, column 1"},
      {"<a>\xff</a>", "not well-formed (invalid token) at line 1, column 4"},
      // No NUL character, so no UTF-16 text without a byte order mark either.
      {std::string_view("<a>\r\n\xc3\xa9\r\0</a>", 11),
       "not well-formed (invalid token) at line 3, column 1"},
      {std::string_view("<\0s\0v\0g\0/\0>\0", 12),
       "not well-formed (invalid token) at line 1, column 2"},
      {std::string_view("\0<\0s\0v\0g\0/\0>", 12),
       "not well-formed (invalid token) at line 1, column 1"},
      {std::string_view("<a>\n\xc3\xa9\0</a>", 9),
       "not well-formed (invalid token) at line 2, column 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto document = Document::parse(c.text);
    // ASSERT rather than EXPECT, because error() is only meaningful on a failed result.
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error(), c.expected);
  }
}

TEST(XmlDocument, DocumentTypeDeclarationsAreAllowed) {
  // The ns entity is used inside xmlns, so the default namespace, and with it the namespace of the
  // elements from part, comes through an entity.
  const std::string_view text =
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n"
      "  <!ENTITY ns \"http://www.w3.org/2000/svg\">\n"
      "  <!ENTITY part \"<g id='e'><rect width='1'/></g>\">\n"
      "  <!ATTLIST svg version CDATA \"1.1\">\n"
      "]>\n"
      "<svg xmlns=\"&ns;\" id=\"r\">&part;<circle r=\"2\"/></svg>";
  auto document = Document::parse(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  // Elements from the entity sit on its reference; a defaulted attribute has no bytes.
  EXPECT_EQ(dump(text, *document),
            "svg {http://www.w3.org/2000/svg} range=[<svg xmlns=\"&ns;\" "
            "id=\"r\">&part;<circle r=\"2\"/></svg>] tag=[<svg xmlns=\"&ns;\" id=\"r\">]\n"
            "  @id = \"r\" value=[r] span=[id=\"r\"]\n"
            "  @version = \"1.1\" value=[] span=[] (default)\n"
            "  g {http://www.w3.org/2000/svg} (entity) range=[&part;]\n"
            "    @id = \"e\" value=[] span=[]\n"
            "    rect {http://www.w3.org/2000/svg} (entity) range=[&part;]\n"
            "      @width = \"1\" value=[] span=[]\n"
            "  circle {http://www.w3.org/2000/svg} range=[<circle r=\"2\"/>]\n"
            "    @r = \"2\" value=[2] span=[r=\"2\"]\n");
}

TEST(XmlDocument, NestedEntitiesStayWithinTheText) {
  const std::string_view text =
      "<!DOCTYPE a [<!ENTITY in \"<c/><c/>\"><!ENTITY out \"<b>&in;&in;</b>\">]>"
      "<a>&out;</a>";
  auto document = Document::parse(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  // One a, one b from out and four c from the two in references: 1 + 1 + 4 = 6.
  ASSERT_EQ(document->elements().size(), 6u);
  for (std::size_t i = 1; i < 6; ++i) {
    SCOPED_TRACE(i);
    const Element& e = document->element(i);
    EXPECT_TRUE(e.from_entity);
    // Even the c elements from the inner entity point at &out;, the only reference that is
    // actually in the text.
    EXPECT_EQ(slice(text, e.range), "&out;");
  }
}

TEST(XmlDocument, BillionLaughsIsRefused) {
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  text += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  // Each level holds ten references to the level below, so lol9 would expand to 10^9 copies of
  // "lol".
  for (int i = 2; i <= 9; ++i) {
    text += fmt::format("<!ENTITY lol{} \"", i);
    for (int k = 0; k < 10; ++k) text += fmt::format("&lol{};", i - 1);
    text += "\">\n";
  }
  text += "]>\n<lolz>&lol9;</lolz>\n";
  auto document = Document::parse(text);
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error(),
            "limit on input amplification factor (from DTD and entities) breached at line 14, "
            "column 7");

  // The same with elements in place of text: nothing like 10^9 elements is ever built.
  std::string elements = "<!DOCTYPE a [<!ENTITY e0 \"<g/>\">\n";
  // The same tenfold build, so e9 would make 10^9 g elements.
  for (int i = 1; i <= 9; ++i) {
    elements += fmt::format("<!ENTITY e{} \"", i);
    for (int k = 0; k < 10; ++k) elements += fmt::format("&e{};", i - 1);
    elements += "\">\n";
  }
  elements += "]><a>&e9;</a>";
  auto refused = Document::parse(elements);
  ASSERT_FALSE(refused.has_value());
  // Only the start of the message is checked; its line and column are not pinned here.
  EXPECT_TRUE(refused.error().starts_with("limit on input amplification factor"))
      << refused.error();
}

TEST(XmlDocument, HundredThousandNestedGroups) {
  constexpr std::size_t kDepth = 100000;
  std::string text = "<svg>";
  for (std::size_t i = 0; i < kDepth; ++i) text += "<g>";
  text += "<rect id=\"deep\"/>";
  for (std::size_t i = 0; i < kDepth; ++i) text += "</g>";
  text += "</svg>";
  auto document = Document::parse(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  // svg, kDepth nested g elements and the one rect.
  ASSERT_EQ(document->elements().size(), kDepth + 2);
  const Element& deep = document->elements().back();
  // svg is at depth 0 and the g elements at 1 to kDepth, which puts the rect at kDepth + 1.
  EXPECT_EQ(deep.depth, kDepth + 1);
  EXPECT_EQ(slice(text, deep.range), "<rect id=\"deep\"/>");
  const Element& outer = document->element(1);
  // The outermost g begins after the 5 bytes of "<svg>" and ends before the 6 bytes of "</svg>".
  EXPECT_EQ(outer.range.begin, 5u);
  EXPECT_EQ(outer.range.end, text.size() - 6);
  EXPECT_TRUE(document->is_ancestor(0, kDepth + 1));
  EXPECT_TRUE(document->is_ancestor(1, kDepth + 1));
  EXPECT_FALSE(document->is_ancestor(kDepth + 1, 1));
  // is_ancestor is strict: an element is not its own ancestor.
  EXPECT_FALSE(document->is_ancestor(kDepth + 1, kDepth + 1));
}

TEST(XmlDocument, ManySiblingsAndAttributes) {
  std::string text = "<svg";
  for (int i = 0; i < 2000; ++i) text += fmt::format(" a{}=\"{}\"", i, i);
  text += ">";
  for (int i = 0; i < 50000; ++i) text += "<g/>";
  text += "</svg>";
  auto document = Document::parse(text);
  ASSERT_TRUE(document.has_value()) << document.error();
  EXPECT_EQ(document->root().children.size(), 50000u);
  ASSERT_EQ(document->root().attributes.size(), 2000u);
  const Attribute& last = document->root().attributes.back();
  // The last attribute's span ends at its closing quote, without the ">" that follows it.
  EXPECT_EQ(slice(text, last.span), "a1999=\"1999\"");
}

// Random documents, written with random white space, quotes and escapes: every element's
// range and start tag and every attribute's spans cover exactly the bytes written for them.
TEST(XmlDocument, RandomDocumentsReadBackExactly) {
  // A fixed seed writes the same 200 documents on every run, so a failing round can be replayed.
  std::mt19937 random(20261216);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Indices 0 and 1 give no space or one space, which is all that is used around "=" and before
  // the end tag's ">".
  const std::string_view spaces[] = {"", " ", "\n", "\t ", "\r\n  "};
  const std::string_view pieces[] = {"a", ">", "<", "&amp;", "&#62;", "'", "\"", " ", "é", "/"};

  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    struct Expected {
      std::string name, range, tag;
      std::vector<std::string> attributes;  // "name|value|raw value|raw attribute"
    };
    std::vector<Expected> expected;
    std::string text;
    // Writes one element and its children; returns its index in expected.
    auto write = [&](auto&& self, int depth) -> void {
      // The index is taken before the children are written, so expected ends up in document order,
      // as the parser stores elements.
      const std::size_t index = expected.size();
      expected.push_back({});
      const std::string name = "e" + std::to_string(pick(5));
      expected[index].name = name;
      const std::size_t begin = text.size();
      text += "<" + name;
      const int attributes = pick(4);
      for (int a = 0; a < attributes; ++a) {
        text += " ";
        text += spaces[pick(5)];
        const std::string attribute = "a" + std::to_string(a);
        const char quote = pick(2) ? '"' : '\'';
        std::string raw, value;
        for (int k = pick(5); k > 0; --k) {
          std::string_view piece = pieces[pick(10)];
          // A raw "<" and the quote that delimits the value cannot appear in it, so both are
          // written as &lt;; the other quote and ">" stay raw.
          if (piece == "<" || (piece.size() == 1 && piece[0] == quote)) piece = "&lt;";
          raw += piece;
          // The resolved value keeps raw pieces as they are and replaces each escape with the
          // character it stands for.
          value += piece == "&amp;" ? "&" : piece == "&#62;" ? ">" : piece == "&lt;" ? "<" : piece;
        }
        const std::size_t attribute_begin = text.size();
        text += attribute + std::string(spaces[pick(2)]) + "=" + std::string(spaces[pick(2)]) +
                quote + raw + quote;
        expected[index].attributes.push_back(attribute + "|" + value + "|" + raw + "|" +
                                             text.substr(attribute_begin));
      }
      text += spaces[pick(5)];
      // Past depth 4 an element closes itself, which keeps the random tree at most six levels
      // deep.
      if (depth > 4 || pick(3) == 0) {
        text += "/>";
        // A self-closing element's range is exactly its start tag.
        expected[index].tag = text.substr(begin);
        expected[index].range = expected[index].tag;
        return;
      }
      text += ">";
      expected[index].tag = text.substr(begin);
      for (int c = pick(4); c > 0; --c) {
        // Text and an entity between children must not move the children's spans.
        text += pick(2) ? "text&amp;" : "";
        self(self, depth + 1);
      }
      text += "</" + name + std::string(spaces[pick(2)]) + ">";
      expected[index].range = text.substr(begin);
    };
    // The optional XML declaration means the root element does not always start at offset 0.
    text = pick(2) ? "<?xml version=\"1.0\"?>\n" : "";
    write(write, 0);

    auto document = Document::parse(text);
    ASSERT_TRUE(document.has_value()) << document.error() << "\n" << text;
    ASSERT_EQ(document->elements().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Element& e = document->element(i);
      EXPECT_EQ(e.local_name, expected[i].name);
      EXPECT_EQ(slice(text, e.range), expected[i].range);
      EXPECT_EQ(slice(text, e.start_tag), expected[i].tag);
      // Compared as a whole list, so the attributes must also come back in the order they were
      // written.
      std::vector<std::string> attributes;
      for (const Attribute& a : e.attributes) {
        attributes.push_back(a.local_name + "|" + a.value + "|" +
                             std::string(slice(text, a.value_span)) + "|" +
                             std::string(slice(text, a.span)));
      }
      EXPECT_EQ(attributes, expected[i].attributes);
    }
  }
}

}  // namespace
}  // namespace pendravel::platform::xml
