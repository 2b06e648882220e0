#pragma once

// The expression tree of a formula, built from its tokens by precedence climbing.
//
// Nodes live in one arena and refer to their children by index, so a tree of any shape is
// released without recursion. The builder walks the tree iteratively and refuses formulas
// nested deeper than kMaxNesting levels (parentheses plus operators on the right-hand path),
// which keeps every later walk over values shallow and the build linear in the text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/formula/tokenizer.h"
#include "metadata/formula/value.h"
#include "base/result.h"

namespace pendravel::formula {

// In the order on which the precedence table rests.
enum class Operator : std::uint8_t {
  RootNode,
  Add,
  Sub,
  Neg,
  Mul,
  Div,
  Mod,
  Exp,
  Eq,
  Neq,
  Gt,
  Lt,
  Geq,
  Leq,
  And,
  Or,
  Not,
  Assign,
  AddAssign,
  SubAssign,
  MulAssign,
  DivAssign,
  ModAssign,
  ExpAssign,
  AndAssign,
  OrAssign,
  Tuple,
  Chain,
  Const,
  VariableIdentifierWrite,
  VariableIdentifierRead,
  FunctionIdentifier,
};

// "RootNode", "Add", ...: the names the messages use.
std::string_view operator_name(Operator op);

inline constexpr std::size_t kMaxNesting = 256;

// 16 bytes: a leaf holds its literal in place of the child list.
struct Node {
  Operator op = Operator::RootNode;
  // Children held in `child` (every node but Tuple and Chain, which have a list of their
  // own in Tree::sequences).
  std::uint8_t count = 0;
  ValueKind constant_kind = ValueKind::Empty;  // Const: the kind of its value
  // The identifiers: index into Tree::names; a String Const: into Tree::strings; Tuple and
  // Chain: into Tree::sequences.
  std::uint32_t payload = 0;
  union {
    std::uint32_t child[2] = {0, 0};
    std::int64_t int_value;
    double float_value;
    bool bool_value;
  };
};

struct Tree {
  std::vector<Node> nodes;
  std::uint32_t root = 0;
  std::vector<std::string> names;
  std::vector<std::string> strings;
  std::vector<std::vector<std::uint32_t>> sequences;

  std::span<const std::uint32_t> children(const Node& node) const {
    if (node.op == Operator::Tuple || node.op == Operator::Chain) return sequences[node.payload];
    return {node.child, node.count};
  }
  // The value of a Const node.
  Value constant(const Node& node) const;
};

// Builds the tree; errors are the language's tree messages (unmatched parentheses, a node
// appended to a leaf, a literal before a parenthesis) and the nesting limit's message.
Result<Tree> build_tree(TokenList tokens);

// The tree in a compact nested form for tests and diagnostics: Add(Int(1), Mul(Int(2), x)),
// with Root(...) for a root node, names as written in the tree.
std::string tree_debug(const Tree& tree);

}  // namespace pendravel::formula
