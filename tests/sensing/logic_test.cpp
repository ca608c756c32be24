// The pure decisions behind the sensing commands.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "macos_input/macos_input.hpp"
#include "monitoring/capture_math.hpp"
#include "platform/active_window.hpp"
#include "system_events/system_events.hpp"

namespace {

TEST(IdleConversion, TruncatesAndSaturates) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    double seconds;
    std::uint64_t want;
  } cases[] = {
      {12.9, 12},
      {0.4, 0},
      {0.0, 0},
      {-0.0, 0},
      {-3.5, 0},
      {1.0, 1},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::denorm_min(), 0},
      {9007199254740993.0, 9007199254740992},           // as the double holds it
      {18446744073709549568.0, 18446744073709549568u},  // the largest double below 2^64
      {18446744073709551616.0, max},                    // 2^64
      {1e300, max},
      {std::numeric_limits<double>::max(), max},
  };
  for (const Case& c : cases) EXPECT_EQ(macos_input::idle_seconds_from(c.seconds), c.want) << c.seconds;
}

TEST(DisplayChoice, PrimaryWinsWhereverItStands) {
  using platform::Monitor;
  struct Case {
    std::vector<Monitor> monitors;
    std::optional<std::size_t> want;
  } cases[] = {
      {{}, std::nullopt},
      {{{0, 0, 100, 100, false}}, 0},
      {{{0, 0, 100, 100, false}, {100, 0, 100, 100, true}}, 1},
      {{{0, 0, 100, 100, true}, {100, 0, 100, 100, true}}, 0},
      {{{0, 0, 100, 100, false}, {100, 0, 100, 100, false}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(monitoring::choose_display(c.monitors), c.want) << c.monitors.size();
}

TEST(ScreenshotSize, KeepsTheAspectRatioRounded) {
  EXPECT_EQ(monitoring::proportional_height(2880, 1800, 1600), 1000);
  EXPECT_EQ(monitoring::proportional_height(3840, 2160, 1600), 900);
  EXPECT_EQ(monitoring::proportional_height(1601, 901, 1600), 900);   // 900.44
  EXPECT_EQ(monitoring::proportional_height(2000, 1001, 1600), 801);  // 800.8
  EXPECT_EQ(monitoring::proportional_height(100000, 1, 1600), 1);     // never zero
}

// A frame of x8r8g8b8 pixels painted by a function of (x, y).
struct Canvas {
  int width, height;
  std::vector<std::uint8_t> bytes;

  template <class F>
  Canvas(int w, int h, F colour) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 4) {
    auto* pixels = reinterpret_cast<std::uint32_t*>(bytes.data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels[y * w + x] = colour(x, y);
  }
  platform::Frame frame() const { return {bytes.data(), width, height, width * 4}; }
};

std::string fingerprint_of(const Canvas& canvas) {
  auto hash = monitoring::average_hash(monitoring::luma_thumbnail(canvas.frame(), 8, 8));
  return hash ? *hash : hash.error();
}

TEST(Fingerprint, BitsFollowRowsFromTheTopLeft) {
  constexpr std::uint32_t white = 0xffffff, black = 0;
  struct Case {
    const char* name;
    Canvas canvas;
    const char* want;
  } cases[] = {
      {"uniform grey", Canvas(2880, 1800, [](int, int) { return 0x808080u; }), "ffffffffffffffff"},
      {"top black, bottom white", Canvas(2880, 1800, [](int, int y) { return y < 900 ? black : white; }),
       "ffffffff00000000"},
      {"left white, right black", Canvas(1440, 900, [](int x, int) { return x < 720 ? white : black; }),
       "0f0f0f0f0f0f0f0f"},
      // The triangles of the neighbouring cells reach into it: bits 0, 1, 8 and 9.
      {"only the top-left cell white",
       Canvas(800, 800, [](int x, int y) { return x < 100 && y < 100 ? white : black; }), "0000000000000303"},
      // Smaller than 8 × 8: every cell still gets a value.
      {"tiny, bottom row white", Canvas(4, 2, [](int, int y) { return y == 1 ? white : black; }), "ffffffff00000000"},
      // A narrow line between two cells' sample points still counts for both.
      {"narrow vertical line", Canvas(2880, 1800, [](int x, int) { return x >= 1792 && x < 1808 ? white : black; }),
       "3030303030303030"},
  };
  for (const Case& c : cases) EXPECT_EQ(fingerprint_of(c.canvas), c.want) << c.name;
}

TEST(Fingerprint, MeanIsRoundedDownAndWrongSizesFail) {
  std::vector<std::uint8_t> values(64, 10);
  values[0] = 11;  // sum 641, mean 10: every value is at least the mean
  EXPECT_EQ(*monitoring::average_hash(values), "ffffffffffffffff");
  values.assign(64, 0);
  values[63] = 200;  // mean 3
  EXPECT_EQ(*monitoring::average_hash(values), "8000000000000000");
  for (std::size_t size : {0, 63, 65}) {
    auto hash = monitoring::average_hash(std::vector<std::uint8_t>(size, 1));
    ASSERT_FALSE(hash);
    EXPECT_EQ(hash.error(), "unexpected fingerprint size");
  }
}

TEST(WindowChoice, SmallFrontWindowsGiveWayToTheTopmostLargeOneOfTheirProcess) {
  using platform::WindowCandidate;
  const WindowCandidate big{1, 42, 800, 600, true};
  const WindowCandidate small{2, 42, 49, 600, true};
  const WindowCandidate other_big{3, 7, 800, 600, true};
  const WindowCandidate big_too{4, 42, 50, 50, true};
  const WindowCandidate big_hidden{5, 42, 800, 600, false};
  const WindowCandidate no_pid_small{6, 0, 10, 10, true};
  const WindowCandidate no_pid_big{7, 0, 500, 500, true};
  struct Case {
    const char* name;
    WindowCandidate active;
    std::vector<WindowCandidate> stacking;
    std::optional<unsigned long> want;
  } cases[] = {
      {"large front window", big, {}, 1},
      {"exactly 50 × 50", big_too, {}, 4},
      {"small in front of its own large one", small, {big, small}, 1},
      {"topmost of two large ones", small, {big, big_too, other_big, small}, 4},
      {"only another process is large", small, {other_big, small}, std::nullopt},
      {"the large one is unmapped", small, {big_hidden, small}, std::nullopt},
      {"an unmapped front window", big_hidden, {big_hidden}, std::nullopt},
      {"no pid, small", no_pid_small, {no_pid_big, no_pid_small}, std::nullopt},
      {"no pid, large", no_pid_big, {}, 7},
      {"no window", WindowCandidate{}, {big}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::choose_window(c.active, c.stacking), c.want) << c.name;
}

TEST(LockEvents, OneEventPerChangeOfState) {
  using S = platform::PowerSignal;
  struct Case {
    const char* name;
    std::vector<S> signals;
    std::vector<std::string> want;
  } cases[] = {
      {"lock and unlock", {S::locked, S::unlocked}, {"system://locked", "system://unlocked"}},
      {"two sources, one lock",
       {S::locked, S::locked, S::unlocked, S::unlocked},
       {"system://locked", "system://unlocked"}},
      {"unlock while unlocked", {S::unlocked}, {}},
      {"every sleep and wake",
       {S::sleep_starting, S::sleep_ended, S::sleep_starting, S::sleep_ended},
       {"system://suspending", "system://resumed", "system://suspending", "system://resumed"}},
      {"locked across a sleep",
       {S::locked, S::sleep_starting, S::sleep_ended, S::locked, S::unlocked},
       {"system://locked", "system://suspending", "system://resumed", "system://unlocked"}},
  };
  for (const Case& c : cases) {
    system_events::LockState state;
    std::vector<std::string> got;
    for (S signal : c.signals)
      if (const char* event = system_events::event_for(state, signal)) got.push_back(event);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
