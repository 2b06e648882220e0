/*
 * Reads the metadata blocks of a face's SVG text into a ClockMetadata record. parse_metadata
 * parses the XML, collects the `<option>` entries of every block and merges the user's settings
 * into them. It then reads size and bounds from the first block only and every other entry of
 * every block, compiling each formula with just the options it names. Option errors return at
 * once; entry errors are gathered and returned together under kHeading, one line each. A record
 * without errors has its marker points resolved against the drawing, cropped to the bounds when
 * given, and its elements ordered by the uncropped text.
 */
#include "metadata/parser.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/debug_text.h"
#include "base/log.h"
#include "metadata/digital_clock.h"
#include "metadata/formula/rewrite.h"
#include "metadata/markers.h"
#include "svg/bounds.h"
#include "base/unicode.h"

namespace pendravel::metadata {
namespace {

using formula::FormulaValue;
using formula::OptionMap;

// Heads every gathered error list; each error follows on a line of its own.
constexpr std::string_view kHeading = "Errors in the clock metadata:\n";

// The messages for the retired `<element>` and `<text>` tags.
constexpr std::string_view kOldFormatMessage =
    "the old format: the action is now the tag, such as <rotate id=\"...\" value=\"...\"/>, see "
    "clock/create-clock-svg.adoc in the plan repository";
constexpr std::string_view kTextTagMessage =
    "<text> is no longer supported: show a number with <sprite> and a set of frames, see "
    "clock/create-clock-svg.adoc in the plan repository";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

// Splits at every Unicode White_Space character, dropping empty pieces.
std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 1;
    const char32_t c = decode_utf8(text, pos, length);
    if (is_white_space(c)) {
      if (pos > start) pieces.emplace_back(text.substr(start, pos - start));
      start = pos + length;
    }
    pos += length;
  }
  // Keeps the piece after the last white space.
  if (pos > start) pieces.emplace_back(text.substr(start, pos - start));
  return pieces;
}

// A whole number that fits a signed 32-bit integer: an optional sign and ASCII digits.
std::optional<std::int32_t> parse_int32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
  }
  // Accumulate in 64 bits with the sign applied at the end, so the smallest value fits.
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    // Stopping above max + 1 bounds the value before 64 bits can overflow, however many digits
    // follow, and still lets "-2147483648" through; "2147483648" without a sign then fails the
    // range check below.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// The characters that end a literal word for the formula tokenizer, besides white space:
// quotes, parentheses, commas, semicolons and the operator characters (a '/' also starts a
// comment, whose words then only add names that are never read).
bool ends_word(char32_t c) {
  switch (c) {
    case U'"':
    case U'(':
    case U')':
    case U',':
    case U';':
    case U'+':
    case U'-':
    case U'*':
    case U'/':
    case U'%':
    case U'^':
    case U'=':
    case U'!':
    case U'<':
    case U'>':
    case U'&':
    case U'|':
      return true;
    default:
      return is_white_space(c);
  }
}

bool same_kind(const SettingValue& a, const SettingValue& b) {
  // Compares only which alternative each holds, not the contents.
  return a.value.index() == b.value.index();
}

// "<tag id="...">: " before an entry's message; the id as written, nothing without one.
std::string entry_error(const xml::Element& element, std::string_view message) {
  // Example: "<rotate id="hand">: it needs value"; without an id, "<sprite>: it needs value".
  const auto id = xml::Document::attribute_value(element, "id");
  return fmt::format("<{}{}>: {}", element.local_name,
                     id ? fmt::format(" id=\"{}\"", *id) : std::string(), message);
}

// Called for show, tint and fill only; the kind stays Show unless the tag is tint or fill. The
// value is compiled and evaluated once at kMidnight as a trial: a show needs a Boolean or the text
// true or false, a tint or fill a colour or a text that reads as one. Only the value at midnight
// is checked. The fade is read last, so each entry reports only its first error.
Result<Directive> read_directive(const xml::Element& element, const OptionMap& options) {
  const std::string_view tag = element.local_name;
  std::vector<std::string> ids = PENDRAVEL_TRY(read_ids(element));
  DirectiveKind kind = DirectiveKind::show();
  if (tag == "tint") {
    const auto from = xml::Document::attribute_value(element, "from");
    const auto color = from ? parse_color(*from) : std::nullopt;
    // A missing from and one that is not a colour give the same message.
    if (!color) return fail("tint needs from, the color the parts are drawn in, as #rrggbb");
    kind = DirectiveKind::tint(*color);
  } else if (tag == "fill") {
    kind = DirectiveKind::fill();
  }
  const auto value_text = xml::Document::attribute_value(element, "value");
  if (!value_text) return fail("it needs value");
  formula::ValueExpression value = PENDRAVEL_TRY(compile_face_value(*value_text, options));
  const FormulaValue trial = PENDRAVEL_TRY(formula::value_at(value, kMidnight));
  if (kind.is_show()) {
    if (!as_bool(trial)) {
      return fail(fmt::format("value must be true or false, it is {}", formula::kind_word(trial)));
    }
  } else if (!as_color(trial)) {
    return fail(fmt::format("value must be a color, it is {}", formula::kind_word(trial)));
  }
  const std::optional<FadeDuration> fade = PENDRAVEL_TRY(read_fade(element));
  return Directive{std::move(kind), std::move(ids), std::move(value), fade};
}

// Accepts one id only, and no fade on a rotate. The value must give, at midnight, a number or a
// Boolean, or a text that reads as one. A rotate keeps center and pivot as written, both allowed
// here. A sprite's frames are its glyphs attribute, and with `at` it gets a GlyphPlacement whose
// position stays empty until resolve_positions fills it.
Result<ClockElement> read_clock_element(const xml::Element& element, const OptionMap& options) {
  const std::string_view tag = element.local_name;
  std::vector<std::string> ids = PENDRAVEL_TRY(read_ids(element));
  if (ids.size() > 1) return fail("it moves one group, id names several");
  if (tag == "rotate" && xml::Document::attribute(element, "fade")) {
    return fail(fmt::format("<{}> has no fade", tag));
  }
  const auto value_text = xml::Document::attribute_value(element, "value");
  if (!value_text) return fail("it needs value");
  formula::ValueExpression value = PENDRAVEL_TRY(compile_face_value(*value_text, options));
  const FormulaValue trial = PENDRAVEL_TRY(formula::value_at(value, kMidnight));
  if (!as_number(trial) && !as_bool(trial)) {
    return fail(
        fmt::format("formula '{}' gives {}, not a number", *value_text, formula::kind_word(trial)));
  }
  if (tag == "rotate") {
    const std::optional<Point> center = PENDRAVEL_TRY(read_center(element));
    std::optional<std::string> pivot;
    if (const auto raw = xml::Document::attribute_value(element, "pivot")) pivot.emplace(*raw);
    return ClockElement{std::move(ids.front()),
                        Transform{Transform::Rotate{std::move(value), center, std::move(pivot)}}};
  }
  std::string frames = PENDRAVEL_TRY(read_glyphs(element));
  const auto at = xml::Document::attribute_value(element, "at");
  // The fade is checked against `at` before it is read, so a sprite without `at` never carries a
  // fade.
  if (xml::Document::attribute(element, "fade") && !at) return fail("fade needs at");
  const std::optional<FadeDuration> fade = PENDRAVEL_TRY(read_fade(element));
  std::optional<GlyphPlacement> glyphs;
  if (at) glyphs = GlyphPlacement{frames, std::string(*at), std::nullopt, fade};
  return ClockElement{
      std::move(ids.front()),
      Transform{Transform::Sprite{std::move(value), std::move(frames), std::move(glyphs)}}};
}

// The size formula of the first metadata element; errors are gathered as "size: ...".
void read_size(const xml::Element& element, const OptionMap& options, ClockMetadata& metadata,
               std::vector<std::string>& errors) {
  const auto raw = xml::Document::attribute_value(element, "size");
  if (!raw) return;
  std::string_view text = trim_white_space(*raw);
  // Example: " 75% " trims to "75%" and compiles "75"; only one trailing '%' is dropped.
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  auto expression = compile_face_value(text, options);
  if (!expression) {
    errors.push_back("size: " + expression.error());
    return;
  }
  auto trial = formula::value_at(*expression, kMidnight);
  if (!trial) {
    errors.push_back("size: " + trial.error());
    return;
  }
  std::optional<double> percent;
  // A number, or a text that reads as one after trimming, counts as the percent.
  if (const double* number = trial->as_number()) {
    percent = *number;
  } else if (const std::string* content = trial->as_text()) {
    percent = parse_f64(trim_white_space(*content));
  }
  if (!percent) {
    errors.push_back(fmt::format("size: size '{}' must give a number of percent, it gives {}", *raw,
                                 formula::kind_word(*trial)));
    return;
  }
  // Written as a negated range test so that a NaN also warns. The formula is kept either way, and
  // only its value at midnight is checked here.
  if (!(*percent >= 10 && *percent <= 100)) {
    log::target(kParserLogTarget)
        .warn("Size {}% at midnight is taken as the nearest of {}% and {}%", float_text(*percent),
              10, 100);
  }
  metadata.size = std::move(*expression);
}

// The bounds rectangle of the first metadata element; errors are gathered as "bounds: ...".
void read_bounds(std::string_view svg_text, const xml::Element& element, const OptionMap& options,
                 ClockMetadata& metadata, std::vector<std::string>& errors) {
  const auto raw = xml::Document::attribute_value(element, "bounds");
  if (!raw) return;
  auto expression = compile_face_value(*raw, options);
  if (!expression) {
    errors.push_back("bounds: " + expression.error());
    return;
  }
  // Without a time the time variables are undefined, so a formula that reads one fails here.
  auto value = formula::value_at(*expression, std::nullopt);
  if (!value) {
    errors.push_back(fmt::format("bounds: '{}' must not follow the time", *raw));
    return;
  }
  // The result must be text, the id that check_bounds then looks for in the whole SVG text.
  const std::string* id = value->as_text();
  if (!id) {
    errors.push_back(fmt::format("bounds: '{}' must give the id of a <rect>, it gives {}", *raw,
                                 formula::kind_word(*value)));
    return;
  }
  auto rect = svg::check_bounds(svg_text, *id);
  if (!rect) {
    errors.push_back("bounds: " + rect.error());
    return;
  }
  metadata.bounds = *rect;
}

}  // namespace

Result<formula::ValueExpression> compile_face_value(std::string_view text,
                                                    const formula::OptionMap& options) {
  // A variable is an identifier "__" + name, and an identifier is one literal word of the
  // rewritten text; words inside quoted texts and comments only add names that are not read.
  const std::string rewritten = formula::rewrite_formula(text);
  // Only the options the formula names are passed on. For a rewritten "__hue * 2" the words are
  // "__hue" and "2", so only option hue is looked up.
  OptionMap named;
  std::size_t start = 0;
  std::size_t pos = 0;
  auto take_word = [&](std::size_t end) {
    const std::string_view word = std::string_view(rewritten).substr(start, end - start);
    // Words shorter than two characters or not starting with "__" are not variables.
    if (word.size() < 2 || !word.starts_with("__")) return;
    if (auto it = options.find(word.substr(2)); it != options.end()) named.insert(*it);
  };
  while (pos < rewritten.size()) {
    std::size_t length = 1;
    // ends_word sees whole decoded characters, so a multibyte white-space character also ends a
    // word.
    if (ends_word(decode_utf8(rewritten, pos, length))) {
      take_word(pos);
      start = pos + length;
    }
    pos += length;
  }
  // Takes the word after the last separator.
  take_word(rewritten.size());
  return formula::compile_value(text, named);
}

std::optional<bool> as_bool(const FormulaValue& value) {
  if (const bool* b = value.as_bool()) return *b;
  if (const std::string* text = value.as_text()) {
    // Texts are trimmed, so " true " counts as true, while "True" gives nothing.
    const std::string_view trimmed = trim_white_space(*text);
    if (trimmed == "true") return true;
    if (trimmed == "false") return false;
  }
  return std::nullopt;
}

std::optional<Rgb> as_color(const FormulaValue& value) {
  if (const Rgb* color = value.as_color()) return *color;
  if (const std::string* text = value.as_text()) return parse_color(*text);
  return std::nullopt;
}

std::optional<double> as_number(const FormulaValue& value) {
  if (const double* number = value.as_number()) return *number;
  if (const std::string* text = value.as_text()) return parse_f64(trim_white_space(*text));
  return std::nullopt;
}

// Every metadata block in document order; entries and options are read from all of them.
std::vector<xml::ElementIndex> metadata_elements(const xml::Document& document) {
  std::vector<xml::ElementIndex> found;
  const auto& elements = document.elements();
  for (xml::ElementIndex i = 0; i < elements.size(); ++i) {
    if (elements[i].local_name == "pendravel") found.push_back(i);
  }
  return found;
}

// Only the first block is used for size and bounds.
std::optional<xml::ElementIndex> find_metadata_element(const xml::Document& document) {
  const auto& elements = document.elements();
  for (xml::ElementIndex i = 0; i < elements.size(); ++i) {
    if (elements[i].local_name == "pendravel") return i;
  }
  return std::nullopt;
}

// The tries run in order false, true, '#' colour, 32-bit whole number, word, and the first that
// fits wins: "42" is Number 42, "-7" is Number -7, "#ff0000" is a colour.
Result<FaceOption> read_option(const xml::Element& element) {
  const auto name = xml::Document::attribute_value(element, "name");
  if (!name) return fail("<option> has no name");
  const auto raw = xml::Document::attribute_value(element, "value");
  if (!raw) return fail(fmt::format("<option name=\"{}\"> has no value", *name));
  const std::string_view text = trim_white_space(*raw);
  // The placeholder false is also the result for "false".
  FaceOption option{std::string(*name), SettingValue::boolean(false)};
  if (text == "false") return option;
  if (text == "true") {
    option.value = SettingValue::boolean(true);
    return option;
  }
  if (text.starts_with('#')) {
    if (const auto color = parse_color(text)) {
      option.value = SettingValue::color(*color);
      return option;
    }
  }
  if (const auto number = parse_int32(text)) {
    option.value = SettingValue::number(*number);
    return option;
  }
  if (auto word = parse_word(text)) {
    option.value = SettingValue::choice(std::move(*word));
    return option;
  }
  return fail(
      fmt::format("<option name=\"{}\">: value {} must be true, false, #rrggbb, a whole number or "
                  "a word",
                  *name, quote_debug(*raw)));
}

Result<std::vector<FaceOption>> collect_options(const xml::Document& document) {
  std::vector<FaceOption> options;
  std::vector<std::string> errors;
  for (const xml::ElementIndex block : metadata_elements(document)) {
    for (const xml::ElementIndex child : document.element(block).children) {
      const xml::Element& element = document.element(child);
      if (element.local_name != "option") continue;
      auto option = read_option(element);
      if (option) {
        options.push_back(std::move(*option));
      } else {
        errors.push_back(std::move(option).error());
      }
    }
  }
  // Every option error of every block is gathered before returning.
  if (!errors.empty()) return fail(std::string(kHeading) + join(errors, "\n"));
  return options;
}

// Example: an option declared as Number 3 with a Boolean setting true logs a warning and keeps 3;
// a Number setting 5 replaces it.
formula::OptionMap merge_option_settings(const std::vector<FaceOption>& options,
                                         const SettingsMap& settings) {
  OptionMap map;
  for (const FaceOption& option : options) {
    SettingValue value = option.value;
    if (auto setting = find_setting(settings, option.name)) {
      // Only a Boolean, Color or Number setting replaces a default, and only one of the same
      // kind; a user's settings hold no Choice words.
      if (setting->as_choice()) {
        // Nothing to merge and nothing to warn about.
      } else if (same_kind(*setting, option.value)) {
        value = std::move(*setting);
      } else {
        log::target(kParserLogTarget)
            .warn("Setting {} = {} ignored: the clock declares it as {}", option.name,
                  diagnostic_text(*setting), diagnostic_text(option.value));
      }
    }
    // A later option with the same name replaces the earlier one's entry.
    map.insert_or_assign(option.name, std::move(value));
  }
  return map;
}

Result<std::vector<std::string>> read_ids(const xml::Element& element) {
  const auto raw = xml::Document::attribute_value(element, "id");
  // A missing id reads as empty; the ids are separated by white space.
  std::vector<std::string> ids = split_white_space(raw.value_or(std::string_view()));
  if (ids.empty()) return fail("it needs id");
  return ids;
}

Result<std::optional<FadeDuration>> read_fade(const xml::Element& element) {
  const auto raw = xml::Document::attribute_value(element, "fade");
  if (!raw) return std::optional<FadeDuration>();
  std::string_view text = trim_white_space(*raw);
  // A leading '+' is accepted and '-' is not; "+" alone is empty after removal and fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t milliseconds = 0;
  bool valid = !text.empty();
  for (char c : text) {
    if (!is_ascii_digit(c)) valid = false;
  }
  if (valid) {
    // from_chars fails above 2^64 - 1 ms, so "18446744073709551616" is rejected rather than
    // wrapped.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    valid = ec == std::errc() && end == text.data() + text.size();
  }
  if (!valid) {
    return fail(fmt::format("fade must be a whole number of milliseconds, got '{}'", *raw));
  }
  return std::optional<FadeDuration>(FadeDuration(milliseconds));
}

Result<std::string> read_glyphs(const xml::Element& element) {
  const auto raw = xml::Document::attribute_value(element, "glyphs");
  if (!raw) return fail("glyphs, the prefix of the frames, is missing");
  return std::string(*raw);
}

// Example: center-x="10" center-y="20" gives (10, 20); neither gives nothing; only one fails; an
// unreadable value fails with its own attribute's name.
Result<std::optional<Point>> read_center(const xml::Element& element) {
  std::optional<float> coordinates[2];
  const std::string_view names[2] = {"center-x", "center-y"};
  for (int i = 0; i < 2; ++i) {
    const auto raw = xml::Document::attribute_value(element, names[i]);
    if (!raw) continue;
    coordinates[i] = parse_f32(trim_white_space(*raw));
    if (!coordinates[i]) return fail(fmt::format("{} must be a number, got '{}'", names[i], *raw));
  }
  if (coordinates[0] && coordinates[1]) {
    return std::optional<Point>(Point{*coordinates[0], *coordinates[1]});
  }
  if (!coordinates[0] && !coordinates[1]) return std::optional<Point>();
  return fail("center-x and center-y must be given together");
}

Result<ClockMetadata> parse_metadata(std::string_view svg_text, const SettingsMap& settings) {
  auto parsed = xml::Document::parse(svg_text);
  if (!parsed) return fail("Failed to parse SVG: " + parsed.error());
  const xml::Document& document = *parsed;

  const std::vector<FaceOption> options = PENDRAVEL_TRY(collect_options(document));
  const OptionMap option_map = merge_option_settings(options, settings);

  ClockMetadata metadata;
  std::vector<std::string> errors;
  const std::optional<xml::ElementIndex> first = find_metadata_element(document);
  // Size and bounds are read only from the first block, and their errors join the entry errors.
  if (first) read_size(document.element(*first), option_map, metadata, errors);

  // The merged options already hold a same-kind user setting, so a colour there wins; otherwise
  // the settings' backgroundcolor is used.
  if (auto background = formula::lookup_option(option_map, "backgroundcolor");
      background && background->as_color()) {
    metadata.background = *background->as_color();
  } else {
    metadata.background = get_color(settings, "backgroundcolor");
  }

  if (first) read_bounds(svg_text, document.element(*first), option_map, metadata, errors);

  for (const xml::ElementIndex block : metadata_elements(document)) {
    for (const xml::ElementIndex child : document.element(block).children) {
      const xml::Element& element = document.element(child);
      const std::string_view tag = element.local_name;
      // Options were read in the first step.
      if (tag == "option") continue;
      if (tag == "show" || tag == "tint" || tag == "fill") {
        auto directive = read_directive(element, option_map);
        if (directive) {
          metadata.directives.push_back(std::move(*directive));
        } else {
          errors.push_back(entry_error(element, directive.error()));
        }
      } else if (tag == "rotate" || tag == "sprite") {
        auto clock_element = read_clock_element(element, option_map);
        if (clock_element) {
          metadata.elements.push_back(std::move(*clock_element));
        } else {
          errors.push_back(entry_error(element, clock_element.error()));
        }
      } else if (tag == "digital-clock") {
        // read_digital_clock adds to the metadata itself.
        auto read = read_digital_clock(document, child, option_map, metadata);
        if (!read) errors.push_back(entry_error(element, read.error()));
      } else if (tag == "element") {
        errors.push_back(entry_error(element, kOldFormatMessage));
      } else if (tag == "text") {
        errors.push_back(entry_error(element, kTextTagMessage));
      } else {
        errors.push_back(entry_error(element, "unknown tag"));
      }
    }
  }
  // Every entry is read before this return, so all their errors are reported at once.
  if (!errors.empty()) return fail(std::string(kHeading) + join(errors, "\n"));

  // cropped owns the cropped text while drawing views it, so it must live until the positions are
  // resolved.
  std::string cropped;
  std::string_view drawing = svg_text;
  if (metadata.bounds) {
    cropped = PENDRAVEL_TRY(svg::apply_bounds(svg_text, *metadata.bounds));
    drawing = cropped;
  }
  // Points are resolved against the drawing as it is drawn, cropped when there are bounds.
  PENDRAVEL_TRY_VOID(resolve_positions(drawing, metadata.elements));
  // Ordering uses the uncropped document, the text that was parsed above.
  order_elements(metadata.elements, document);
  return metadata;
}

}  // namespace pendravel::metadata
