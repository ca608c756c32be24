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
// Thumbnails of screenshots for the employee's own record: at most this wide, from a JPEG at most
// this large on either side (a screenshot is at most 1600 wide), so that a decode at 1/8 of the
// size stays small whatever the page sends.
inline constexpr int max_thumbnail_width = 320;
inline constexpr int max_thumbnail_source_side = 4096;
inline constexpr int thumbnail_quality = 70;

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
// The same over cells of any sizes: cell c covers source pixels bounds[c] to bounds[c + 1] - 1, and
// the source is bounds.back() pixels long.
std::vector<Kernel> triangle_kernels(const std::vector<int>& bounds, int output_size);

// The rows of a frame that its luma thumbnail `output_height` rows tall reads: blocks of whole
// rows with short gaps between them (the whole frame when it is small), so that a capture can copy
// only those rows. Each block stands for the rows up to the middle of the gaps beside it.
std::vector<platform::RowRange> thumbnail_rows(int width, int height, int output_height);

// The frame resized to width × height with a separable triangle filter whose support grows with
// the reduction (a plain bilinear sample of a 3840- or 5120-wide screen down to 1600 skips most
// of its pixels and turns fine detail into moiré).
platform::Image triangle_resize(const platform::Frame& frame, int width, int height);

// Luma (BT.601) of the frame resized to width × height with the same triangle filter, from one
// row of each small cell of the rows that thumbnail_rows lists; only those rows are read (see the
// .cpp for why that is enough for a fingerprint).
std::vector<std::uint8_t> luma_thumbnail(const platform::Frame& frame, int width, int height);

// Average hash of 64 luma values: bit i set when value i ≥ the mean (rounded down); 16
// lower-case hex digits.
pelmo::Result<std::string> average_hash(const std::vector<std::uint8_t>& values);

}  // namespace monitoring
