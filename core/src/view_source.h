#pragma once

// What a view draws: a face file named on the command line or the built-in face held in memory,
// with the face's format, which the file name's ending gives. Only the SVG format has a renderer.

#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace pendravel {

inline constexpr std::string_view kViewLogTarget = "pendravel_core::view";

enum class ClockFormat { Svg, Swf, Lottie };

// "SVG Clock (metadata-driven)", "Flash SWF Animation (Ruffle)", "Lottie JSON Animation".
std::string_view display_name(ClockFormat format);

// The format of a face file by its name's ending, compared in lower case (full Unicode
// lower-casing): ".svg", ".swf", ".json" or ".lottie". Fails with "Unsupported file format: {}.
// Supported: .svg, .swf, .json" quoting the path as given. Logs nothing.
[[nodiscard]] Result<ClockFormat> detect_format(std::string_view path);

struct ViewSource {
  struct File {
    std::string path;  // as typed on the command line
    ClockFormat format = ClockFormat::Svg;
  };
  struct Bytes {
    std::string data;  // the face's text, UTF-8
    ClockFormat format = ClockFormat::Svg;
  };

  std::variant<File, Bytes> value;

  // A File source for the path: detect_format's error, or the source after the info line
  // "Detected format: {}" with the format's display name.
  [[nodiscard]] static Result<ViewSource> from_path(std::string path);
  // A Bytes source of SVG text (the built-in face).
  static ViewSource from_svg_bytes(std::string data);

  ClockFormat format() const;
};

}  // namespace pendravel
