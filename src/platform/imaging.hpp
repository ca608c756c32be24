// Scaling and JPEG encoding of captured frames.
#pragma once

#include <cstdint>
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

// Bilinear resize to exactly width × height (edges padded, not faded to black).
Image scale_bilinear(const Frame& source, int width, int height);

// Baseline JPEG of the RGB samples (the padding byte is dropped); an error text from the encoder.
pelmo::Result<std::vector<std::uint8_t>> encode_jpeg(const Frame& source, int quality);

}  // namespace platform
