/*
 * Turns each directive into one line naming its kind, its ids, its value formula and its fade, and
 * metadata_text builds on that. Colors, floats, formulas and durations go through the shared debug
 * helpers, so the output matches the forms the log uses.
 */
#pragma once

// One text for a whole face record, so tests compare records as one string.

#include <fmt/format.h>

#include <string>

#include "base/debug_text.h"
#include "metadata/metadata.h"

namespace pendravel::metadata::testing {

inline std::string directive_text(const Directive& directive) {
  // Show is the default kind. A fill or tint check overrides it, and a tint also prints its from
  // color, such as Tint from #c0a242.
  std::string kind = "Show";
  if (directive.kind.is_fill()) kind = "Fill";
  if (const Rgb* from = directive.kind.tint_from()) kind = "Tint from " + format_color(*from);
  std::string ids;
  // Joins the ids with single spaces, so ids parsed from " hand  other " print as [hand other].
  for (const std::string& id : directive.ids) ids += (ids.empty() ? "" : " ") + id;
  // A missing fade prints None, while a zero fade goes through the duration text and prints 0ns.
  return fmt::format("{} [{}] {} fade {}", kind, ids, formula::debug_text(directive.value),
                     directive.fade ? debug_text(*directive.fade) : "None");
}

// Lines "element <id>: <transform>", "directive ...", then size, background and bounds.
inline std::string metadata_text(const ClockMetadata& metadata) {
  std::string out;
  for (const ClockElement& element : metadata.elements) {
    out += fmt::format("element {}: {}\n", element.id, debug_text(element.transform));
  }
  for (const Directive& directive : metadata.directives) {
    out += "directive " + directive_text(directive) + "\n";
  }
  out += "size " + (metadata.size ? formula::debug_text(*metadata.size) : "None") + "\n";
  out += "background " + (metadata.background ? format_color(*metadata.background) : "None") + "\n";
  out += "bounds ";
  // Bounds print as x, y, width, height through float_text, so whole values drop their fraction,
  // as in (10, 20, 100, 50).
  if (metadata.bounds) {
    out += fmt::format("({}, {}, {}, {})", float_text(metadata.bounds->x),
                       float_text(metadata.bounds->y), float_text(metadata.bounds->width),
                       float_text(metadata.bounds->height));
  } else {
    out += "None";
  }
  return out;
}

}  // namespace pendravel::metadata::testing
