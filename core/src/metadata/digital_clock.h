#pragma once

// The digital read-out: a <digital-clock> entry expands into one glyph Sprite per part (hour1,
// hour2, minute1, minute2, second1, second2, ampm), each with a generated formula, and for an
// ampm part also into a Show directive that displays it only in 12-hour mode.

#include <string>

#include "metadata/formula/formula.h"
#include "metadata/metadata.h"
#include "platform/xml/xml_document.h"
#include "base/result.h"

namespace pendravel::metadata {

// The 12-hour test of a read-out whose format text is format: "({}) == 12".
std::string twelve_hour_test(std::string_view format);
// The hour as the read-out displays it: "if({}, $hour12, $hour)" around the 12-hour test.
std::string hour_formula(std::string_view format);

// Reads the read-out document.element(entry) and appends its parts to metadata.elements (and an
// ampm part's directive to metadata.directives), in document order. A part that fails adds
// nothing of its own; the others are appended all the same. The error is the entry's message
// without its "<digital-clock ...>: " prefix: a failure of the format or the fade, or the part
// errors joined by ", ".
Result<void> read_digital_clock(const platform::xml::Document& document,
                                platform::xml::ElementIndex entry,
                                const formula::OptionMap& options, ClockMetadata& metadata);

}  // namespace pendravel::metadata
