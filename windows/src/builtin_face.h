#pragma once

// The built-in clock face, Orlet: three concentric golden bands, each with a gap that serves as
// its hand (hours inside, then minutes, seconds outside), drawn like any face file through its
// metadata block. Its options are the rows of the option table, in the same order.

#include <string_view>

namespace pendravel::windows {

// The face's SVG text: UTF-8, line-feed line ends, indented by two blanks per level.
extern const std::string_view BUILTIN_FACE_SVG;

}  // namespace pendravel::windows
