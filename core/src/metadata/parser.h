#pragma once

// Reading a face's metadata block: the SVG text of a face and the user's settings become the
// face record, or one error text. Most errors of the block are gathered under the heading
// "Errors in the clock metadata:" with one line each; a text that is no XML, a failed crop and
// the errors of the marker step come alone. Warnings (a size outside 10..100 at midnight, a user
// setting of another kind than the face declares) go to the log under
// pendravel_core::metadata::parser and never stop the reading.
//
// Every function here is pure apart from those warnings and may run on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/formula/formula.h"
#include "metadata/metadata.h"
#include "base/float_parse.h"
#include "platform/xml/xml_document.h"
#include "base/result.h"
#include "settings.h"

namespace pendravel::metadata {

namespace xml = platform::xml;

inline constexpr std::string_view kParserLogTarget = "pendravel_core::metadata::parser";

// The face record of svg_text with the user's settings merged into the face's options. The
// record's elements are in drawing order, its markers resolved to picture coordinates.
Result<ClockMetadata> parse_metadata(std::string_view svg_text, const SettingsMap& settings);

// The first element in document order whose local name is `pendravel`, in any namespace.
std::optional<xml::ElementIndex> find_metadata_element(const xml::Document& document);
// Every such element, in document order: their direct children are the block's entries.
std::vector<xml::ElementIndex> metadata_elements(const xml::Document& document);

// One <option>: its name as written and the value its trimmed text declares (true/false, a
// "#rrggbb" colour, a signed 32-bit whole number or a word, tested in that order).
Result<FaceOption> read_option(const xml::Element& element);
// Every <option> entry in document order. The error is the whole gathered message: the
// heading and one line per failed option.
Result<std::vector<FaceOption>> collect_options(const xml::Document& document);
// The face's option values: each declared value, replaced by the user's setting of the same id
// when the kinds agree (a warning when they do not); a later option of a name wins.
formula::OptionMap merge_option_settings(const std::vector<FaceOption>& options,
                                         const SettingsMap& settings);

// compile_value (trial evaluation at midnight included) against the options the formula can
// name: those whose name, after "__", is a literal word of the rewritten formula text. The
// result and every message are those of the whole map, but a face with many options and many
// formulas no longer gives each compiled formula a copy of every option.
Result<formula::ValueExpression> compile_face_value(std::string_view text,
                                                    const formula::OptionMap& options);

// The attribute readers of the entries. Their errors are an entry's message, without the
// "<tag id=...>: " prefix.
Result<std::vector<std::string>> read_ids(const xml::Element& element);
Result<std::optional<FadeDuration>> read_fade(const xml::Element& element);
Result<std::string> read_glyphs(const xml::Element& element);
Result<std::optional<Point>> read_center(const xml::Element& element);

// The three readings of a formula result: a boolean (or the text "true"/"false", trimmed), a
// colour (or a colour text), a number (or a text that reads as a 64-bit float, trimmed).
std::optional<bool> as_bool(const formula::FormulaValue& value);
std::optional<Rgb> as_color(const formula::FormulaValue& value);
std::optional<double> as_number(const formula::FormulaValue& value);

// Floats are read in the standard text form (float_parse.h).
using ::pendravel::parse_f32;
using ::pendravel::parse_f64;

}  // namespace pendravel::metadata
