#pragma once

// Unicode's default case conversion of a text, independent of the process's locale.

#include <string>
#include <string_view>

namespace pendravel::formula {

// The full lower-case and upper-case mappings of every character ("İ" lower-cases to "i̇",
// "straße" upper-cases to "STRASSE"), with capital sigma lower-cased to its final form "ς"
// where a cased letter comes before it and none after it (case-ignorable characters skipped
// on both sides), as Unicode's Final_Sigma condition says. `text` must be valid UTF-8.
std::string to_lowercase(std::string_view text);
std::string to_uppercase(std::string_view text);

}  // namespace pendravel::formula
