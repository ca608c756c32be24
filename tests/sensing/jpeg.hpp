// The screenshot command's answer, decoded for the checks.
#pragma once

#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace fixtures {

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  // Mean of one channel over a rectangle.
  double mean(int channel, int x0, int y0, int x1, int y1) const {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += rgb[(static_cast<size_t>(y) * width + x) * 3 + channel];
    return sum / ((x1 - x0) * (y1 - y0));
  }
};

// The Base64 JPEG's pixels as 8-bit RGB (none when it does not decode).
inline Decoded decode(const std::string& base64) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &size);
  std::vector<unsigned char> jpeg(bytes, bytes + size);
  g_free(bytes);
  EXPECT_GE(jpeg.size(), 2u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  Decoded out;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling, &colorspace) == 0) {
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0);
  }
  tjDestroy(handle);
  return out;
}

}  // namespace fixtures
