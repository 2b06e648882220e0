/*
 * Turns WGSL source text into a Module by tokenizing it and running a recursive-descent parser
 * over the tokens. The Parser keeps a cursor into its token vector, the end position of the last
 * consumed token for placing "missing ';'" errors, and a nesting counter shared by types, blocks,
 * if statements and expressions. module() loops over top-level declarations, each preceded by
 * optional attributes, and hands them to the struct, var, const and fn parsers, which descend into
 * types, statements and expressions. Expressions follow WGSL's restricted operator grammar and
 * record a tree depth for the passes that walk them later. Constructs outside the subset, such as
 * pointers, switch and aliases, stop the parse with a positioned error.
 */
#include "platform/gpu/wgsl/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace pendravel::platform::gpu::wgsl {

namespace {

// kMaxDepth caps how deeply the parser's own functions recurse, counted in depth_ across nested
// types, blocks, if chains, expressions and prefix operators. kMaxTreeDepth caps the height of
// expression trees, including parts built by loops rather than recursion.
constexpr int kMaxDepth = 128;
constexpr int kMaxTreeDepth = 256;

// The enum whose spelling is the text, among the values given.
template <class E, std::size_t N>
std::optional<E> from_spelling(std::string_view text, const E (&values)[N]) {
  // A linear scan that returns the first value whose spelling matches. It returns nullopt when
  // nothing matches, and each caller either maps that to a fallback value or reports an error.
  for (E value : values) {
    if (spelling(value) == text) return value;
  }
  return std::nullopt;
}

// Only enumerators listed in these tables can be produced from source text. binary() and
// parse_unary() dereference their lookups without checking, so every operator string they receive
// must be spelt by an entry here.
constexpr BinaryOp kBinaryOps[] = {
    BinaryOp::Add,        BinaryOp::Subtract,    BinaryOp::Multiply,  BinaryOp::Divide,
    BinaryOp::Remainder,  BinaryOp::BitAnd,      BinaryOp::BitOr,     BinaryOp::BitXor,
    BinaryOp::LogicalAnd, BinaryOp::LogicalOr,   BinaryOp::ShiftLeft, BinaryOp::ShiftRight,
    BinaryOp::Equal,      BinaryOp::NotEqual,    BinaryOp::Less,      BinaryOp::Greater,
    BinaryOp::LessEqual,  BinaryOp::GreaterEqual};
// A symbol token that spells one of these entries turns a simple statement into an assignment.
constexpr AssignOp kAssignOps[] = {AssignOp::Assign,    AssignOp::Add,       AssignOp::Subtract,
                                   AssignOp::Multiply,  AssignOp::Divide,    AssignOp::Remainder,
                                   AssignOp::BitAnd,    AssignOp::BitOr,     AssignOp::BitXor,
                                   AssignOp::ShiftLeft, AssignOp::ShiftRight};
constexpr UnaryOp kUnaryOps[] = {UnaryOp::Negate, UnaryOp::Not, UnaryOp::Complement};
// An attribute name missing from this list still parses: it gets kind Unknown and keeps its name
// and arguments.
constexpr AttributeKind kAttributeKinds[] = {
    AttributeKind::Align,      AttributeKind::Binding,      AttributeKind::BlendSrc,
    AttributeKind::Builtin,    AttributeKind::Compute,      AttributeKind::Const,
    AttributeKind::Diagnostic, AttributeKind::Fragment,     AttributeKind::Group,
    AttributeKind::Id,         AttributeKind::Interpolate,  AttributeKind::Invariant,
    AttributeKind::Location,   AttributeKind::MustUse,      AttributeKind::Size,
    AttributeKind::Vertex,     AttributeKind::WorkgroupSize};
// A @builtin argument that is not spelt by one of these entries fails with "unknown built-in
// value".
constexpr BuiltinValue kBuiltinValues[] = {BuiltinValue::VertexIndex,
                                           BuiltinValue::InstanceIndex,
                                           BuiltinValue::Position,
                                           BuiltinValue::FrontFacing,
                                           BuiltinValue::FragDepth,
                                           BuiltinValue::SampleIndex,
                                           BuiltinValue::SampleMask,
                                           BuiltinValue::LocalInvocationId,
                                           BuiltinValue::LocalInvocationIndex,
                                           BuiltinValue::GlobalInvocationId,
                                           BuiltinValue::WorkgroupId,
                                           BuiltinValue::NumWorkgroups};
constexpr InterpolationType kInterpolationTypes[] = {
    InterpolationType::Perspective, InterpolationType::Linear, InterpolationType::Flat};
constexpr InterpolationSampling kInterpolationSamplings[] = {
    InterpolationSampling::Center, InterpolationSampling::Centroid, InterpolationSampling::Sample};
// Handle is not spelt in WGSL text.
constexpr AddressSpace kAddressSpaces[] = {AddressSpace::Function, AddressSpace::Private,
                                           AddressSpace::Workgroup, AddressSpace::Uniform,
                                           AddressSpace::Storage};
// A storage access mode must be one of these words. Any other identifier fails with "unknown
// access mode".
constexpr std::string_view kAccessModes[] = {"read", "write", "read_write"};

// Names that start a template list in an expression: `vec4<f32>(...)`, `bitcast<u32>(x)`.
bool is_template_name(std::string_view name) {
  // Only these names let a following '<' open a template list in an expression. For any other
  // identifier the '<' is left to parse_relational, so `a < b` is read as a comparison. The set is
  // built once, on the first call, and std::less<> lets a string_view be looked up without
  // building a string.
  static const std::set<std::string, std::less<>> names = {"vec2",
                                                           "vec3",
                                                           "vec4",
                                                           "mat2x2",
                                                           "mat2x3",
                                                           "mat2x4",
                                                           "mat3x2",
                                                           "mat3x3",
                                                           "mat3x4",
                                                           "mat4x2",
                                                           "mat4x3",
                                                           "mat4x4",
                                                           "array",
                                                           "bitcast",
                                                           "ptr",
                                                           "atomic",
                                                           "texture_2d",
                                                           "texture_1d",
                                                           "texture_3d",
                                                           "texture_cube",
                                                           "texture_2d_array",
                                                           "texture_multisampled_2d",
                                                           "texture_storage_2d"};
  return names.count(name) > 0;
}

// A Parser is used once: module() consumes its tokens. The vector must end with an End token,
// because peek() clamps to the last token and next() never moves past it.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Attributes are parsed before the declaration keyword is known. They are attached to vars and
  // functions and rejected on structs and consts. Stray ';' at module scope are skipped, and the
  // first error ends the parse with no recovery.
  Result<Module> module() {
    Module m;
    while (!at_end()) {
      if (accept(";")) continue;
      std::vector<Attribute> attributes = PENDRAVEL_TRY(parse_attributes());
      // `t` is read only in the error branches, before anything else has been consumed, so it
      // still names the token that starts the declaration.
      const Token& t = peek();
      if (is_word("struct")) {
        if (!attributes.empty())
          return fail(error_at(attributes[0].pos, "a struct takes no attributes"));
        m.structs.push_back(PENDRAVEL_TRY(parse_struct()));
      } else if (is_word("var")) {
        auto g = PENDRAVEL_TRY(parse_global_var());
        g->attributes = std::move(attributes);
        m.globals.push_back(std::move(g));
      } else if (is_word("const")) {
        if (!attributes.empty())
          return fail(error_at(attributes[0].pos, "a const takes no attributes"));
        m.consts.push_back(PENDRAVEL_TRY(parse_const()));
        // parse_const stops after the initializer, so the module-level ';' is required here.
        PENDRAVEL_TRY_VOID(expect_semicolon());
      } else if (is_word("fn")) {
        auto f = PENDRAVEL_TRY(parse_function());
        f->attributes = std::move(attributes);
        m.functions.push_back(std::move(f));
      } else if (is_word("alias") || is_word("override") || is_word("enable") ||
                 is_word("requires") || is_word("diagnostic") || is_word("const_assert")) {
        return fail(error_at(t.pos, fmt::format("'{}' is not supported", t.text)));
      } else if (is_word("let")) {
        return fail(error_at(t.pos, "'let' is not allowed at module scope; use 'const'"));
      } else {
        return fail(error_at(t.pos, fmt::format("expected a declaration, found {}", describe(t))));
      }
    }
    return m;
  }

 private:
  // --- tokens ---
  const Token& peek(std::size_t ahead = 0) const {
    // The clamp means lookahead past the end returns the End token instead of reading out of
    // range.
    std::size_t i = std::min(at_ + ahead, tokens_.size() - 1);
    return tokens_[i];
  }
  bool at_end() const { return peek().kind == TokenKind::End; }
  const Token& next() {
    const Token& t = tokens_[at_];
    // Once at the last token, repeated calls keep returning End. previous_end_ records where the
    // consumed token stopped, for expect_semicolon.
    if (at_ + 1 < tokens_.size()) ++at_;
    previous_end_ = t.end;
    return t;
  }
  bool is_symbol(std::string_view s, std::size_t ahead = 0) const {
    return peek(ahead).kind == TokenKind::Symbol && peek(ahead).text == s;
  }
  bool is_word(std::string_view s) const {
    return peek().kind == TokenKind::Identifier && peek().text == s;
  }
  bool accept(std::string_view s) {
    if (is_symbol(s)) {
      next();
      return true;
    }
    return false;
  }
  static std::string describe(const Token& t) {
    if (t.kind == TokenKind::End) return "end of file";
    return fmt::format("'{}'", t.text);
  }
  Result<void> expect(std::string_view s) {
    if (accept(s)) return {};
    // Sending ';' here makes every missing semicolon be reported at the end of the previous token,
    // not at the unexpected one.
    if (s == ";") return expect_semicolon();
    return fail(error_at(peek().pos, fmt::format("expected '{}', found {}", s, describe(peek()))));
  }
  // A missing ';' is reported just after the token it should follow.
  Result<void> expect_semicolon() {
    if (accept(";")) return {};
    return fail(error_at(previous_end_, fmt::format("expected ';' before {}", describe(peek()))));
  }
  // The closing '>' of a template list; splits '>>', '>=' and '>>=' as WGSL's template
  // disambiguation does.
  Result<void> expect_template_close() {
    // The token is rewritten in place, not consumed. For `array<vec4<f32>>` the inner close sees
    // ">>", drops its first '>' and shifts its column by one, so the outer close then finds a
    // plain ">". In the same way ">=" becomes "=" and ">>=" becomes ">=". A lone ">" falls through
    // to expect(">").
    Token& t = tokens_[at_];
    if (t.kind == TokenKind::Symbol && t.text.size() > 1 && t.text[0] == '>') {
      t.text.erase(0, 1);
      previous_end_ = {t.pos.line, t.pos.column + 1};
      t.pos.column += 1;
      return {};
    }
    return expect(">");
  }
  Result<std::pair<std::string, SourcePos>> expect_name(std::string_view what) {
    const Token& t = peek();
    if (t.kind != TokenKind::Identifier) {
      return fail(error_at(t.pos, fmt::format("expected {}, found {}", what, describe(t))));
    }
    PENDRAVEL_TRY_VOID(refuse_keyword(t, what));
    // '_' is kept for phony assignments, and names beginning with "__" are refused as well.
    if (t.text == "_") {
      return fail(error_at(t.pos, fmt::format("'_' cannot be used as {}", what)));
    }
    if (t.text.starts_with("__")) {
      return fail(error_at(t.pos, fmt::format("names must not start with '__': '{}'", t.text)));
    }
    // `t` refers into tokens_, which is never resized, so it stays valid after next() and the name
    // is copied out of it.
    next();
    return std::pair{t.text, t.pos};
  }

  // Keywords and reserved words are never names.
  static Result<void> refuse_keyword(const Token& t, std::string_view what) {
    if (is_keyword(t.text)) {
      return fail(error_at(t.pos, fmt::format("expected {}, found keyword '{}'", what, t.text)));
    }
    if (is_reserved_word(t.text)) {
      return fail(
          error_at(t.pos, fmt::format("expected {}, found reserved word '{}'", what, t.text)));
    }
    return {};
  }

  // Increments depth_ for the lifetime of a parse function and decrements it in the destructor.
  // The count is therefore restored on every return path, including early failure returns.
  struct DepthGuard {
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    int& depth_;
  };
  Result<void> check_depth(SourcePos pos) {
    // The check runs before the guard increments the count. A call that sees 128 passes and raises
    // the count to 129, so the next nested call fails.
    if (depth_ > kMaxDepth) return fail(error_at(pos, "nesting is too deep"));
    return {};
  }

  // --- declarations ---
  Result<std::vector<Attribute>> parse_attributes() {
    std::vector<Attribute> result;
    // Each '@' starts a new attribute, and the loop ends at the first token that is not '@'.
    while (is_symbol("@")) {
      Attribute a;
      a.pos = next().pos;
      const Token& t = peek();
      if (t.kind != TokenKind::Identifier) {
        return fail(
            error_at(t.pos, fmt::format("expected an attribute name, found {}", describe(t))));
      }
      a.name = next().text;
      a.kind = from_spelling(a.name, kAttributeKinds).value_or(AttributeKind::Unknown);
      if (a.kind == AttributeKind::Builtin || a.kind == AttributeKind::Interpolate) {
        PENDRAVEL_TRY_VOID(parse_enumerant_arguments(a));
      } else if (accept("(")) {
        while (!is_symbol(")")) {
          a.args.push_back(PENDRAVEL_TRY(parse_expression()));
          if (!accept(",")) break;
        }
        PENDRAVEL_TRY_VOID(expect(")"));
      }
      result.push_back(std::move(a));
    }
    return result;
  }

  // @builtin(name) and @interpolate(type[, sampling]): their arguments are words of a fixed
  // set, not expressions.
  Result<void> parse_enumerant_arguments(Attribute& a) {
    // Errors here are reported at the attribute's '@' rather than at the bad word, except for an
    // unknown built-in value. A missing argument list, or an empty one, fails with "needs a name
    // as argument 1".
    std::vector<std::pair<std::string, SourcePos>> words;
    if (accept("(")) {
      while (!is_symbol(")")) {
        const Token& t = peek();
        if (t.kind != TokenKind::Identifier) {
          return fail(error_at(a.pos, fmt::format("attribute '@{}' needs a name as argument {}",
                                                  a.name, words.size() + 1)));
        }
        words.emplace_back(t.text, t.pos);
        next();
        if (!accept(",")) break;
      }
      PENDRAVEL_TRY_VOID(expect(")"));
    }
    if (words.empty()) {
      return fail(
          error_at(a.pos, fmt::format("attribute '@{}' needs a name as argument 1", a.name)));
    }
    // @builtin takes exactly one word and @interpolate one or two. For example,
    // `@interpolate(flat, center, x)` has three words and fails with "too many arguments".
    if (words.size() > (a.kind == AttributeKind::Builtin ? 1u : 2u)) {
      return fail(error_at(a.pos, fmt::format("attribute '@{}' has too many arguments", a.name)));
    }
    if (a.kind == AttributeKind::Builtin) {
      std::optional<BuiltinValue> value = from_spelling(words[0].first, kBuiltinValues);
      if (!value) {
        return fail(
            error_at(words[0].second, fmt::format("unknown built-in value '{}'", words[0].first)));
      }
      a.builtin = *value;
      return {};
    }
    std::optional<InterpolationType> type = from_spelling(words[0].first, kInterpolationTypes);
    if (!type) {
      return fail(error_at(a.pos, fmt::format("unknown interpolation type '{}'", words[0].first)));
    }
    a.interpolate_type = *type;
    if (words.size() > 1) {
      std::optional<InterpolationSampling> sampling =
          from_spelling(words[1].first, kInterpolationSamplings);
      if (!sampling) {
        return fail(
            error_at(a.pos, fmt::format("unknown interpolation sampling '{}'", words[1].first)));
      }
      a.interpolate_sampling = *sampling;
    }
    return {};
  }

  // The address space of `var<space>` or `var<space, access>`, after the '<'.
  Result<std::pair<AddressSpace, SourcePos>> parse_address_space() {
    // Called after the '<' has been consumed. It returns the position of the space name. Only
    // storage accepts an access mode: `var<uniform, read>` fails at 'read'. The closing '>' goes
    // through expect_template_close.
    const Token& t = peek();
    if (t.kind != TokenKind::Identifier) {
      return fail(error_at(t.pos, fmt::format("expected an address space, found {}", describe(t))));
    }
    std::optional<AddressSpace> space = from_spelling(t.text, kAddressSpaces);
    if (!space) return fail(error_at(t.pos, fmt::format("unknown address space '{}'", t.text)));
    SourcePos pos = next().pos;
    if (accept(",")) {
      const Token& mode = peek();
      if (*space != AddressSpace::Storage) {
        return fail(error_at(
            mode.pos, fmt::format("address space '{}' takes no access mode", spelling(*space))));
      }
      if (mode.kind != TokenKind::Identifier) {
        return fail(
            error_at(mode.pos, fmt::format("expected an access mode, found {}", describe(mode))));
      }
      if (std::find(std::begin(kAccessModes), std::end(kAccessModes), mode.text) ==
          std::end(kAccessModes)) {
        return fail(error_at(mode.pos, fmt::format("unknown access mode '{}'", mode.text)));
      }
      next();
    }
    PENDRAVEL_TRY_VOID(expect_template_close());
    return std::pair{*space, pos};
  }

  Result<std::unique_ptr<StructDecl>> parse_struct() {
    auto s = std::make_unique<StructDecl>();
    // The struct keeps the position of the 'struct' keyword and drops the position of its name.
    s->pos = next().pos;  // struct
    std::tie(s->name, std::ignore) = PENDRAVEL_TRY(expect_name("a struct name"));
    PENDRAVEL_TRY_VOID(expect("{"));
    // Members are separated by commas, and a trailing comma is allowed. The loop ends at the first
    // member that has no comma after it, and then '}' is required.
    while (!is_symbol("}")) {
      StructMember member;
      member.attributes = PENDRAVEL_TRY(parse_attributes());
      std::tie(member.name, member.pos) = PENDRAVEL_TRY(expect_name("a member name"));
      PENDRAVEL_TRY_VOID(expect(":"));
      member.type_expr = PENDRAVEL_TRY(parse_type());
      s->members.push_back(std::move(member));
      if (!accept(",")) break;
    }
    PENDRAVEL_TRY_VOID(expect("}"));
    if (s->members.empty())
      return fail(error_at(s->pos, fmt::format("struct '{}' has no members", s->name)));
    // A ';' after the closing brace is optional.
    accept(";");
    return s;
  }

  Result<std::unique_ptr<GlobalVar>> parse_global_var() {
    auto g = std::make_unique<GlobalVar>();
    g->pos = next().pos;  // var
    // g->pos is first set to the 'var' keyword and then replaced by the name's position. The
    // position of the address space is not kept.
    if (accept("<")) std::tie(g->address_space, std::ignore) = PENDRAVEL_TRY(parse_address_space());
    std::tie(g->name, g->pos) = PENDRAVEL_TRY(expect_name("a variable name"));
    if (accept(":")) g->type_expr = PENDRAVEL_TRY(parse_type());
    if (accept("=")) g->init = PENDRAVEL_TRY(parse_expression());
    PENDRAVEL_TRY_VOID(expect_semicolon());
    return g;
  }

  // The type is optional but the initializer is required. The trailing ';' is left to the caller.
  Result<std::unique_ptr<ConstDecl>> parse_const() {
    auto c = std::make_unique<ConstDecl>();
    next();  // const
    std::tie(c->name, c->pos) = PENDRAVEL_TRY(expect_name("a constant name"));
    if (accept(":")) c->type_expr = PENDRAVEL_TRY(parse_type());
    PENDRAVEL_TRY_VOID(expect("="));
    c->init = PENDRAVEL_TRY(parse_expression());
    return c;
  }

  Result<std::unique_ptr<FnDecl>> parse_function() {
    auto f = std::make_unique<FnDecl>();
    next();  // fn
    std::tie(f->name, f->pos) = PENDRAVEL_TRY(expect_name("a function name"));
    PENDRAVEL_TRY_VOID(expect("("));
    while (!is_symbol(")")) {
      Param p;
      p.attributes = PENDRAVEL_TRY(parse_attributes());
      std::tie(p.name, p.pos) = PENDRAVEL_TRY(expect_name("a parameter name"));
      PENDRAVEL_TRY_VOID(expect(":"));
      p.type_expr = PENDRAVEL_TRY(parse_type());
      f->params.push_back(std::move(p));
      if (!accept(",")) break;
    }
    PENDRAVEL_TRY_VOID(expect(")"));
    // Return attributes go between '->' and the type, as in `-> @location(0) vec4<f32>`.
    if (accept("->")) {
      f->return_attributes = PENDRAVEL_TRY(parse_attributes());
      f->return_type_expr = PENDRAVEL_TRY(parse_type());
    }
    // The '{' is checked here so that the error names the function. parse_block would only report
    // a generic expected '{'.
    if (!is_symbol("{")) {
      return fail(
          error_at(peek().pos, fmt::format("expected '{{' to start the body of '{}', found {}",
                                           f->name, describe(peek()))));
    }
    f->body = PENDRAVEL_TRY(parse_block());
    return f;
  }

  Result<TypeExpr> parse_type() {
    // Each nested type counts toward kMaxDepth, so deeply nested templates such as
    // array<array<...>> stop at the limit.
    PENDRAVEL_TRY_VOID(check_depth(peek().pos));
    DepthGuard guard(depth_);
    TypeExpr t;
    t.pos = peek().pos;
    std::tie(t.name, std::ignore) = PENDRAVEL_TRY(expect_name("a type"));
    if (accept("<")) PENDRAVEL_TRY_VOID(parse_template_args(t));
    return t;
  }

  Result<void> parse_template_args(TypeExpr& t) {
    // The first template argument is always a type.
    if (t.name == "ptr") return fail(error_at(t.pos, "pointers are not supported"));
    t.type_args.push_back(PENDRAVEL_TRY(parse_type()));
    // For array, the second argument is an element count, parsed as an additive expression so that
    // the '>' after it closes the list instead of starting a comparison. In `array<f32, 4>` the
    // type is f32, the size is 4, and then the list closes. `array<f32>` and `array<f32,>` leave
    // the size unset.
    if (t.name == "array" && accept(",")) {
      if (!is_symbol(">")) t.size = PENDRAVEL_TRY(parse_additive(PENDRAVEL_TRY(parse_unary())));
      accept(",");
    } else {
      // Other templates take further types. A trailing comma before '>' is accepted.
      while (accept(",")) {
        if (is_symbol(">")) break;
        t.type_args.push_back(PENDRAVEL_TRY(parse_type()));
      }
    }
    return expect_template_close();
  }

  // --- statements ---
  Result<std::vector<StmtPtr>> parse_block() {
    PENDRAVEL_TRY_VOID(check_depth(peek().pos));
    DepthGuard guard(depth_);
    PENDRAVEL_TRY_VOID(expect("{"));
    std::vector<StmtPtr> body;
    while (!is_symbol("}")) {
      // End of file inside a block is reported here as a missing '}'. This is clearer than the
      // error the expression parser would give.
      if (at_end()) return fail(error_at(peek().pos, "expected '}', found end of file"));
      if (accept(";")) continue;
      body.push_back(PENDRAVEL_TRY(parse_statement()));
    }
    // Consumes the closing '}'.
    next();
    return body;
  }

  // Only the kind and position are set; every other field keeps the default from Stmt.
  StmtPtr make(Stmt::Kind kind, SourcePos pos) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->pos = pos;
    return s;
  }

  Result<StmtPtr> parse_statement() {
    // The statement kind is chosen from the first token. Identifiers that are not statement
    // keywords, and any other token, fall through to the simple-statement parser.
    const Token& t = peek();
    SourcePos pos = t.pos;
    if (is_symbol("@")) return fail(error_at(pos, "statement attributes are not supported"));
    if (is_symbol("{")) {
      auto s = make(Stmt::Kind::Block, pos);
      s->body = PENDRAVEL_TRY(parse_block());
      return s;
    }
    if (t.kind == TokenKind::Identifier) {
      // Statement-level const, let and var share parse_declaration, and the ';' is added here
      // because for-loop initializers reuse it without one.
      if (t.text == "let" || t.text == "var" || t.text == "const") {
        auto s = PENDRAVEL_TRY(parse_declaration());
        PENDRAVEL_TRY_VOID(expect_semicolon());
        return s;
      }
      if (t.text == "return") {
        next();
        auto s = make(Stmt::Kind::Return, pos);
        // A return with ';' right after it has no value, and its expr stays empty.
        if (!is_symbol(";")) s->expr = PENDRAVEL_TRY(parse_expression());
        PENDRAVEL_TRY_VOID(expect_semicolon());
        return s;
      }
      if (t.text == "if") return parse_if();
      if (t.text == "for") return parse_for();
      if (t.text == "while") {
        next();
        auto s = make(Stmt::Kind::While, pos);
        s->expr = PENDRAVEL_TRY(parse_expression());
        s->body = PENDRAVEL_TRY(parse_block());
        return s;
      }
      if (t.text == "loop") {
        next();
        auto s = make(Stmt::Kind::Loop, pos);
        s->body = PENDRAVEL_TRY(parse_block());
        return s;
      }
      if (t.text == "break" || t.text == "continue" || t.text == "discard") {
        Stmt::Kind kind = t.text == "break"      ? Stmt::Kind::Break
                          : t.text == "continue" ? Stmt::Kind::Continue
                                                 : Stmt::Kind::Discard;
        next();
        // A 'break' followed by 'if' is refused explicitly. Without this check it would only fail
        // as a missing ';'.
        if (kind == Stmt::Kind::Break && is_word("if")) {
          return fail(error_at(pos, "'break if' is not supported"));
        }
        PENDRAVEL_TRY_VOID(expect_semicolon());
        return make(kind, pos);
      }
      if (t.text == "switch" || t.text == "continuing" || t.text == "const_assert") {
        return fail(error_at(pos, fmt::format("'{}' is not supported", t.text)));
      }
      if (t.text == "else") return fail(error_at(pos, "'else' without 'if'"));
    }
    auto s = PENDRAVEL_TRY(parse_simple_statement());
    PENDRAVEL_TRY_VOID(expect_semicolon());
    return s;
  }

  Result<StmtPtr> parse_declaration() {
    // `t` is the let, var or const keyword, and it picks the statement kind.
    const Token& t = next();
    Stmt::Kind kind = t.text == "let"   ? Stmt::Kind::Let
                      : t.text == "var" ? Stmt::Kind::Var
                                        : Stmt::Kind::Const;
    auto s = make(kind, t.pos);
    // A local var may name an address space only if that space is function. For example,
    // `var<private> x` fails at 'private'.
    if (kind == Stmt::Kind::Var && accept("<")) {
      auto [space, space_pos] = PENDRAVEL_TRY(parse_address_space());
      if (space != AddressSpace::Function) {
        return fail(error_at(
            space_pos,
            fmt::format("a local variable cannot be in address space '{}'", spelling(space))));
      }
    }
    std::tie(s->name, s->pos) = PENDRAVEL_TRY(expect_name("a variable name"));
    if (accept(":")) s->type = PENDRAVEL_TRY(parse_type());
    // let and const always need '= expr', while var takes an initializer only if '=' follows. The
    // ';' is left to the caller.
    if (kind != Stmt::Kind::Var || is_symbol("=")) {
      PENDRAVEL_TRY_VOID(expect("="));
      s->expr = PENDRAVEL_TRY(parse_expression());
    }
    return s;
  }

  // An assignment, increment, decrement, phony assignment or call.
  Result<StmtPtr> parse_simple_statement() {
    SourcePos pos = peek().pos;
    // `_ = expr` makes a Phony statement. '_' is checked before parse_unary, because expect_name
    // would refuse it.
    if (is_word("_")) {
      next();
      PENDRAVEL_TRY_VOID(expect("="));
      auto s = make(Stmt::Kind::Phony, pos);
      s->expr = PENDRAVEL_TRY(parse_expression());
      return s;
    }
    // The left side is parsed as a unary expression, meaning a primary with any member and index
    // chain. What comes next decides the statement kind.
    ExprPtr lhs = PENDRAVEL_TRY(parse_unary());
    const Token& t = peek();
    // Only symbol tokens are looked up as assignment operators. The statement's position is that
    // of the operator.
    std::optional<AssignOp> assign =
        t.kind == TokenKind::Symbol ? from_spelling(t.text, kAssignOps) : std::nullopt;
    if (assign) {
      auto s = make(Stmt::Kind::Assign, t.pos);
      s->assign_op = *assign;
      next();
      s->lhs = std::move(lhs);
      s->expr = PENDRAVEL_TRY(parse_expression());
      return s;
    }
    if (is_symbol("++") || is_symbol("--")) {
      auto s = make(is_symbol("++") ? Stmt::Kind::Increment : Stmt::Kind::Decrement, t.pos);
      next();
      s->lhs = std::move(lhs);
      return s;
    }
    // A bare call becomes a Call statement. A call that is followed by an assignment operator was
    // already handled above.
    if (lhs->kind == Expr::Kind::Call) {
      auto s = make(Stmt::Kind::Call, pos);
      s->expr = std::move(lhs);
      return s;
    }
    // The error depends on what follows the expression. In `a + b;` the '+' gets "expected an
    // assignment". In `a;`, or at end of file, the expression is reported as not a statement. In
    // `a b` an identifier follows, so a missing ';' is reported after `a`.
    if (t.kind == TokenKind::Symbol && t.text != ";") {
      return fail(error_at(t.pos, fmt::format("expected an assignment, found {}", describe(t))));
    }
    if (t.kind == TokenKind::Symbol || t.kind == TokenKind::End) {
      return fail(error_at(pos, "an expression is not a statement; only calls are"));
    }
    return fail(error_at(previous_end_, fmt::format("expected ';' before {}", describe(t))));
  }

  Result<StmtPtr> parse_if() {
    // else-if chains recurse through parse_if, so each link counts toward depth_. An else-if is
    // stored as a single If statement inside else_body. has_else tells an empty `else {}` apart
    // from no else at all.
    auto s = make(Stmt::Kind::If, next().pos);
    PENDRAVEL_TRY_VOID(check_depth(s->pos));
    DepthGuard guard(depth_);
    s->expr = PENDRAVEL_TRY(parse_expression());
    s->body = PENDRAVEL_TRY(parse_block());
    if (is_word("else")) {
      next();
      s->has_else = true;
      if (is_word("if")) {
        s->else_body.push_back(PENDRAVEL_TRY(parse_if()));
      } else {
        s->else_body = PENDRAVEL_TRY(parse_block());
      }
    }
    return s;
  }

  Result<StmtPtr> parse_for() {
    // Each of the three parts may be empty, as in `for (;;)`. The initializer may be a declaration
    // or a simple statement, while the update is a simple statement with no ';' of its own.
    auto s = make(Stmt::Kind::For, next().pos);
    PENDRAVEL_TRY_VOID(expect("("));
    if (!is_symbol(";")) {
      if (is_word("let") || is_word("var") || is_word("const")) {
        s->init = PENDRAVEL_TRY(parse_declaration());
      } else {
        s->init = PENDRAVEL_TRY(parse_simple_statement());
      }
    }
    PENDRAVEL_TRY_VOID(expect_semicolon());
    if (!is_symbol(";")) s->expr = PENDRAVEL_TRY(parse_expression());
    PENDRAVEL_TRY_VOID(expect_semicolon());
    if (!is_symbol(")")) s->update = PENDRAVEL_TRY(parse_simple_statement());
    PENDRAVEL_TRY_VOID(expect(")"));
    s->body = PENDRAVEL_TRY(parse_block());
    return s;
  }

  // --- expressions (WGSL's grammar: bitwise operators take unary operands, relational
  // operators do not chain, and '&&' and '||' do not mix without parentheses) ---
  ExprPtr make_expr(Expr::Kind kind, SourcePos pos) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->pos = pos;
    return e;
  }
  // Operator chains (a + b + c ...) and postfix chains (v.x[0].y ...) grow the tree without
  // recursion in the parser; their depth is capped too, for the recursive passes after it.
  Result<ExprPtr> deepen(ExprPtr e) {
    int depth = 0;
    for (const ExprPtr& arg : e->args) depth = std::max(depth, arg->tree_depth);
    e->tree_depth = depth + 1;
    if (e->tree_depth > kMaxTreeDepth)
      return fail(error_at(e->pos, "expression is too deeply nested"));
    return e;
  }

  Result<ExprPtr> binary(std::string_view op, SourcePos pos, ExprPtr lhs, ExprPtr rhs) {
    auto e = make_expr(Expr::Kind::Binary, pos);
    // The lookup is dereferenced without a check, so `op` must be spelt in kBinaryOps. Every
    // caller passes either a fixed operator list or a token that has already matched one.
    e->binary_op = *from_spelling(op, kBinaryOps);
    e->args.push_back(std::move(lhs));
    e->args.push_back(std::move(rhs));
    return deepen(std::move(e));
  }

  Result<ExprPtr> parse_expression() {
    // The depth is checked here because parentheses, index expressions and call arguments all
    // recurse back into this function.
    PENDRAVEL_TRY_VOID(check_depth(peek().pos));
    DepthGuard guard(depth_);
    ExprPtr lhs = PENDRAVEL_TRY(parse_unary());
    // If a bitwise operator follows the first operand, the whole expression is a chain of that one
    // operator over unary operands. `a & b & c` parses, but `a & b | c` fails at '|'.
    for (std::string_view op : {"&", "|", "^"}) {
      if (is_symbol(op)) {
        while (is_symbol(op)) {
          SourcePos pos = next().pos;
          ExprPtr rhs = PENDRAVEL_TRY(parse_unary());
          lhs = PENDRAVEL_TRY(binary(op, pos, std::move(lhs), std::move(rhs)));
        }
        PENDRAVEL_TRY_VOID(refuse_mixing(op));
        return lhs;
      }
    }
    // Otherwise the expression continues as a relational expression, optionally followed by a
    // chain of a single '&&' or '||'. `a && b || c` fails at '||'.
    lhs = PENDRAVEL_TRY(parse_relational(std::move(lhs)));
    for (std::string_view op : {"&&", "||"}) {
      if (is_symbol(op)) {
        while (is_symbol(op)) {
          SourcePos pos = next().pos;
          ExprPtr rhs = PENDRAVEL_TRY(parse_relational(PENDRAVEL_TRY(parse_unary())));
          lhs = PENDRAVEL_TRY(binary(op, pos, std::move(lhs), std::move(rhs)));
        }
        PENDRAVEL_TRY_VOID(refuse_mixing(op));
        return lhs;
      }
    }
    // A binary operator left over here fails. `a + b & c` reaches this point with '&' still
    // unread.
    PENDRAVEL_TRY_VOID(refuse_mixing(""));
    return lhs;
  }

  // Looks at the next token only. `op` names the chain that came before it, and an empty `op`
  // means there was no chain. For example, `a & b + c` gives "'+' cannot follow '&' without
  // parentheses".
  Result<void> refuse_mixing(std::string_view op) {
    static const std::set<std::string, std::less<>> binary_ops = {
        "&",  "|",  "^", "&&", "||", "<", ">", "<=", ">=",
        "==", "!=", "+", "-",  "*",  "/", "%", "<<", ">>"};
    const Token& t = peek();
    if (t.kind == TokenKind::Symbol && binary_ops.count(t.text) > 0) {
      if (op.empty()) {
        return fail(error_at(
            t.pos, fmt::format("'{}' cannot be mixed with the operators before it; add parentheses",
                               t.text)));
      }
      return fail(
          error_at(t.pos, fmt::format("'{}' cannot follow '{}' without parentheses", t.text, op)));
    }
    return {};
  }

  // Every level takes an operand that has already been parsed, so parse_expression can read one
  // unary operand before it knows whether the expression is bitwise. At most one comparison is
  // taken, and a second comparison operator after the right operand fails, as in `a < b < c`.
  Result<ExprPtr> parse_relational(ExprPtr lhs) {
    lhs = PENDRAVEL_TRY(parse_shift(std::move(lhs)));
    for (std::string_view op : {"<", ">", "<=", ">=", "==", "!="}) {
      if (is_symbol(op)) {
        SourcePos pos = next().pos;
        ExprPtr rhs = PENDRAVEL_TRY(parse_shift(PENDRAVEL_TRY(parse_unary())));
        lhs = PENDRAVEL_TRY(binary(op, pos, std::move(lhs), std::move(rhs)));
        for (std::string_view again : {"<", ">", "<=", ">=", "==", "!="}) {
          if (is_symbol(again)) {
            return fail(error_at(peek().pos, "comparisons cannot be chained; add parentheses"));
          }
        }
        break;
      }
    }
    return lhs;
  }

  Result<ExprPtr> parse_shift(ExprPtr lhs) {
    // A shift has unary operands on both sides and does not chain. After `a << b`, a '+' is caught
    // later by refuse_mixing.
    if (is_symbol("<<") || is_symbol(">>")) {
      const Token& t = next();
      ExprPtr rhs = PENDRAVEL_TRY(parse_unary());
      return binary(t.text, t.pos, std::move(lhs), std::move(rhs));
    }
    return parse_additive(std::move(lhs));
  }

  Result<ExprPtr> parse_additive(ExprPtr lhs) {
    lhs = PENDRAVEL_TRY(parse_multiplicative(std::move(lhs)));
    // Left-associative: `a - b - c` becomes (a - b) - c, and each operand is a multiplicative
    // expression.
    while (is_symbol("+") || is_symbol("-")) {
      const Token& t = next();
      ExprPtr rhs = PENDRAVEL_TRY(parse_multiplicative(PENDRAVEL_TRY(parse_unary())));
      lhs = PENDRAVEL_TRY(binary(t.text, t.pos, std::move(lhs), std::move(rhs)));
    }
    return lhs;
  }

  Result<ExprPtr> parse_multiplicative(ExprPtr lhs) {
    // The first operand was parsed by the caller, so this loop only folds in further '*', '/' and
    // '%' operands, left to right.
    while (is_symbol("*") || is_symbol("/") || is_symbol("%")) {
      const Token& t = next();
      ExprPtr rhs = PENDRAVEL_TRY(parse_unary());
      lhs = PENDRAVEL_TRY(binary(t.text, t.pos, std::move(lhs), std::move(rhs)));
    }
    return lhs;
  }

  Result<ExprPtr> parse_unary() {
    PENDRAVEL_TRY_VOID(check_depth(peek().pos));
    DepthGuard guard(depth_);
    const Token& t = peek();
    // Prefix operators recurse, so each one counts toward depth_ as well as tree_depth.
    if (is_symbol("-") || is_symbol("!") || is_symbol("~")) {
      next();
      auto e = make_expr(Expr::Kind::Unary, t.pos);
      e->unary_op = *from_spelling(t.text, kUnaryOps);
      e->args.push_back(PENDRAVEL_TRY(parse_unary()));
      return deepen(std::move(e));
    }
    // At operand position, '&' and '*' are pointer operations. '&&' is refused here as well,
    // because it begins with '&'.
    if (is_symbol("&") || is_symbol("*") || is_symbol("&&")) {
      return fail(error_at(t.pos, "pointers are not supported"));
    }
    ExprPtr e = PENDRAVEL_TRY(parse_primary());
    // Postfix member and index steps are applied in a loop, with each new node wrapping the
    // expression built so far.
    while (true) {
      if (is_symbol(".")) {
        SourcePos pos = next().pos;
        auto member = make_expr(Expr::Kind::Member, pos);
        const Token& name = peek();
        if (name.kind != TokenKind::Identifier) {
          return fail(
              error_at(name.pos, fmt::format("expected a member name, found {}", describe(name))));
        }
        PENDRAVEL_TRY_VOID(refuse_keyword(name, "a member name"));
        // The member node takes the position of the name, not of the '.'. Keywords are refused,
        // but any other identifier is accepted at this stage.
        member->pos = name.pos;
        member->name = next().text;
        member->args.push_back(std::move(e));
        e = PENDRAVEL_TRY(deepen(std::move(member)));
      } else if (is_symbol("[")) {
        SourcePos pos = next().pos;
        auto index = make_expr(Expr::Kind::Index, pos);
        index->args.push_back(std::move(e));
        // An index is a full expression, closed by ']'.
        index->args.push_back(PENDRAVEL_TRY(parse_expression()));
        PENDRAVEL_TRY_VOID(expect("]"));
        e = PENDRAVEL_TRY(deepen(std::move(index)));
      } else {
        return e;
      }
    }
  }

  Result<ExprPtr> parse_primary() {
    const Token& t = peek();
    // Both value fields and the suffix are copied from the token, whatever kind the literal is.
    if (t.kind == TokenKind::IntLiteral || t.kind == TokenKind::FloatLiteral) {
      next();
      auto e = make_expr(
          t.kind == TokenKind::IntLiteral ? Expr::Kind::IntLit : Expr::Kind::FloatLit, t.pos);
      e->int_value = t.int_value;
      e->float_value = t.float_value;
      e->suffix = t.suffix;
      return e;
    }
    if (is_symbol("(")) {
      next();
      // No node is made for parentheses. Their nesting is limited only by depth_ through
      // parse_expression.
      ExprPtr e = PENDRAVEL_TRY(parse_expression());
      PENDRAVEL_TRY_VOID(expect(")"));
      return e;
    }
    if (t.kind != TokenKind::Identifier) {
      return fail(error_at(t.pos, fmt::format("expected an expression, found {}", describe(t))));
    }
    // true and false become boolean literals. This check runs before the keyword check, which
    // would otherwise refuse them.
    if (t.text == "true" || t.text == "false") {
      next();
      auto e = make_expr(Expr::Kind::BoolLit, t.pos);
      e->bool_value = t.text == "true";
      return e;
    }
    PENDRAVEL_TRY_VOID(refuse_keyword(t, "an expression"));
    SourcePos pos = t.pos;
    std::string name = next().text;
    std::optional<TypeExpr> callee_type;
    // A '<' opens a template list only after a name in is_template_name. For `vec4<f32>(1.0)`, the
    // callee name is "vec4" and vec4<f32> is kept as callee_type. The template must be followed by
    // '('.
    if (is_symbol("<") && is_template_name(name)) {
      next();
      TypeExpr type;
      type.pos = pos;
      type.name = name;
      PENDRAVEL_TRY_VOID(parse_template_args(type));
      callee_type = std::move(type);
      if (!is_symbol("(")) {
        return fail(error_at(
            peek().pos, fmt::format("expected '(' after the type, found {}", describe(peek()))));
      }
    }
    // A name followed by '(' is a call, with or without a template. Any other name is a plain
    // identifier.
    if (is_symbol("(")) {
      next();
      auto e = make_expr(Expr::Kind::Call, pos);
      e->name = name;
      e->callee_type = std::move(callee_type);
      while (!is_symbol(")")) {
        e->args.push_back(PENDRAVEL_TRY(parse_expression()));
        if (!accept(",")) break;
      }
      PENDRAVEL_TRY_VOID(expect(")"));
      return deepen(std::move(e));
    }
    auto e = make_expr(Expr::Kind::Ident, pos);
    e->name = name;
    return e;
  }

  // tokens_ is not const because expect_template_close rewrites tokens in place. at_ indexes the
  // next unconsumed token, and depth_ is the current nesting count checked by check_depth.
  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  SourcePos previous_end_;
  int depth_ = 0;
};

}  // namespace

// An error from tokenize is returned as it is. Otherwise a temporary Parser consumes the tokens
// and builds the module.
Result<Module> parse(std::string_view source) {
  std::vector<Token> tokens = PENDRAVEL_TRY(tokenize(source));
  return Parser(std::move(tokens)).module();
}

}  // namespace pendravel::platform::gpu::wgsl
