// View sources and the face format read from a file name's ending.

#include "view_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace pendravel {
namespace {

// The cases pin down how the ending is read: case is ignored ("face.SVG", "Face.Svg", "x.LOTTIE"),
// a name that is only the ending (".svg", ".json") still counts, a name without the dot ("svg",
// "lottie") or with an ending one letter longer or shorter ("x.svgz", "x.sv") is refused, and
// ".lottie" is accepted although the error text lists only three endings. What comes before the
// ending, even bytes outside UTF-8, does not matter.
TEST(DetectFormat, ReadsTheEndingInLowerCase) {
  struct Case {
    std::string_view path;
    std::string_view expected;  // the display name, or the error
  };
  const Case cases[] = {
      {"face.SVG", "SVG Clock (metadata-driven)"},
      {"Face.Svg", "SVG Clock (metadata-driven)"},
      {".svg", "SVG Clock (metadata-driven)"},
      {"C:\\faces\\clock.svg", "SVG Clock (metadata-driven)"},
      {"clock.SWF", "Flash SWF Animation (Ruffle)"},
      {"data.JSON", "Lottie JSON Animation"},
      {"a.lottie", "Lottie JSON Animation"},
      {".json", "Lottie JSON Animation"},
      {"x.LOTTIE", "Lottie JSON Animation"},
      {"\u00C9T\u00C9.SVG", "SVG Clock (metadata-driven)"},
      {"x.svgz", "Unsupported file format: x.svgz. Supported: .svg, .swf, .json"},
      {"x.sv", "Unsupported file format: x.sv. Supported: .svg, .swf, .json"},
      {"ab", "Unsupported file format: ab. Supported: .svg, .swf, .json"},
      {"svg", "Unsupported file format: svg. Supported: .svg, .swf, .json"},
      {"", "Unsupported file format: . Supported: .svg, .swf, .json"},
      {"json", "Unsupported file format: json. Supported: .svg, .swf, .json"},
      {"lottie", "Unsupported file format: lottie. Supported: .svg, .swf, .json"},
      {"bad\xff.SVG", "SVG Clock (metadata-driven)"},
  };
  for (const Case& c : cases) {
    // Each failure is labelled with its path; without it every case would report this same line.
    SCOPED_TRACE(c.path);
    Result<ClockFormat> format = detect_format(c.path);
    // Turning both outcomes into one string lets one comparison cover names and error texts; the
    // error repeats the path as given, so the empty path yields "Unsupported file format: .
    // Supported".
    EXPECT_EQ(format ? std::string(display_name(*format)) : format.error(), c.expected);
  }
}

TEST(ViewSource, FromPathKeepsThePathAndLogsTheFormat) {
  testing::LogCapture logs;
  Result<ViewSource> source = ViewSource::from_path("C:\\faces\\Clock.SVG");
  ASSERT_TRUE(source) << source.error();
  // The source holds a variant; get_if yields null when it holds Bytes, which the next assertion
  // catches before any dereference.
  const auto* file = std::get_if<ViewSource::File>(&source->value);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path, "C:\\faces\\Clock.SVG");
  EXPECT_EQ(file->format, ClockFormat::Svg);
  EXPECT_THAT(logs.lines(),
              ::testing::ElementsAre("info pendravel_core::view: Detected format: SVG Clock "
                                     "(metadata-driven)"));
}

TEST(ViewSource, AnUnsupportedEndingLogsNothing) {
  testing::LogCapture logs;
  Result<ViewSource> source = ViewSource::from_path("face.png");
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error(), "Unsupported file format: face.png. Supported: .svg, .swf, .json");
  EXPECT_THAT(logs.lines(), ::testing::IsEmpty());
}

// Bytes carry no ending to read, so from_svg_bytes fixes the format as Svg without looking at the
// content.
TEST(ViewSource, BytesAreSvg) {
  ViewSource source = ViewSource::from_svg_bytes("<svg/>");
  EXPECT_EQ(source.format(), ClockFormat::Svg);
  EXPECT_EQ(std::get<ViewSource::Bytes>(source.value).data, "<svg/>");
}

}  // namespace
}  // namespace pendravel
