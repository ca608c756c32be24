// Capture-to-Base64, the fingerprint and the idle query, each next to its anchors measured in the
// same run: a bare in-process MIT-SHM + triangle filter + TurboJPEG + Base64 pipeline, one bare
// XScreenSaverQueryInfo round trip, and the whole processes of ImageMagick, ffmpeg and xprintidle.
#include <fcntl.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/scrnsaver.h>
#include <glib.h>
#include <turbojpeg.h>

#include "macos_input/macos_input.hpp"
#include "monitoring/capture_math.hpp"
#include "monitoring/monitoring.hpp"

extern char** environ;

namespace {

Display* anchor_display() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

// Something a JPEG encoder has to work on: gradients, blocks of colour and fine noise.
void paint_desktop(Display* display) {
  int screen = DefaultScreen(display);
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  std::vector<std::uint32_t> pixels(static_cast<size_t>(width) * height);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<size_t>(y) * width + x] =
          ((x * 255 / width) << 16) | ((y * 255 / height) << 8) | ((x ^ y) & 0x3f) | (random() & 0x0f0f0f);
  for (int i = 0; i < 400; ++i) {
    int bx = random() % (width - 200), by = random() % (height - 40);
    std::uint32_t colour = random() & 0xffffff;
    for (int y = by; y < by + 16 + int(random() % 24); ++y)
      for (int x = bx; x < bx + 40 + int(random() % 160); ++x) pixels[static_cast<size_t>(y) * width + x] = colour;
  }
  XImage* image =
      XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                   static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
  XPutImage(display, DefaultRootWindow(display), gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XFreeGC(display, gc);
  image->data = nullptr;
  XDestroyImage(image);
  XSync(display, False);
}

// The bare pipeline: one segment set up once, then copy, scale, encode and Base64 per call.
struct BarePipeline {
  Display* display = anchor_display();
  int width = DisplayWidth(display, DefaultScreen(display));
  int height = DisplayHeight(display, DefaultScreen(display));
  XShmSegmentInfo segment{};
  XImage* image = nullptr;
  tjhandle encoder = tjInitCompress();

  BarePipeline() {
    image = XShmCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, nullptr, &segment,
                            static_cast<unsigned>(width), static_cast<unsigned>(height));
    segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    XShmAttach(display, &segment);
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);
  }

  void copy() { XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes); }

  std::size_t run() {
    copy();
    int out_w = 1600, out_h = height * 1600 / width;
    // The same triangle filter as the command: the sharper reduction costs more than pixman's
    // bilinear sample, and the goal is about what the command adds around it.
    platform::Image scaled = monitoring::triangle_resize(
        {reinterpret_cast<const std::uint8_t*>(image->data), width, height, image->bytes_per_line}, out_w, out_h);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, scaled.data.data(), out_w, scaled.stride, out_h, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 55, 0);
    gchar* text = g_base64_encode(jpeg, size);
    std::size_t length = std::strlen(text);
    g_free(text);
    tjFree(jpeg);
    return length;
  }
};

void capture_to_base64(benchmark::State& state) {
  for (auto _ : state) {
    auto shot = monitoring::capture_screenshot();
    if (!shot) state.SkipWithError(shot.error().c_str());
    benchmark::DoNotOptimize(shot);
  }
}

BarePipeline& bare() {
  static BarePipeline pipeline;
  return pipeline;
}

void bare_pipeline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare().run());
}

// The floor under both commands: the server's copy of the screen into shared memory.
void bare_shm_copy(benchmark::State& state) {
  for (auto _ : state) bare().copy();
}

void fingerprint(benchmark::State& state) {
  for (auto _ : state) {
    auto hash = monitoring::screen_fingerprint();
    if (!hash) state.SkipWithError(hash.error().c_str());
    benchmark::DoNotOptimize(hash);
  }
}

void idle_query(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(macos_input::get_idle_time());
}

void bare_idle_round_trip(benchmark::State& state) {
  Display* display = anchor_display();
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  for (auto _ : state) {
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    benchmark::DoNotOptimize(info->idle);
  }
  XFree(info);
}

// Wall time of one whole program run; negative when it could not run.
double run_program_ms(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

double median_program_ms(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double ms = run_program_ms(argv);
    if (ms < 0) return -1;
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Ours and its anchor taken in turns, so that a change of load on the machine weighs on both
// alike: the median of each and the median of the per-round ratios.
struct Paired {
  double ours_ms, anchor_ms, ratio;
};
template <class Ours, class Anchor>
Paired paired(int rounds, int per_round, Ours ours, Anchor anchor) {
  auto time = [per_round](auto& f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < per_round; ++i) f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / per_round;
  };
  std::vector<double> mine, theirs, ratios;
  for (int r = 0; r < rounds; ++r) {
    mine.push_back(time(ours));
    theirs.push_back(time(anchor));
    ratios.push_back(mine.back() / theirs.back());
  }
  return {median(mine), median(theirs), median(ratios)};
}

// Keeps the medians of the repeated in-process runs, in milliseconds.
class MedianCollector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> median_ms;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median")
        median_ms[run.run_name.function_name] = run.GetAdjustedRealTime() * multiplier(run.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  static double multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-6;
      case benchmark::kMicrosecond:
        return 1e-3;
      case benchmark::kMillisecond:
        return 1.0;
      case benchmark::kSecond:
        return 1e3;
    }
    return 1.0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!anchor_display()) {
    std::fprintf(stderr, "no X display: run through bench/capture/run\n");
    return 1;
  }
  paint_desktop(anchor_display());
  const int repetitions = 9;
  for (auto* b : {benchmark::RegisterBenchmark("capture_to_base64", capture_to_base64),
                  benchmark::RegisterBenchmark("bare_pipeline", bare_pipeline),
                  benchmark::RegisterBenchmark("bare_shm_copy", bare_shm_copy),
                  benchmark::RegisterBenchmark("fingerprint", fingerprint)})
    b->Unit(benchmark::kMillisecond)->Repetitions(repetitions)->ReportAggregatesOnly(true)->MinTime(0.3);
  for (auto* b : {benchmark::RegisterBenchmark("idle_query", idle_query),
                  benchmark::RegisterBenchmark("bare_idle_round_trip", bare_idle_round_trip)})
    b->Unit(benchmark::kMicrosecond)->Repetitions(repetitions)->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::string display = std::getenv("DISPLAY");
  const char* tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  double imagemagick = median_program_ms({"import", "-display", display, "-window", "root", "-resize", "1600x",
                                          "-quality", "55", std::string(tmp) + "/pelmo-bench-import.jpg"},
                                         5);
  double ffmpeg = median_program_ms({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "2880x1800",
                                     "-i", display, "-frames:v", "1", "-vf", "scale=1600:-1", "-q:v", "8",
                                     std::string(tmp) + "/pelmo-bench-ffmpeg.jpg"},
                                    5);
  double xprintidle = median_program_ms({"xprintidle"}, 15);

  Paired capture = paired(
      31, 3, [] { benchmark::DoNotOptimize(monitoring::capture_screenshot()); },
      [] { benchmark::DoNotOptimize(bare().run()); });
  Paired print = paired(
      31, 10, [] { benchmark::DoNotOptimize(monitoring::screen_fingerprint()); }, [] { bare().copy(); });
  Paired idle = paired(
      31, 200, [] { benchmark::DoNotOptimize(macos_input::get_idle_time()); },
      [] {
        static XScreenSaverInfo info;
        XScreenSaverQueryInfo(anchor_display(), DefaultRootWindow(anchor_display()), &info);
        benchmark::DoNotOptimize(info.idle);
      });

  auto& m = collector.median_ms;
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("\nmedians (ms)\n");
  std::printf("  capture to Base64          %8.3f\n", m["capture_to_base64"]);
  std::printf("  bare in-process pipeline   %8.3f\n", m["bare_pipeline"]);
  std::printf("  ImageMagick import         %8.3f\n", imagemagick);
  std::printf("  ffmpeg x11grab             %8.3f\n", ffmpeg);
  std::printf("  fingerprint                %8.3f\n", m["fingerprint"]);
  std::printf("  bare MIT-SHM copy alone    %8.3f\n", m["bare_shm_copy"]);
  std::printf("  idle query                 %8.4f\n", m["idle_query"]);
  std::printf("  bare XScreenSaverQueryInfo %8.4f\n", m["bare_idle_round_trip"]);
  std::printf("  xprintidle                 %8.3f\n", xprintidle);
  std::printf("taken in turns (ms)\n");
  std::printf("  capture %8.3f, bare pipeline %8.3f\n", capture.ours_ms, capture.anchor_ms);
  std::printf("  fingerprint %8.3f, bare MIT-SHM copy %8.3f\n", print.ours_ms, print.anchor_ms);
  std::printf("  idle query %8.4f, bare round trip %8.4f\n", idle.ours_ms, idle.anchor_ms);
  std::printf("ratios\n");
  std::printf("  capture / bare pipeline    %6.2f   (goal <= 1.2, in turns)\n", capture.ratio);
  std::printf("  fingerprint / bare copy    %6.2f   (goal <= 1.0, in turns)\n", print.ratio);
  std::printf("  ImageMagick / capture      %6.2f\n", ratio(imagemagick, m["capture_to_base64"]));
  std::printf("  ffmpeg / capture           %6.2f\n", ratio(ffmpeg, m["capture_to_base64"]));
  std::printf("  idle / bare round trip     %6.2f   (goal <= 1.2, in turns)\n", idle.ratio);
  std::printf("  xprintidle / idle query    %6.1f\n", ratio(xprintidle, m["idle_query"]));
  return 0;
}
