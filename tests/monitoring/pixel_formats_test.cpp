// Screens whose pixels are not x8r8g8b8 (16 bits, depth 30) are captured, converted before they
// are reduced.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// gtest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>
#include <turbojpeg.h>

#include "../sensing/fixtures.hpp"
#include "monitoring/monitoring.hpp"

namespace {

// Xvfb with one screen at the given depth, with this process's DISPLAY on it; none when this
// Xvfb does not offer the depth.
struct DepthServer {
  fixtures::Process process;
  std::string display;
};

std::optional<DepthServer> start_xvfb(int width, int height, int depth) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  DepthServer server;
  server.process =
      fixtures::Process({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth), "-noreset",
                         "-nolisten", "tcp"},
                        {}, true);
  close(fds[1]);
  std::string number = fixtures::read_line(fds[0], std::chrono::seconds(20));
  close(fds[0]);
  if (number.empty()) return std::nullopt;
  server.display = ":" + number;
  setenv("DISPLAY", server.display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("XDG_SESSION_TYPE");
  return server;
}

// The pixel value of an 8-bit colour in a TrueColor visual's masks.
unsigned long pixel_of(const Visual* visual, unsigned red, unsigned green, unsigned blue) {
  auto place = [](unsigned value, unsigned long mask) {
    int shift = __builtin_ctzl(mask);
    unsigned long top = mask >> shift;
    return ((value * top + 127) / 255) << shift;
  };
  return place(red, visual->red_mask) | place(green, visual->green_mask) | place(blue, visual->blue_mask);
}

void fill(Display* client, int x, int y, int width, int height, unsigned long pixel) {
  GC gc = XCreateGC(client, DefaultRootWindow(client), 0, nullptr);
  XSetForeground(client, gc, pixel);
  XFillRectangle(client, DefaultRootWindow(client), gc, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XFreeGC(client, gc);
  XSync(client, False);
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  double mean(int channel, int x0, int x1) const {
    double sum = 0;
    for (int y = 0; y < height; ++y)
      for (int x = x0; x < x1; ++x) sum += rgb[(static_cast<size_t>(y) * width + x) * 3 + channel];
    return sum / (double(x1 - x0) * height);
  }
};

Decoded decode(const std::string& base64) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &size);
  Decoded out;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, bytes, size, &out.width, &out.height, &subsampling, &colorspace) == 0) {
    out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
    tjDecompress2(handle, bytes, size, out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0);
  }
  tjDestroy(handle);
  g_free(bytes);
  return out;
}

class PixelFormats : public ::testing::TestWithParam<int> {};

TEST_P(PixelFormats, AreCapturedAndReducedLikeDepth24) {
  const int depth = GetParam();
  auto server = start_xvfb(2000, 600, depth);
  if (!server) GTEST_SKIP() << "this Xvfb offers no depth " << depth;
  Display* client = XOpenDisplay(server->display.c_str());
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(DefaultDepth(client, DefaultScreen(client)), depth);
  const Visual* visual = DefaultVisual(client, DefaultScreen(client));

  fill(client, 0, 0, 1000, 600, pixel_of(visual, 255, 0, 0));
  fill(client, 1000, 0, 1000, 600, pixel_of(visual, 0, 128, 255));
  auto shot = monitoring::capture_screenshot();
  ASSERT_TRUE(shot) << shot.error();
  Decoded image = decode(*shot);
  ASSERT_EQ(image.width, 1600);
  ASSERT_EQ(image.height, 480);
  // [channel, mean over the left half, over the right half]
  const int want[3][2] = {{255, 0}, {0, 128}, {0, 255}};
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(image.mean(channel, 0, 780), want[channel][0], 8) << "channel " << channel;
    EXPECT_NEAR(image.mean(channel, 820, 1600), want[channel][1], 8) << "channel " << channel;
  }

  fill(client, 0, 0, 2000, 300, pixel_of(visual, 0, 0, 0));
  fill(client, 0, 300, 2000, 300, pixel_of(visual, 255, 255, 255));
  auto fingerprint = monitoring::screen_fingerprint();
  ASSERT_TRUE(fingerprint) << fingerprint.error();
  EXPECT_EQ(*fingerprint, "ffffffff00000000");
  XCloseDisplay(client);
}

INSTANTIATE_TEST_SUITE_P(Depths, PixelFormats, ::testing::Values(16, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "depth" + std::to_string(info.param);
                         });

}  // namespace
