/*
 * Builds a formula's expression tree from a TokenList in one left-to-right pass, and prints a tree
 * for diagnostics. Builder keeps a stack of frames, one for each open parenthesis, and each frame
 * has a RootNode that receives that level's tokens. insert places every new node by walking down
 * the right-hand edge and comparing precedence, so the node either fills a free child slot or
 * takes the last child as its own first. ',' and ';' start new Tuple or Chain items inside a
 * frame, and ')' closes the frame into one node that is inserted into the level around it.
 */
#include "metadata/formula/tree.h"

#include <fmt/format.h>

#include <limits>

#include "metadata/formula/errors.h"

namespace pendravel::formula {

std::string_view operator_name(Operator op) {
  switch (op) {
    case Operator::RootNode:
      return "RootNode";
    case Operator::Add:
      return "Add";
    case Operator::Sub:
      return "Sub";
    case Operator::Neg:
      return "Neg";
    case Operator::Mul:
      return "Mul";
    case Operator::Div:
      return "Div";
    case Operator::Mod:
      return "Mod";
    case Operator::Exp:
      return "Exp";
    case Operator::Eq:
      return "Eq";
    case Operator::Neq:
      return "Neq";
    case Operator::Gt:
      return "Gt";
    case Operator::Lt:
      return "Lt";
    case Operator::Geq:
      return "Geq";
    case Operator::Leq:
      return "Leq";
    case Operator::And:
      return "And";
    case Operator::Or:
      return "Or";
    case Operator::Not:
      return "Not";
    case Operator::Assign:
      return "Assign";
    case Operator::AddAssign:
      return "AddAssign";
    case Operator::SubAssign:
      return "SubAssign";
    case Operator::MulAssign:
      return "MulAssign";
    case Operator::DivAssign:
      return "DivAssign";
    case Operator::ModAssign:
      return "ModAssign";
    case Operator::ExpAssign:
      return "ExpAssign";
    case Operator::AndAssign:
      return "AndAssign";
    case Operator::OrAssign:
      return "OrAssign";
    case Operator::Tuple:
      return "Tuple";
    case Operator::Chain:
      return "Chain";
    case Operator::Const:
      return "Const";
    case Operator::VariableIdentifierWrite:
      return "VariableIdentifierWrite";
    case Operator::VariableIdentifierRead:
      return "VariableIdentifierRead";
    case Operator::FunctionIdentifier:
      return "FunctionIdentifier";
  }
  // Reached only for a value outside the enumeration.
  return "RootNode";
}

namespace {

// A higher number binds tighter. Because Exp (120) is above Neg (110), "-2^2" builds Neg(Exp(2,
// 2)).
int precedence(Operator op) {
  switch (op) {
    case Operator::RootNode:
    case Operator::Const:
    case Operator::VariableIdentifierRead:
    case Operator::VariableIdentifierWrite:
      return 200;
    case Operator::FunctionIdentifier:
      return 190;
    case Operator::Exp:
      return 120;
    case Operator::Neg:
    case Operator::Not:
      return 110;
    case Operator::Mul:
    case Operator::Div:
    case Operator::Mod:
      return 100;
    case Operator::Add:
    case Operator::Sub:
      return 95;
    case Operator::Eq:
    case Operator::Neq:
    case Operator::Gt:
    case Operator::Lt:
    case Operator::Geq:
    case Operator::Leq:
      return 80;
    case Operator::And:
      return 75;
    case Operator::Or:
      return 70;
    case Operator::Tuple:
      return 40;
    case Operator::Chain:
      return 0;
    default:  // the nine assignments
      return 50;
  }
}

// Leaves have no child slots, and their value sits in the Node union instead.
bool is_leaf(Operator op) {
  return op == Operator::Const || op == Operator::VariableIdentifierRead ||
         op == Operator::VariableIdentifierWrite;
}

// Unary operators always take what follows them, so insertion always goes down into them.
bool is_unary(Operator op) {
  return op == Operator::Neg || op == Operator::Not || op == Operator::FunctionIdentifier;
}

// Right grouping applies only when the new node and the last child both group from the right and
// share a precedence: "a = b = 1" becomes Assign(Write(a), Assign(Write(b), 1)).
bool groups_from_right(Operator op) {
  return (op >= Operator::Assign && op <= Operator::OrAssign) || op == Operator::FunctionIdentifier;
}

// Tuple and Chain fall under the default, but insert refuses them before their capacity is asked.
std::size_t child_capacity(Operator op) {
  switch (op) {
    case Operator::RootNode:
    case Operator::Neg:
    case Operator::Not:
    case Operator::FunctionIdentifier:
      return 1;
    case Operator::Const:
    case Operator::VariableIdentifierRead:
    case Operator::VariableIdentifierWrite:
      return 0;
    default:
      return 2;
  }
}

// Minus is absent because build chooses between Sub and Neg itself. Of the kinds build passes
// here, only OrAssign reaches the default.
Operator binary_operator(TokenKind kind) {
  switch (kind) {
    case TokenKind::Plus:
      return Operator::Add;
    case TokenKind::Star:
      return Operator::Mul;
    case TokenKind::Slash:
      return Operator::Div;
    case TokenKind::Percent:
      return Operator::Mod;
    case TokenKind::Hat:
      return Operator::Exp;
    case TokenKind::Eq:
      return Operator::Eq;
    case TokenKind::Neq:
      return Operator::Neq;
    case TokenKind::Gt:
      return Operator::Gt;
    case TokenKind::Lt:
      return Operator::Lt;
    case TokenKind::Geq:
      return Operator::Geq;
    case TokenKind::Leq:
      return Operator::Leq;
    case TokenKind::And:
      return Operator::And;
    case TokenKind::Or:
      return Operator::Or;
    case TokenKind::Not:
      return Operator::Not;
    case TokenKind::Assign:
      return Operator::Assign;
    case TokenKind::PlusAssign:
      return Operator::AddAssign;
    case TokenKind::MinusAssign:
      return Operator::SubAssign;
    case TokenKind::StarAssign:
      return Operator::MulAssign;
    case TokenKind::SlashAssign:
      return Operator::DivAssign;
    case TokenKind::PercentAssign:
      return Operator::ModAssign;
    case TokenKind::HatAssign:
      return Operator::ExpAssign;
    case TokenKind::AndAssign:
      return Operator::AndAssign;
    default:
      return Operator::OrAssign;
  }
}

std::unexpected<std::string> too_deep() {
  return failure(fmt::format("Found a formula nested more than {} levels deep.", kMaxNesting));
}

std::unexpected<std::string> appended_to_leaf() {
  return failure("Tried to append a node to a leaf node.");
}

std::unexpected<std::string> missing_operator_outside_of_brace() {
  return failure(
      "Found an opening parenthesis that is preceded by something that does not take any "
      "arguments on the right, or found a closing parenthesis that is succeeded by something "
      "that does not take any arguments on the left.");
}

// Used once: build moves tree_ out when it finishes.
class Builder {
 public:
  // Takes the list by reference because names and literal texts are moved out of it. The first
  // frame is the whole formula, and its result becomes the tree's root.
  Result<Tree> build(TokenList& list) {
    std::vector<Token>& tokens = list.tokens;
    tree_.nodes.reserve(tokens.size() + 2);
    open_frame();
    // Whether the previous token ends a value: "a - 1" and "(1) - 2" give Sub, while "* -1" and
    // "(-1" give Neg.
    bool after_value = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      Token& token = tokens[i];
      const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
      switch (token.kind) {
        case TokenKind::LeftParen:
          // The outermost frame counts too, so at most kMaxNesting - 1 parentheses can be open at
          // once.
          if (frames_.size() >= kMaxNesting) return too_deep();
          open_frame();
          break;
        case TokenKind::RightParen: {
          if (frames_.size() <= 1) return failure("Found an unmatched closing parenthesis ')'.");
          // The frame is closed into one node before it is popped. That node is then inserted into
          // the enclosing frame like an operand.
          const std::uint32_t group = close_frame();
          frames_.pop_back();
          PENDRAVEL_TRY_VOID(insert(group));
          break;
        }
        case TokenKind::Comma:
          next_tuple_item();
          break;
        case TokenKind::Semicolon:
          next_chain_item();
          break;
        case TokenKind::Minus:
          PENDRAVEL_TRY_VOID(insert(add_node(after_value ? Operator::Sub : Operator::Neg)));
          break;
        case TokenKind::Identifier: {
          Operator op = Operator::VariableIdentifierRead;
          // A name before an assignment is written, and a name before '(', a literal or a name is
          // called; any other name is read. Example: "f(x)" gives Call(f, Root(x)) and "f x" gives
          // Call(f, x).
          if (next && next->is_assignment()) {
            op = Operator::VariableIdentifierWrite;
          } else if (next && next->starts_value()) {
            op = Operator::FunctionIdentifier;
          }
          // The text is moved, so the list's copy is left empty.
          tree_.names.push_back(std::move(list.texts[token.text]));
          PENDRAVEL_TRY_VOID(
              insert(add_node(op, static_cast<std::uint32_t>(tree_.names.size() - 1))));
          break;
        }
        case TokenKind::Float: {
          const std::uint32_t node = add_node(Operator::Const);
          // The literal is stored in the union that otherwise holds the child indices.
          tree_.nodes[node].constant_kind = ValueKind::Float;
          tree_.nodes[node].float_value = token.float_value;
          PENDRAVEL_TRY_VOID(insert(node));
          break;
        }
        case TokenKind::Int: {
          const std::uint32_t node = add_node(Operator::Const);
          tree_.nodes[node].constant_kind = ValueKind::Int;
          tree_.nodes[node].int_value = token.int_value;
          PENDRAVEL_TRY_VOID(insert(node));
          break;
        }
        case TokenKind::Boolean: {
          const std::uint32_t node = add_node(Operator::Const);
          tree_.nodes[node].constant_kind = ValueKind::Boolean;
          tree_.nodes[node].bool_value = token.bool_value;
          PENDRAVEL_TRY_VOID(insert(node));
          break;
        }
        case TokenKind::String: {
          tree_.strings.push_back(std::move(list.texts[token.text]));
          const std::uint32_t node =
              add_node(Operator::Const, static_cast<std::uint32_t>(tree_.strings.size() - 1));
          tree_.nodes[node].constant_kind = ValueKind::String;
          PENDRAVEL_TRY_VOID(insert(node));
          break;
        }
        default:
          PENDRAVEL_TRY_VOID(insert(add_node(binary_operator(token.kind))));
          break;
      }
      // Updated after every token, so ',' and ';' (which end no value) make a following '-' a Neg.
      after_value = token.ends_value();
    }
    // Only the outermost frame may remain at the end.
    if (frames_.size() > 1) return failure("Found an unmatched opening parenthesis '('.");
    tree_.root = close_frame();
    return std::move(tree_);
  }

 private:
  // One level of parentheses (the whole formula is the outermost): the item being built, and
  // the items of the Tuple and Chain it continues, if any.
  struct Frame {
    // Index of the RootNode that receives the tokens. Each ',' or ';' replaces it with a fresh
    // RootNode.
    std::uint32_t item = 0;
    bool tuple_open = false;
    std::vector<std::uint32_t> tuple;
    bool chain_open = false;
    std::vector<std::uint32_t> chain;
  };

  // Nodes are referred to by index because push_back may reallocate the arena and invalidate
  // references.
  std::uint32_t add_node(Operator op, std::uint32_t payload = 0) {
    Node node;
    node.op = op;
    node.payload = payload;
    tree_.nodes.push_back(node);
    return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
  }

  std::uint32_t add_sequence(Operator op, std::vector<std::uint32_t> items) {
    tree_.sequences.push_back(std::move(items));
    return add_node(op, static_cast<std::uint32_t>(tree_.sequences.size() - 1));
  }

  // No bound check: callers make sure a slot is free, either by testing child_capacity first or by
  // appending to a fresh RootNode.
  static void append_child(Node& node, std::uint32_t child) { node.child[node.count++] = child; }

  void open_frame() {
    Frame frame;
    frame.item = add_node(Operator::RootNode);
    frames_.push_back(std::move(frame));
  }

  // The finished content of the innermost frame as one node; a RootNode whose child is the
  // Tuple or Chain when there is one.
  std::uint32_t close_frame() {
    Frame& frame = frames_.back();
    std::uint32_t node = frame.item;
    if (frame.tuple_open) {
      frame.tuple.push_back(node);
      node = add_sequence(Operator::Tuple, std::move(frame.tuple));
    }
    // Example: "(1, 2; 3)" closes as Root(Chain[Tuple[Root(1), Root(2)], Root(3)]).
    if (frame.chain_open) {
      frame.chain.push_back(node);
      node = add_sequence(Operator::Chain, std::move(frame.chain));
    }
    // With no ',' or ';' the frame's own RootNode is the result, so "(1)" gives Root(1) with no
    // extra wrapper.
    if (node == frame.item) return node;
    const std::uint32_t root = add_node(Operator::RootNode);
    append_child(tree_.nodes[root], node);
    return root;
  }

  void next_tuple_item() {
    Frame& frame = frames_.back();
    frame.tuple_open = true;
    frame.tuple.push_back(frame.item);
    frame.item = add_node(Operator::RootNode);
  }

  // ';' binds looser than ',': it closes the Tuple in progress as one item of the Chain.
  void next_chain_item() {
    Frame& frame = frames_.back();
    std::uint32_t item = frame.item;
    if (frame.tuple_open) {
      frame.tuple.push_back(item);
      item = add_sequence(Operator::Tuple, std::move(frame.tuple));
      // The vector was just moved from, and clear puts it back into a known empty state before a
      // later ',' reuses it.
      frame.tuple.clear();
      frame.tuple_open = false;
    }
    frame.chain_open = true;
    frame.chain.push_back(item);
    frame.item = add_node(Operator::RootNode);
  }

  // Goes down the right-hand edge of the current item while the node binds tighter than what
  // it finds there, then appends the node or lets it take the last child in its place.
  Result<void> insert(std::uint32_t node) {
    const Operator op = tree_.nodes[node].op;
    // Depth starts at the number of open frames, so parentheses and right-edge descents share the
    // one kMaxNesting limit.
    std::uint32_t current = frames_.back().item;
    std::size_t depth = frames_.size();
    while (true) {
      if (depth > kMaxNesting) return too_deep();
      Node& here = tree_.nodes[current];
      // A finished Tuple or Chain is a value like a leaf: nothing more attaches to it.
      if (is_leaf(here.op) || here.op == Operator::Tuple || here.op == Operator::Chain) {
        return appended_to_leaf();
      }
      // A free slot is found in an empty RootNode, a binary operator still missing its right
      // operand, or a unary operator with no operand yet.
      if (here.count < child_capacity(here.op)) {
        append_child(here, node);
        return {};
      }
      const std::uint32_t last = here.child[here.count - 1];
      const Operator last_op = tree_.nodes[last].op;
      const int p = precedence(op);
      const int last_p = precedence(last_op);
      // Example "1 + 2 * 3": Mul (100) passes Add (95) and descends into it. There Const 2 (200)
      // is not weaker, so Mul takes 2, giving Add(1, Mul(2, 3)).
      if (last_p < p || is_unary(op) ||
          (last_p == p && groups_from_right(last_op) && groups_from_right(op))) {
        current = last;
        ++depth;
        continue;
      }
      // A leaf that cannot go down has nothing to attach to: "1 2" fails here.
      if (is_leaf(op)) return appended_to_leaf();
      // A group cannot follow a finished group ("(1)(2)"), nor can a non-empty group follow a full
      // operand ("2 * 3 (4)"). An empty "()" under an operator still takes the last child.
      if (op == Operator::RootNode &&
          (here.op == Operator::RootNode || tree_.nodes[node].count != 0)) {
        return missing_operator_outside_of_brace();
      }
      // The new node takes the last child as its first, so "1 - 2 - 3" becomes Sub(Sub(1, 2), 3).
      here.child[here.count - 1] = node;
      append_child(tree_.nodes[node], last);
      return {};
    }
  }

  Tree tree_;
  std::vector<Frame> frames_;
};

}  // namespace

// For Const nodes. A Const node with no value kind set gives an empty value.
Value Tree::constant(const Node& node) const {
  switch (node.constant_kind) {
    case ValueKind::String:
      return Value::string(strings[node.payload]);
    case ValueKind::Float:
      return Value::float_value(node.float_value);
    case ValueKind::Int:
      return Value::int_value(node.int_value);
    case ValueKind::Boolean:
      return Value::boolean(node.bool_value);
    default:
      return Value::empty();
  }
}

// Takes the list by value so the builder can move its texts into the tree.
Result<Tree> build_tree(TokenList tokens) {
  Builder builder;
  return builder.build(tokens);
}

// Example: "1 + 2" prints as Root(Add(Int(1), Int(2))).
std::string tree_debug(const Tree& tree) {
  std::string out;
  // Iterative pre-order walk: (node, index of the next child to print).
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;
  stack.emplace_back(tree.root, 0);
  while (!stack.empty()) {
    // The binding refers into the stack, so next_child is raised below before emplace_back, which
    // may reallocate the stack.
    auto& [index, next_child] = stack.back();
    const Node& node = tree.nodes[index];
    const auto children = tree.children(node);
    // A zero next_child marks the first visit, so each head is printed once.
    if (next_child == 0) {
      switch (node.op) {
        case Operator::Const:
          out += debug_form(tree.constant(node));
          stack.pop_back();
          continue;
        case Operator::VariableIdentifierRead:
          out += tree.names[node.payload];
          stack.pop_back();
          continue;
        case Operator::VariableIdentifierWrite:
          out += "Write(" + tree.names[node.payload] + ")";
          stack.pop_back();
          continue;
        case Operator::FunctionIdentifier:
          out += "Call(" + tree.names[node.payload];
          // The separator is written here because the first child gets no ", " of its own below.
          if (!children.empty()) out += ", ";
          break;
        case Operator::RootNode:
          out += "Root(";
          break;
        default:
          out += std::string(operator_name(node.op)) + "(";
      }
    }
    if (next_child < children.size()) {
      if (next_child > 0) out += ", ";
      const std::uint32_t child = children[next_child];
      ++next_child;
      stack.emplace_back(child, 0);
    } else {
      out += ")";
      stack.pop_back();
    }
  }
  return out;
}

}  // namespace pendravel::formula
