/*
 * Checks that image_size_from_header reads the pixel size of PNG, JPEG, GIF, WebP and BMP data
 * from header bytes alone, and that embedded_images and decoded_image_bytes find and size the
 * data: URI images of a parsed SVG drawing. Small helpers build each format's header in memory
 * from little- and big-endian integer writers, so every case states its own width and height. A
 * table test compares the optional size and the decoded pixel count. A counting byte source shows
 * how far a read reaches. Two drawing tests cover the sizes and line numbers reported for embedded
 * images, and the one error given for an image that cannot be sized.
 */
#include "svg/image_size.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/base64.h"

namespace pendravel::svg {
namespace {

// Writes v as four bytes, most significant first; each static_cast<char> keeps only the low eight
// bits of the shifted value, so be32(13) gives three zero bytes and then 13.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
// Writes the low 16 bits of v, least significant byte first; higher bits are dropped, so
// le16(0x12345) gives the bytes 0x45 and 0x23.
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Four little-endian bytes: the low half, then the high half.
std::string le32(std::uint32_t v) { return le16(v) + le16(v >> 16); }

// A PNG signature and IHDR chunk (the CRC is not read), with nothing after it.
std::string png(std::uint32_t width, std::uint32_t height) {
  // The pieces add up to 33 bytes: 8 of signature, the chunk length 13, the tag, width and height
  // at offsets 16 and 20, five more IHDR bytes and a zero CRC. Cutting at 22 therefore ends inside
  // the height.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
         std::string("\x01\x00\x00\x00\x00", 5) + be32(0);
}

// SOI, an APP0 segment, a DQT segment and a baseline start of frame.
std::string jpeg(std::uint16_t width, std::uint16_t height) {
  // 102 bytes in all: 2, then 18, then 69 for the DQT segment, then 13 for the frame, whose height
  // comes before its width, high byte first. Cutting at 30 stops inside the DQT segment, before
  // the frame.
  std::string out("\xff\xd8", 2);
  out += std::string("\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  out += std::string("\xff\xdb\x00\x43\x00", 5) + std::string(64, '\x01');
  out += std::string("\xff\xc0\x00\x0b\x08", 5) + static_cast<char>(height >> 8) +
         static_cast<char>(height) + static_cast<char>(width >> 8) + static_cast<char>(width) +
         std::string("\x01\x01\x11\x00", 4);
  return out;
}

// A GIF89a screen without a colour table, then one image descriptor of its own size.
std::string gif(std::uint16_t screen_w, std::uint16_t screen_h, std::uint16_t frame_w,
                std::uint16_t frame_h) {
  // Screen width and height first, then a descriptor at position 0, 0 with the frame's own width
  // and height, then a closing byte; every number is a little-endian 16-bit value.
  return "GIF89a" + le16(screen_w) + le16(screen_h) + std::string("\x00\x00\x00", 3) + "\x2c" +
         le16(0) + le16(0) + le16(frame_w) + le16(frame_h) +
         std::string("\x00\x02\x01\x00\x00", 5) + "\x3b";
}

std::string riff(std::string_view chunk) {
  // The RIFF size counts the four-byte form tag as well as the chunk, hence chunk.size() + 4; a
  // 20-byte chunk gives 24.
  return "RIFF" + le32(static_cast<std::uint32_t>(chunk.size() + 4)) + "WEBP" + std::string(chunk);
}

std::string bmp(std::int32_t width, std::int32_t height) {
  // 54 bytes: the 2-byte tag, 12 zero bytes, an info header declaring its size as 40, then width
  // and height cast to unsigned so a negative height keeps its two's-complement bits, then 28
  // zeros.
  return "BM" + std::string(12, '\0') + le32(40) + le32(static_cast<std::uint32_t>(width)) +
         le32(static_cast<std::uint32_t>(height)) + std::string(28, '\0');
}

// Each case gives the bytes, the size expected or nullopt for a refusal, and the decoded pixel
// count, which stays 0 for refusals and is not checked then.
TEST(PixelSize, HeadersGiveTheDeclaredSize) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<PixelSize> size;
    // Width times height for a single image, which for 60000 × 60000 already exceeds 32 bits; the
    // GIF with a frame larger than its screen counts the screen's 100 pixels plus the frame's
    // 1,600,000,000.
    std::uint64_t pixels = 0;
  };
  // The VP8L entry packs 16383 into both 14-bit fields and expects 16384, and the VP8X entry
  // expects 65536 × 16, so both WebP variants store one less than each side. The top-down BMP's
  // height of -200 is reported as 200. TIFF, SVG and empty input are refused.
  const Case cases[] = {
      {"PNG", png(60000, 60000), PixelSize{60000, 60000}, 3600000000},
      {"PNG cut inside IHDR", png(60000, 60000).substr(0, 22), std::nullopt},
      {"PNG of width 0", png(0, 10), std::nullopt},
      {"JPEG after APP0 and DQT", jpeg(65000, 65000), PixelSize{65000, 65000}, 4225000000},
      {"JPEG with fill bytes", std::string("\xff\xd8\xff\xff", 4) + jpeg(3, 4).substr(3),
       PixelSize{3, 4}, 12},
      {"JPEG cut before its frame", jpeg(10, 10).substr(0, 30), std::nullopt},
      // The decoder keeps the composed screen and each frame.
      {"GIF", gif(100, 50, 100, 50), PixelSize{100, 50}, 10000},
      {"GIF frame beyond its screen", gif(10, 10, 40000, 40000), PixelSize{40000, 40000},
       1600000100},
      {"WebP VP8",
       riff("VP8 " + le32(10) + std::string("\x00\x00\x00\x9d\x01\x2a", 6) + le16(640) + le16(480)),
       PixelSize{640, 480}, 307200},
      {"WebP VP8L", riff("VP8L" + le32(5) + "\x2f" + le32((16383u) | (16383u << 14))),
       PixelSize{16384, 16384}, 268435456},
      {"WebP VP8X",
       riff("VP8X" + le32(10) + le32(0) + std::string("\xff\xff\x00", 3) +
            std::string("\x0f\x00\x00", 3)),
       PixelSize{65536, 16}, 1048576},
      {"BMP bottom-up", bmp(300, 200), PixelSize{300, 200}, 60000},
      {"BMP top-down", bmp(300, -200), PixelSize{300, 200}, 60000},
      {"TIFF", std::string("II*\0\x08\0\0\0", 8), std::nullopt},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the case name to any failure message raised in this iteration.
    SCOPED_TRACE(c.name);
    const std::optional<HeaderSize> header = image_size_from_header(c.bytes);
    // Size and refusal must agree before the fields are compared; ASSERT ends the test here rather
    // than dereferencing an empty optional.
    ASSERT_EQ(header.has_value(), c.size.has_value());
    if (!header) continue;
    EXPECT_EQ(header->size, *c.size);
    EXPECT_EQ(header->decoded_pixels, c.pixels);
  }
}

// A source that counts how far it is read: a header is read, not the image.
class CountingBytes final : public ImageBytes {
 public:
  explicit CountingBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  // Records the highest index asked for, even one past the end, before answering nullopt for any
  // index outside the bytes.
  std::optional<std::uint8_t> at(std::size_t index) override {
    furthest = std::max(furthest, index);
    if (index >= bytes_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[index]);
  }
  // Starts at 0, so a read of byte 0 alone looks the same as no read at all.
  std::size_t furthest = 0;

 private:
  std::string bytes_;
};

TEST(PixelSize, OnlyTheHeaderIsRead) {
  // The PNG header is followed by a mebibyte of zeros, so reading the whole source would push
  // furthest far above 32.
  CountingBytes source(png(60000, 60000) + std::string(1 << 20, '\0'));
  ASSERT_TRUE(image_size_from_header(source).has_value());
  // Every index below 32 lies inside the 33-byte header that png() builds, far short of the
  // appended zeros.
  EXPECT_LT(source.furthest, 32u);
}

// Escapes every byte, printable or not, as % and two upper-case hex digits; 'A' becomes %41.
std::string percent(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += fmt::format("%{:02X}", static_cast<std::uint8_t>(c));
  return out;
}

std::string drawing(std::string_view body) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n{}"
      "\n</svg>",
      body);
}

TEST(PixelSize, EmbeddedImagesAreSizedFromTheirDataUris) {
  // Base64 with white space in it, percent escapes, xlink:href, an <feImage>, and references
  // librsvg never loads here (a file, an element) left out.
  std::string b64 = ::pendravel::testing::base64(png(60000, 60000));
  // Spaces and a newline go in after the tenth base64 character; the decoder must skip them.
  b64.insert(10, " \n ");
  const std::string text = drawing(
      fmt::format("<image href=\"data:image/png;base64,{}\"/>\n"
                  "<image xlink:href=\" DATA:image/jpeg;BASE64,{}\"/>\n"
                  "<filter><feImage href=\"data:image/gif,{}\"/></filter>\n"
                  "<image href=\"bomb.png\"/><image href=\"#frame\"/>",
                  b64, ::pendravel::testing::base64(jpeg(300, 200)), percent(gif(7, 5, 7, 5))));
  auto document = platform::xml::Document::parse(text);
  ASSERT_TRUE(document.has_value());
  Result<std::vector<EmbeddedImage>> images = embedded_images(*document, text);
  ASSERT_TRUE(images.has_value()) << images.error();
  // Three images: the file reference and the #frame element reference give no entry.
  ASSERT_EQ(images->size(), 3u);
  EXPECT_EQ((*images)[0].header.size, (PixelSize{60000, 60000}));
  EXPECT_EQ((*images)[0].line, 2u);
  EXPECT_EQ((*images)[1].header.size, (PixelSize{300, 200}));
  EXPECT_EQ((*images)[2].header.size, (PixelSize{7, 5}));
  // Four bytes per decoded pixel: the PNG's 3,600,000,000, the JPEG's 300 × 200 = 60,000, and the
  // GIF counted as 7 × 5 = 35 for its screen and 35 more for its frame.
  EXPECT_EQ(decoded_image_bytes(text), (3600000000ull + 60000 + 35 + 35) * 4);
}

TEST(PixelSize, AnImageThatCannotBeSizedIsRefused) {
  // Each href is a data URI that cannot be sized: an SVG, a TIFF header, a PNG cut to 20 bytes so
  // its height is missing, an empty payload, and one with no comma or payload at all.
  const std::string cases[] = {
      fmt::format("data:image/svg+xml;base64,{}", ::pendravel::testing::base64("<svg/>")),
      fmt::format("data:image/tiff;base64,{}",
                  ::pendravel::testing::base64(std::string("II*\0\x08\0\0\0", 8))),
      fmt::format("data:image/png;base64,{}",
                  ::pendravel::testing::base64(png(5, 5).substr(0, 20))),
      "data:image/png;base64,",
      "data:image/png",
  };
  for (const std::string& href : cases) {
    SCOPED_TRACE(href);
    const std::string text = drawing(fmt::format("<g/>\n<image href=\"{}\"/>", href));
    auto document = platform::xml::Document::parse(text);
    ASSERT_TRUE(document.has_value());
    Result<std::vector<EmbeddedImage>> images = embedded_images(*document, text);
    ASSERT_FALSE(images.has_value());
    EXPECT_EQ(images.error(),
              "The image at line 3 cannot be sized: it is not a PNG, JPEG, GIF, WebP or BMP "
              "picture with a whole header");
    // decoded_image_bytes gives the largest uint64 value when an image cannot be sized, so any
    // limit compared with it is exceeded.
    EXPECT_EQ(decoded_image_bytes(text), std::numeric_limits<std::uint64_t>::max());
  }
}

}  // namespace
}  // namespace pendravel::svg
