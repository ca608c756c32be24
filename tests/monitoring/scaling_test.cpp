// Reducing wide screens with fine detail: the mean stays and no moiré appears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "monitoring/capture_math.hpp"

namespace {

struct Pattern {
  const char* name;
  int width, height;
  std::function<bool(int x, int y)> white;
};

// x8r8g8b8 black and white pixels.
std::vector<std::uint32_t> paint(const Pattern& p) {
  std::vector<std::uint32_t> pixels(static_cast<size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) pixels[static_cast<size_t>(y) * p.width + x] = p.white(x, y) ? 0xffffff : 0;
  return pixels;
}

TEST(Reduction, FineStripesKeepTheirMeanWithoutMoire) {
  const Pattern patterns[] = {
      {"1-pixel columns, 5120 wide", 5120, 480, [](int x, int) { return x % 2 == 1; }},
      {"1-pixel rows, 5120 wide", 5120, 480, [](int, int y) { return y % 2 == 1; }},
      {"1-pixel checkerboard, 5120 wide", 5120, 480, [](int x, int y) { return (x + y) % 2 == 1; }},
      {"1-pixel columns, 3840 wide", 3840, 360, [](int x, int) { return x % 2 == 0; }},
      {"1-pixel checkerboard, 2880 wide", 2880, 270, [](int x, int y) { return (x + y) % 2 == 0; }},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    auto pixels = paint(p);
    platform::Frame frame{reinterpret_cast<const std::uint8_t*>(pixels.data()), p.width, p.height, p.width * 4};
    int height = monitoring::proportional_height(p.width, p.height, monitoring::max_screenshot_width);
    platform::Image out = monitoring::triangle_resize(frame, monitoring::max_screenshot_width, height);
    ASSERT_EQ(out.width, 1600);
    ASSERT_EQ(out.height, height);
    // Every output pixel is the grey the stripes average to; a sampling filter would give
    // bands anywhere between black and white. The outermost pixels see only one side of their
    // triangle, so they are left out of the bound.
    double sum = 0;
    int lowest = 255, highest = 0;
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x)
        for (int channel = 0; channel < 3; ++channel) {
          int value = out.data[static_cast<size_t>(y) * out.stride + x * 4 + channel];
          sum += value;
          if (x < 2 || y < 2 || x >= out.width - 2 || y >= out.height - 2) continue;
          lowest = std::min(lowest, value);
          highest = std::max(highest, value);
        }
    EXPECT_NEAR(sum / (3.0 * out.width * out.height), 127.5, 1.0);
    EXPECT_GE(lowest, 127 - 6);
    EXPECT_LE(highest, 128 + 6);

    // The fingerprint's reduction averages them out as well.
    auto thumbnail = monitoring::luma_thumbnail(frame, 8, 8);
    auto [low, high] = std::minmax_element(thumbnail.begin(), thumbnail.end());
    EXPECT_GE(*low, 127 - 2);
    EXPECT_LE(*high, 128 + 2);
  }
}

TEST(Reduction, EdgesKeepTheirColour) {
  // A uniform screen stays uniform to the last pixel: the edges are padded, not faded.
  std::vector<std::uint32_t> blue(3840 * 40, 0x2060c0);
  platform::Frame frame{reinterpret_cast<const std::uint8_t*>(blue.data()), 3840, 40, 3840 * 4};
  platform::Image out = monitoring::triangle_resize(frame, 1600, 17);
  for (std::size_t i = 0; i < out.data.size(); i += 4) {
    ASSERT_EQ(out.data[i], 0xc0) << i;
    ASSERT_EQ(out.data[i + 1], 0x60) << i;
    ASSERT_EQ(out.data[i + 2], 0x20) << i;
  }
}

}  // namespace
