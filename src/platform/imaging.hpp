// Pixel conversion and JPEG encoding of captured frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "platform/screen_capture.hpp"

namespace platform {

struct Image {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> data;  // x8r8g8b8 like Frame

  Frame frame() const { return {data.data(), width, height, stride}; }
};

// Pixels as the X server hands them out: rows of `stride` bytes in native byte order, each pixel
// `bits_per_pixel` wide with its channels where the masks say.
struct RawPixels {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int bits_per_pixel = 0;
  unsigned long red_mask = 0, green_mask = 0, blue_mask = 0;
};

// The pixels as x8r8g8b8: depth 30 (x2r10g10b10 and its blue-first twin), 24 bits packed, 16 bits
// (r5g6b5, x1r5g5b5) and blue-first 32 bits; none for any other layout.
std::optional<Image> to_x8r8g8b8(const RawPixels& pixels);

// A PNG file's pixels as x8r8g8b8 (alpha dropped); an error text for anything else, or for an
// image past `max_side` on either side (a small file may claim a huge one).
pelmo::Result<Image> decode_png(std::span<const std::uint8_t> bytes, int max_side);

// A JPEG file's pixels as x8r8g8b8, decoded at the smallest of the decoder's own scales (1/8,
// 1/4, ...) that is still `min_width` wide, or whole when none is; an error text for anything
// else, or for an image past `max_side` on either side.
pelmo::Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes, int min_width, int max_side);

// Baseline JPEG of the RGB samples (the padding byte is dropped); an error text from the encoder.
pelmo::Result<std::vector<std::uint8_t>> encode_jpeg(const Frame& source, int quality);

}  // namespace platform
