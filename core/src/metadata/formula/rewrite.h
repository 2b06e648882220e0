#pragma once

// The face-level surface of the formula language, rewritten into the text the tokenizer reads.

#include <string>
#include <string_view>

namespace pendravel::formula {

// Outside quoted texts: `$name` becomes `__name`; the words and, or, not, lt, le, gt, ge
// become " && ", " || ", " ! ", " < ", " <= ", " > ", " >= "; `#` with exactly six hexadecimal
// digits becomes the quoted lower-case colour text ("#c0a242" with its quotes). Quoted texts
// (with backslash escapes) are copied unchanged. Comments are not recognised here.
std::string rewrite_formula(std::string_view text);

}  // namespace pendravel::formula
