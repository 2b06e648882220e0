#include "svg/image_size.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/byte_count.h"
#include "base/hex_digit.h"

namespace pendravel::svg {

namespace {

namespace xml = platform::xml;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Bytes of a string, for headers given whole.
class StringBytes final : public ImageBytes {
 public:
  explicit StringBytes(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint8_t> at(std::size_t index) override {
    if (index >= bytes_.size()) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[index]);
  }

 private:
  std::string_view bytes_;
};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The body of a data: URI, decoded as far as it is read: percent escapes first, then base64
// (ASCII white space skipped) when the URI says ";base64", as the URL standard's data: URL
// processor does. Decoding stops at the first character that is not base64.
class DataUriBytes final : public ImageBytes {
 public:
  DataUriBytes(std::string_view body, bool base64) : body_(body), base64_(base64) {}

  std::optional<std::uint8_t> at(std::size_t index) override {
    while (decoded_.size() <= index) {
      if (!decode_more()) return std::nullopt;
    }
    return decoded_[index];
  }

 private:
  // The next character of the body with its percent escape resolved.
  std::optional<char> next_char() {
    if (cursor_ >= body_.size()) return std::nullopt;
    const char c = body_[cursor_];
    if (c == '%' && cursor_ + 2 < body_.size() && hex_digit_value(body_[cursor_ + 1]) >= 0 &&
        hex_digit_value(body_[cursor_ + 2]) >= 0) {
      cursor_ += 3;
      return static_cast<char>(hex_digit_value(body_[cursor_ - 2]) * 16 +
                               hex_digit_value(body_[cursor_ - 1]));
    }
    ++cursor_;
    return c;
  }

  bool decode_more() {
    if (!base64_) {
      const std::optional<char> c = next_char();
      if (!c) return false;
      decoded_.push_back(static_cast<std::uint8_t>(*c));
      return true;
    }
    if (ended_) return false;
    std::uint32_t group = 0;
    int count = 0;
    while (count < 4) {
      const std::optional<char> c = next_char();
      if (!c) break;
      if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\f') continue;
      const int value = base64_value(*c);
      if (value < 0) break;  // '=' padding or a character that ends the data
      group = group << 6 | static_cast<std::uint32_t>(value);
      ++count;
    }
    if (count < 4) ended_ = true;
    if (count < 2) return false;
    group <<= 6 * (4 - count);
    decoded_.push_back(static_cast<std::uint8_t>(group >> 16));
    if (count >= 3) decoded_.push_back(static_cast<std::uint8_t>(group >> 8));
    if (count == 4) decoded_.push_back(static_cast<std::uint8_t>(group));
    return true;
  }

  std::string_view body_;
  bool base64_;
  std::size_t cursor_ = 0;
  bool ended_ = false;
  std::vector<std::uint8_t> decoded_;
};

// Big- and little-endian reads; nothing when the bytes end first.
std::optional<std::uint32_t> read_be(ImageBytes& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    const std::optional<std::uint8_t> byte = bytes.at(at + i);
    if (!byte) return std::nullopt;
    value = value << 8 | *byte;
  }
  return value;
}
std::optional<std::uint32_t> read_le(ImageBytes& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    const std::optional<std::uint8_t> byte = bytes.at(at + i);
    if (!byte) return std::nullopt;
    value = value << 8 | *byte;
  }
  return value;
}

bool starts_with(ImageBytes& bytes, std::string_view magic, std::size_t at = 0) {
  for (std::size_t i = 0; i < magic.size(); ++i) {
    const std::optional<std::uint8_t> byte = bytes.at(at + i);
    if (!byte || *byte != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

std::optional<HeaderSize> sized(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return HeaderSize{{width, height}, std::uint64_t{width} * height};
}

// PNG (ISO/IEC 15948 §11.2.2): the IHDR chunk comes first.
std::optional<HeaderSize> png_size(ImageBytes& bytes) {
  if (!starts_with(bytes, "IHDR", 12)) return std::nullopt;
  const auto width = read_be(bytes, 16, 4);
  const auto height = read_be(bytes, 20, 4);
  if (!width || !height) return std::nullopt;
  return sized(*width, *height);
}

// JPEG (ITU T.81 §B.2): segments from the SOI marker on, each with its length, to the first
// start-of-frame marker (C0 to CF, but not DHT C4, JPG C8 or DAC CC).
std::optional<HeaderSize> jpeg_size(ImageBytes& bytes) {
  std::size_t at = 2;
  while (true) {
    std::optional<std::uint8_t> byte = bytes.at(at);
    if (!byte) return std::nullopt;
    if (*byte != 0xFF) return std::nullopt;
    // Fill bytes may stand before a marker.
    while (byte && *byte == 0xFF) byte = bytes.at(++at);
    if (!byte) return std::nullopt;
    const std::uint8_t marker = *byte;
    ++at;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the scan
    const auto length = read_be(bytes, at, 2);
    if (!length || *length < 2) return std::nullopt;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      const auto height = read_be(bytes, at + 3, 2);
      const auto width = read_be(bytes, at + 5, 2);
      if (!width || !height) return std::nullopt;
      return sized(*width, *height);
    }
    at += *length;
  }
}

// GIF (GIF89a §18, §20): the logical screen, then blocks; every image descriptor's frame is
// kept by the decoder besides the composed screen.
std::optional<HeaderSize> gif_size(ImageBytes& bytes) {
  const auto width = read_le(bytes, 6, 2);
  const auto height = read_le(bytes, 8, 2);
  const auto flags = bytes.at(10);
  if (!width || !height || !flags) return std::nullopt;
  std::uint32_t screen_w = *width, screen_h = *height;
  std::uint64_t pixels = std::uint64_t{screen_w} * screen_h;
  std::size_t at = 13;
  if (*flags & 0x80) at += 3 * (std::size_t{2} << (*flags & 7));
  // Skips data sub-blocks up to and past their terminator; false when the bytes end first.
  auto skip_sub_blocks = [&]() {
    while (true) {
      const auto size = bytes.at(at);
      if (!size) return false;
      ++at;
      if (*size == 0) return true;
      at += *size;
    }
  };
  while (true) {
    const auto introducer = bytes.at(at);
    if (!introducer || *introducer == 0x3B) break;  // the trailer, or the data ends
    if (*introducer == 0x21) {
      at += 2;
      if (!skip_sub_blocks()) break;
    } else if (*introducer == 0x2C) {
      const auto w = read_le(bytes, at + 5, 2);
      const auto h = read_le(bytes, at + 7, 2);
      const auto frame_flags = bytes.at(at + 9);
      if (!w || !h || !frame_flags) break;
      screen_w = std::max(screen_w, *w);
      screen_h = std::max(screen_h, *h);
      pixels = saturating_add(pixels, std::uint64_t{*w} * *h);
      at += 10;
      if (*frame_flags & 0x80) at += 3 * (std::size_t{2} << (*frame_flags & 7));
      ++at;  // the LZW minimum code size
      if (!skip_sub_blocks()) break;
    } else {
      break;
    }
  }
  std::optional<HeaderSize> out = sized(screen_w, screen_h);
  if (out) out->decoded_pixels = std::max(pixels, out->decoded_pixels);
  return out;
}

// WebP (RFC 9649): a RIFF container whose first chunk is VP8, VP8L or VP8X.
std::optional<HeaderSize> webp_size(ImageBytes& bytes) {
  if (starts_with(bytes, "VP8 ", 12)) {
    // The key frame's start code, then 14-bit width and height.
    if (!starts_with(bytes, "\x9d\x01\x2a", 23)) return std::nullopt;
    const auto width = read_le(bytes, 26, 2);
    const auto height = read_le(bytes, 28, 2);
    if (!width || !height) return std::nullopt;
    return sized(*width & 0x3FFF, *height & 0x3FFF);
  }
  if (starts_with(bytes, "VP8L", 12)) {
    const auto signature = bytes.at(20);
    const auto bits = read_le(bytes, 21, 4);
    if (!signature || *signature != 0x2F || !bits) return std::nullopt;
    return sized((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
  }
  if (starts_with(bytes, "VP8X", 12)) {
    const auto width = read_le(bytes, 24, 3);
    const auto height = read_le(bytes, 27, 3);
    if (!width || !height) return std::nullopt;
    return sized(*width + 1, *height + 1);
  }
  return std::nullopt;
}

// BMP: the file header, then an info header whose first field is its own size: 12 bytes for
// the OS/2 core header (16-bit sides), 40 or more for the others (32-bit, the height negative
// for a top-down picture).
std::optional<HeaderSize> bmp_size(ImageBytes& bytes) {
  const auto header = read_le(bytes, 14, 4);
  if (!header) return std::nullopt;
  if (*header == 12) {
    const auto width = read_le(bytes, 18, 2);
    const auto height = read_le(bytes, 20, 2);
    if (!width || !height) return std::nullopt;
    return sized(*width, *height);
  }
  if (*header < 40) return std::nullopt;
  const auto width = read_le(bytes, 18, 4);
  const auto height = read_le(bytes, 22, 4);
  if (!width || !height) return std::nullopt;
  const auto w = static_cast<std::int32_t>(*width);
  const auto h = static_cast<std::int32_t>(*height);
  if (w <= 0 || h == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
  return sized(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// The body of a data: URI and whether it is base64, or nothing for any other reference. The
// URL's leading and trailing C0 controls and spaces are stripped first, as a URL parser does.
struct DataUri {
  std::string_view body;
  bool base64 = false;
};
std::optional<DataUri> data_uri(std::string_view href) {
  while (!href.empty() && static_cast<unsigned char>(href.front()) <= 0x20) href.remove_prefix(1);
  while (!href.empty() && static_cast<unsigned char>(href.back()) <= 0x20) href.remove_suffix(1);
  if (href.size() < 5 || !ascii_iequals(href.substr(0, 5), "data:")) return std::nullopt;
  const std::size_t comma = href.find(',');
  if (comma == std::string_view::npos) return DataUri{{}, false};
  std::string_view type = href.substr(5, comma - 5);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  bool base64 = false;
  if (const std::size_t semicolon = type.rfind(';'); semicolon != std::string_view::npos) {
    std::string_view parameter = type.substr(semicolon + 1);
    while (!parameter.empty() && parameter.front() == ' ') parameter.remove_prefix(1);
    base64 = ascii_iequals(parameter, "base64");
  }
  return DataUri{href.substr(comma + 1), base64};
}

}  // namespace

const xml::Attribute* href_of(const xml::Element& element) {
  const xml::Attribute* xlink = nullptr;
  for (const xml::Attribute& attribute : element.attributes) {
    if (attribute.local_name != "href") continue;
    if (attribute.namespace_uri.empty() && attribute.prefix.empty()) return &attribute;
    if (attribute.namespace_uri == "http://www.w3.org/1999/xlink") xlink = &attribute;
  }
  return xlink;
}

std::optional<HeaderSize> image_size_from_header(ImageBytes& bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return png_size(bytes);
  if (starts_with(bytes, "\xff\xd8")) return jpeg_size(bytes);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return gif_size(bytes);
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return webp_size(bytes);
  if (starts_with(bytes, "BM")) return bmp_size(bytes);
  return std::nullopt;
}

std::optional<HeaderSize> image_size_from_header(std::string_view bytes) {
  StringBytes source(bytes);
  return image_size_from_header(source);
}

std::size_t line_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

Result<std::vector<EmbeddedImage>> embedded_images(const xml::Document& document,
                                                   std::string_view text) {
  std::vector<EmbeddedImage> images;
  for (xml::ElementIndex i = 0; i < document.elements().size(); ++i) {
    const xml::Element& element = document.element(i);
    if (element.namespace_uri != "http://www.w3.org/2000/svg") continue;
    if (element.local_name != "image" && element.local_name != "feImage") continue;
    const xml::Attribute* href = href_of(element);
    if (!href) continue;
    const std::optional<DataUri> uri = data_uri(href->value);
    if (!uri) continue;
    DataUriBytes bytes(uri->body, uri->base64);
    const std::optional<HeaderSize> header = image_size_from_header(bytes);
    const std::size_t line = line_of(text, element.start_tag.begin);
    if (!header) {
      return fail(fmt::format(
          "The image at line {} cannot be sized: it is not a PNG, JPEG, GIF, WebP or BMP "
          "picture with a whole header",
          line));
    }
    images.push_back(EmbeddedImage{i, line, *header});
  }
  return images;
}

std::uint64_t decoded_image_bytes(const xml::Document& document, std::string_view text) {
  Result<std::vector<EmbeddedImage>> images = embedded_images(document, text);
  if (!images) return kMax;
  std::uint64_t bytes = 0;
  for (const EmbeddedImage& image : *images) {
    bytes = saturating_add(bytes, saturating_mul(image.header.decoded_pixels, 4));
  }
  return bytes;
}

std::uint64_t decoded_image_bytes(std::string_view svg_text) {
  Result<xml::Document> document = xml::Document::parse(svg_text);
  if (!document) return 0;  // a text that does not read draws nothing
  return decoded_image_bytes(*document, svg_text);
}

}  // namespace pendravel::svg
