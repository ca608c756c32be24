// A screenshot's thumbnail comes from a fraction of its JPEG: the size asked for, in the
// screenshot's proportions, the picture where it was; and nothing is decoded from text that is no
// JPEG or from a small file that claims a huge image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <glib.h>

#include "monitoring/monitoring.hpp"
#include "platform/imaging.hpp"

namespace {

constexpr std::uint32_t red = 0xff0000, blue = 0x0000ff;

// A screen whose left half is red and right half blue.
platform::Image two_halves(int width, int height) {
  platform::Image image;
  image.width = width;
  image.height = height;
  image.stride = width * 4;
  image.data.resize(static_cast<size_t>(image.stride) * height);
  auto* pixels = reinterpret_cast<std::uint32_t*>(image.data.data());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[y * width + x] = x < width / 2 ? red : blue;
  return image;
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

std::vector<std::uint8_t> jpeg_of(const platform::Image& image) {
  auto jpeg = platform::encode_jpeg(image.frame(), 55);
  EXPECT_TRUE(jpeg) << jpeg.error();
  return jpeg ? *jpeg : std::vector<std::uint8_t>{};
}

// The pixels of a "data:image/jpeg;base64," URL.
platform::Image decoded_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  gsize size = 0;
  guchar* bytes = g_base64_decode(url.substr(prefix.size()).c_str(), &size);
  auto image = platform::decode_jpeg({bytes, size}, std::numeric_limits<int>::max(), 4096);  // whole
  g_free(bytes);
  EXPECT_TRUE(image) << image.error();
  return image ? *image : platform::Image{};
}

bool close_to(std::uint32_t pixel, std::uint32_t colour) {
  for (int shift : {16, 8, 0})
    if (std::abs(static_cast<int>(pixel >> shift & 0xff) - static_cast<int>(colour >> shift & 0xff)) > 40) return false;
  return true;
}

TEST(ScreenshotThumbnail, IsTheWidthAskedForInTheScreenshotsProportions) {
  struct Case {
    int width, height, wanted, thumbnail_height;
  };
  for (const Case c : {Case{1280, 1024, 160, 128}, Case{1600, 900, 160, 90}, Case{1366, 768, 160, 90},
                       Case{1280, 1024, 320, 256}, Case{100, 50, 160, 80}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.wanted);
    auto url = monitoring::screenshot_thumbnail(base64_of(jpeg_of(two_halves(c.width, c.height))), c.wanted);
    ASSERT_TRUE(url) << url.error();
    platform::Image thumbnail = decoded_url(*url);
    ASSERT_EQ(thumbnail.width, c.wanted);
    EXPECT_EQ(thumbnail.height, c.thumbnail_height);
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(thumbnail.data.data());
    const int middle = thumbnail.height / 2 * thumbnail.width;
    EXPECT_TRUE(close_to(pixels[middle + thumbnail.width / 8], red))
        << std::hex << pixels[middle + thumbnail.width / 8];
    EXPECT_TRUE(close_to(pixels[middle + thumbnail.width * 7 / 8], blue))
        << std::hex << pixels[middle + thumbnail.width * 7 / 8];
  }
}

TEST(ScreenshotThumbnail, RefusesWhatItCannotOrMustNotDecode) {
  const std::vector<std::uint8_t> jpeg = jpeg_of(two_halves(64, 48));
  // The same small file, its frame header claiming 5000 x 5000 pixels.
  std::vector<std::uint8_t> huge = jpeg;
  for (size_t i = 0; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xff && huge[i + 1] == 0xc0) {
      huge[i + 5] = huge[i + 7] = 5000 >> 8;
      huge[i + 6] = huge[i + 8] = 5000 & 0xff;
      break;
    }
  struct Case {
    const char* what;
    std::string image;
    std::uint64_t width;
    const char* says = "";
  };
  const Case cases[] = {
      {"no text", "", 160},
      {"text that is no base64", "%%% not base64 %%%", 160},
      {"base64 of no JPEG", base64_of({'h', 'e', 'l', 'l', 'o'}), 160},
      {"a header claiming a huge image", base64_of(huge), 160, "image too large"},
      {"no width", base64_of(jpeg), 0},
      {"a width past the largest thumbnail", base64_of(jpeg), 321},
  };
  for (const Case& c : cases) {
    auto url = monitoring::screenshot_thumbnail(c.image, c.width);
    EXPECT_FALSE(url) << c.what;
    if (!url) {
      EXPECT_EQ(url.error().rfind("thumbnail failed: ", 0), 0u) << c.what << ": " << url.error();
      EXPECT_NE(url.error().find(c.says), std::string::npos) << c.what << ": " << url.error();
    }
  }
}

}  // namespace
