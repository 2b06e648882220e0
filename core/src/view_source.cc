/*
 * Gives a face its format from the lower-cased ending of its name, names each format for the log,
 * and builds sources from a command-line path or from in-memory SVG text. from_path runs
 * detect_format, logs the display name, then keeps the path.
 */
#include "view_source.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/unicode.h"
#include "metadata/formula/case_mapping.h"

namespace pendravel {

namespace {

std::string lower_case(std::string_view text) {
  // Valid UTF-8 gets full Unicode lower-casing; anything else has only its ASCII letters lowered.
  if (is_valid_utf8(text)) return formula::to_lowercase(text);
  // A name that is not UTF-8 (a byte string from the command line) is compared by its ASCII
  // letters; its other bytes cannot spell an ending anyway.
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view display_name(ClockFormat format) {
  switch (format) {
    case ClockFormat::Svg:
      return "SVG Clock (metadata-driven)";
    case ClockFormat::Swf:
      return "Flash SWF Animation (Ruffle)";
    case ClockFormat::Lottie:
      return "Lottie JSON Animation";
  }
  return "";
}

Result<ClockFormat> detect_format(std::string_view path) {
  const std::string lower = lower_case(path);
  if (lower.size() >= 4) {
    if (lower.ends_with(".svg")) return ClockFormat::Svg;
    if (lower.ends_with(".swf")) return ClockFormat::Swf;
    // Both endings give Lottie: "Face.JSON" lowers to "face.json" and matches.
    if ((lower.size() >= 5 && lower.ends_with(".json")) ||
        (lower.size() >= 7 && lower.ends_with(".lottie"))) {
      return ClockFormat::Lottie;
    }
  }
  // The message quotes the path as given, not its lower-cased copy.
  return fail(fmt::format("Unsupported file format: {}. Supported: .svg, .swf, .json", path));
}

Result<ViewSource> ViewSource::from_path(std::string path) {
  // PENDRAVEL_TRY returns the error at once, so an unsupported name logs nothing.
  ClockFormat format = PENDRAVEL_TRY(detect_format(path));
  log::target(kViewLogTarget).info("Detected format: {}", display_name(format));
  return ViewSource{File{std::move(path), format}};
}

ViewSource ViewSource::from_svg_bytes(std::string data) {
  return ViewSource{Bytes{std::move(data), ClockFormat::Svg}};
}

ClockFormat ViewSource::format() const {
  // File and Bytes both carry a format field, so one generic lambda reads whichever alternative is
  // held.
  return std::visit([](const auto& source) { return source.format; }, value);
}

}  // namespace pendravel
