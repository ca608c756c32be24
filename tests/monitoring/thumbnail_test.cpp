// The fingerprint's thumbnail reads a fraction of the screen: its hash must stay within one bit of
// the hash of every pixel through the same triangle filter, on photographs and on the synthetic
// edges that a sampling pass gets wrong first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "monitoring/capture_math.hpp"

namespace {

using Pixels = std::vector<std::uint32_t>;  // x8r8g8b8, rows without padding

struct Screen {
  int width, height;
  Pixels pixels;
  platform::Frame frame() const {
    return {reinterpret_cast<const std::uint8_t*>(pixels.data()), width, height, width * 4};
  }
};

// Every pixel's luma, in double, through the triangle kernels of single pixels: the computation
// the sampled thumbnail stands in for.
std::vector<std::uint8_t> every_pixel_thumbnail(const Screen& screen) {
  auto rows = monitoring::triangle_kernels(screen.height, 8), columns = monitoring::triangle_kernels(screen.width, 8);
  std::vector<std::uint8_t> values;
  for (const auto& row : rows)
    for (const auto& column : columns) {
      double sum = 0;
      for (std::size_t dy = 0; dy < row.weights.size(); ++dy) {
        const std::uint32_t* line = &screen.pixels[static_cast<size_t>(row.first + int(dy)) * screen.width];
        double across = 0;
        for (std::size_t dx = 0; dx < column.weights.size(); ++dx) {
          std::uint32_t p = line[column.first + int(dx)];
          across += column.weights[dx] * (0.299 * (p >> 16 & 0xff) + 0.587 * (p >> 8 & 0xff) + 0.114 * (p & 0xff));
        }
        sum += row.weights[dy] * across;
      }
      values.push_back(std::uint8_t(std::clamp(std::lround(sum), 0L, 255L)));
    }
  return values;
}

// The sampled values stay this close to every pixel's; the worst seen is text, whose line pitch
// beats with the cells.
constexpr int max_level_error = 4;
// An edge across the screen that falls in a gap between the blocks of rows read counts as if it lay
// in the gap's middle, and a cell spreads what it reads evenly over its rows: up to 7 levels for
// black against white where a row weighs the most.
constexpr int max_edge_in_gap_error = 7;

// The values stay within a few levels of every pixel's, and the hashes differ in at most one bit
// among the values that stand clear of the mean: a value within a level of it flips when the
// screen brightens by one level, so such a bit says nothing about the sampling (a granite texture
// has several, a tiled wallpaper nothing else).
void expect_close_hash(const Screen& screen, const std::string& name, int max_error = max_level_error) {
  auto sampled = monitoring::luma_thumbnail(screen.frame(), 8, 8);
  auto full = every_pixel_thumbnail(screen);
  auto sampled_hash = monitoring::average_hash(sampled), full_hash = monitoring::average_hash(full);
  ASSERT_TRUE(sampled_hash && full_hash) << name;
  int full_mean = 0, worst = 0, differing = 0;
  for (std::uint8_t v : full) full_mean += v;
  full_mean /= 64;
  std::uint64_t flipped = std::stoull(*sampled_hash, nullptr, 16) ^ std::stoull(*full_hash, nullptr, 16);
  for (std::size_t i = 0; i < 64; ++i) {
    worst = std::max(worst, std::abs(int(sampled[i]) - int(full[i])));
    if ((flipped >> i & 1) && std::abs(int(full[i]) - full_mean) > 1) ++differing;
  }
  std::string both = name + ": " + *sampled_hash + " against every pixel's " + *full_hash;
  EXPECT_LE(worst, max_error) << both;
  EXPECT_LE(differing, 1) << both;
}

Screen paint(int width, int height, const std::function<std::uint32_t(int x, int y)>& colour) {
  Screen screen{width, height, Pixels(static_cast<size_t>(width) * height)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) screen.pixels[static_cast<size_t>(y) * width + x] = colour(x, y);
  return screen;
}

std::uint32_t grey(int level) { return std::uint32_t(level) * 0x010101u; }

// Dark text on a light page: lines of glyph-sized boxes with random strokes, ragged line ends,
// beside a coloured sidebar.
Screen text_page(int width, int height) {
  Screen screen = paint(width, height, [width](int x, int) { return x < width / 5 ? 0x30508cu : 0xf4f4f4u; });
  std::mt19937 random(22);
  for (int top = 40; top + 14 < height; top += 19) {
    int end = width / 5 + 40 + int(random() % unsigned(width * 3 / 4));
    for (int left = width / 5 + 40; left + 8 < end; left += 9) {
      if (random() % 7 == 0) continue;  // a space
      for (int stroke = 0; stroke < 3; ++stroke) {
        bool vertical = random() % 2;
        int at = int(random() % 8);
        for (int i = 0; i < (vertical ? 14 : 8); ++i) {
          int x = left + (vertical ? at : i), y = top + (vertical ? i : at + 3);
          screen.pixels[static_cast<size_t>(y) * width + x] = 0x202020;
        }
      }
    }
  }
  return screen;
}

// Smooth colour fields and fine noise, as a photograph has.
Screen gradients_and_noise(int width, int height) {
  std::mt19937 random(7);
  return paint(width, height, [&](int x, int y) {
    double u = double(x) / width, v = double(y) / height;
    auto channel = [&](double wave) {
      int noise = int(random() % 81) - 40;
      return std::uint32_t(std::clamp(int(127 + 100 * wave) + noise, 0, 255));
    };
    return channel(std::sin(5 * u + 2 * v)) << 16 | channel(std::cos(3 * u - 4 * v)) << 8 |
           channel(std::sin(7 * u * v + 1));
  });
}

// The rows a capture copies for the thumbnail: in order, inside the frame, the unread ones close
// enough to a read one that an edge moves by a 56th of an output row at most, and in few enough
// blocks (one X request each) at every size up to 8K; small screens are read whole.
TEST(ThumbnailRows, AreFewBlocksWithShortGaps) {
  struct Case {
    int width, height;
    bool whole;
  } cases[] = {{1, 1, true},        {1366, 768, true},   {1440, 900, true},   {1920, 1080, true},
               {1920, 1200, true},  {2880, 1800, false}, {3840, 2160, false}, {5120, 2880, false},
               {7680, 4320, false}, {1200, 1920, true},  {2160, 3840, false}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height);
    auto blocks = monitoring::thumbnail_rows(c.width, c.height, 8);
    ASSERT_FALSE(blocks.empty()) << name;
    EXPECT_EQ(blocks.front().first, 0) << name;
    EXPECT_LE(blocks.size(), 100u) << name;
    int read = 0, end = 0;
    for (const auto& block : blocks) {
      EXPECT_GE(block.first, end) << name;
      EXPECT_GT(block.count, 0) << name;
      EXPECT_LE((block.first - end + 1) / 2, c.height / 8 / 56) << name << ": the gap before row " << block.first;
      end = block.first + block.count;
      read += block.count;
    }
    EXPECT_LE(end, c.height) << name;
    EXPECT_LE(c.height - end, c.height / 8 / 56) << name;
    EXPECT_EQ(read == c.height, c.whole) << name << ": " << read << " rows read";
  }
}

// Lines and edges across the whole screen at every phase of the blocks of rows the thumbnail reads,
// near the middle of an output row, where a row weighs the most: a line in a gap is missed, a line
// in a block counts for the gap beside it too, an edge in a gap moves to its middle.
TEST(SampledThumbnail, HorizontalLinesAndEdgesAtEveryPhaseOfTheRowsRead) {
  const int w = 2880, h = 1800, middle = h / 8 * 3 + h / 16;
  const auto blocks = monitoring::thumbnail_rows(w, h, 8);
  ASSERT_GE(blocks.size(), 2u);
  const int period = blocks[1].first - blocks[0].first;
  for (int phase = 0; phase < period; ++phase) {
    const int at = middle + phase;
    for (int thickness : {1, 2, 3})
      expect_close_hash(paint(w, h, [&](int, int y) { return y >= at && y < at + thickness ? grey(255) : grey(0); }),
                        std::to_string(thickness) + "-pixel line at row " + std::to_string(at));
    expect_close_hash(paint(w, h, [&](int, int y) { return y >= at ? grey(255) : grey(0); }),
                      "edge at row " + std::to_string(at), max_edge_in_gap_error);
  }
}

TEST(SampledThumbnail, SyntheticEdgesKeepTheHash) {
  const int w = 2880, h = 1800;
  struct Case {
    std::string name;
    Screen screen;
  };
  std::vector<Case> cases;
  // Fine patterns on the left half beside a flat grey a few levels off their mean: a pass that
  // samples them all-or-nothing puts the left half on the wrong side of the mean.
  for (int period : {2, 3, 4, 6, 8, 16, 32}) {
    auto line = [period](int at) { return at % period == 0; };
    double lines = 1.0 / period, grid = 1 - (1 - lines) * (1 - lines);
    int beside_lines = int(255 * (1 - lines)) + 10, beside_grid = int(255 * (1 - grid)) - 10;
    cases.push_back({"1-pixel rows every " + std::to_string(period), paint(w, h, [&](int x, int y) {
                       return x >= w / 2 ? grey(beside_lines) : line(y) ? grey(0) : grey(255);
                     })});
    cases.push_back({"1-pixel columns every " + std::to_string(period), paint(w, h, [&](int x, int y) {
                       return y >= h / 2 ? grey(beside_lines) : line(x) ? grey(0) : grey(255);
                     })});
    cases.push_back({"1-pixel grid every " + std::to_string(period), paint(w, h, [&](int x, int y) {
                       return x >= w / 2 ? grey(beside_grid) : line(x) || line(y) ? grey(0) : grey(255);
                     })});
  }
  cases.push_back({"1-pixel checkerboard in a window", paint(w, h, [](int x, int y) {
                     bool window = x >= 500 && x < 2000 && y >= 300 && y < 1400;
                     return window ? grey((x + y) % 2 ? 255 : 0) : grey(90);
                   })});
  // Edges one pixel off the cells the pass reads, and one pixel into the next.
  cases.push_back({"white box with edges just off the cells", paint(w, h, [](int x, int y) {
                     return x >= 481 && x < 2399 && y >= 321 && y < 1279 ? grey(255) : grey(0);
                   })});
  cases.push_back({"lone 1-pixel lines", paint(w, h, [](int x, int y) {
                     return y == 700 || y == 1123 || x == 1000 || (x == 2500 && y < 900) ? grey(255) : grey(0);
                   })});
  cases.push_back({"text beside a sidebar", text_page(w, h)});
  // Sizes whose cells do not divide the screen: the last row and column of cells are short.
  cases.push_back({"text, 1366 x 768", text_page(1366, 768)});
  cases.push_back({"text, 1680 x 1050", text_page(1680, 1050)});
  cases.push_back({"gradients and noise", gradients_and_noise(w, h)});
  cases.push_back({"gradients and noise, 3840 x 2160", gradients_and_noise(3840, 2160)});
  for (const Case& c : cases) expect_close_hash(c.screen, c.name);
}

// ImageMagick's built-in images, scaled to the screen (or tiled, for the fine texture of a
// photograph at its own scale), read back as x8r8g8b8; none when convert cannot run.
std::optional<Screen> photograph(const std::vector<std::string>& source, int width, int height) {
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), source.begin(), source.end());
  for (std::string a : {"-resize", "WxH!", "-depth", "8", "bgra:-"})
    args.push_back(a == "WxH!" ? std::to_string(width) + "x" + std::to_string(height) + "!" : a);
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GSubprocess* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  if (!process) return std::nullopt;
  GBytes* out = nullptr;
  bool ok = g_subprocess_communicate(process, nullptr, nullptr, &out, nullptr, nullptr) &&
            g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
  g_object_unref(process);
  Screen screen{width, height, Pixels(static_cast<size_t>(width) * height)};
  gsize size = 0;
  const void* data = out ? g_bytes_get_data(out, &size) : nullptr;
  ok = ok && size == screen.pixels.size() * 4;
  if (ok) std::memcpy(screen.pixels.data(), data, size);
  if (out) g_bytes_unref(out);
  if (!ok) return std::nullopt;
  return screen;
}

TEST(SampledThumbnail, PhotographsKeepTheHash) {
  struct Case {
    std::vector<std::string> source;
    int width, height;
  } cases[] = {
      {{"rose:"}, 2880, 1800},
      {{"logo:"}, 2880, 1800},
      {{"wizard:"}, 2880, 1800},
      {{"granite:"}, 2880, 1800},
      {{"netscape:"}, 2880, 1800},
      {{"wizard:"}, 1366, 768},
      {{"rose:"}, 3840, 2160},
      {{"-size", "2880x1800", "tile:granite:"}, 2880, 1800},
      {{"-size", "1920x1080", "tile:rose:"}, 1920, 1080},
  };
  for (const Case& c : cases) {
    std::string name = c.source.back() + " at " + std::to_string(c.width) + " x " + std::to_string(c.height);
    auto screen = photograph(c.source, c.width, c.height);
    if (!screen) GTEST_SKIP() << "ImageMagick's convert did not run for " << name;
    expect_close_hash(*screen, name);
  }
}

}  // namespace
