#pragma once

// Counts of bytes that a hostile size must not wrap around to a small need: sums and products
// saturate at the largest 64-bit number. Figures in messages are in MB of 2^20 bytes.

#include <cstdint>
#include <limits>

namespace pendravel {

inline constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// The memory a face's pictures may take: 1024 MB. The face check holds the drawing's embedded
// images, decoded, to it before anything is rasterised (svg/face_check.h); the renderer's
// picture budget holds its pictures at the window's size, the images counted again with them,
// to it (renderer/svg/budget.h).
inline constexpr std::uint64_t kFacePictureBytes = std::uint64_t{1} << 30;

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

// The whole MB that hold the bytes, rounded up: the figure of a need in a message.
constexpr std::uint64_t megabytes_rounded_up(std::uint64_t bytes) {
  return bytes / kMegabyte + (bytes % kMegabyte != 0);
}

}  // namespace pendravel
