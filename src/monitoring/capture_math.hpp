// The portable arithmetic behind the capture commands, apart so that tests can drive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/imaging.hpp"
#include "platform/screen_capture.hpp"

namespace monitoring {

inline constexpr int max_screenshot_width = 1600;
inline constexpr int jpeg_quality = 55;

// The first monitor that says it is primary, else the first one; none for an empty list.
std::optional<std::size_t> choose_display(const std::vector<platform::Monitor>& monitors);

// The height that keeps the aspect ratio at the given width, rounded to the nearest pixel.
int proportional_height(int width, int height, int new_width);

// The source range and normalised weights of one output index of a triangle filter whose
// support grows with the reduction, over single pixels or over cells of `cell` pixels (the last
// one maybe shorter).
struct Kernel {
  int first = 0;
  std::vector<float> weights;
};
std::vector<Kernel> triangle_kernels(int source_size, int output_size, int cell = 1);

// The frame resized to width × height with a separable triangle filter whose support grows with
// the reduction (a plain bilinear sample of a 3840- or 5120-wide screen down to 1600 skips most
// of its pixels and turns fine detail into moiré).
platform::Image triangle_resize(const platform::Frame& frame, int width, int height);

// Luma (BT.601) of the frame resized to width × height with the same triangle filter, from one
// row of each small cell of the frame (see the .cpp for why that is enough for a fingerprint).
std::vector<std::uint8_t> luma_thumbnail(const platform::Frame& frame, int width, int height);

// Average hash of 64 luma values: bit i set when value i ≥ the mean (rounded down); 16
// lower-case hex digits.
pelmo::Result<std::string> average_hash(const std::vector<std::uint8_t>& values);

}  // namespace monitoring
