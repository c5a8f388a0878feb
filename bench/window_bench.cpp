// k4_window_bench K4 [benchmark options]: the window's figures on a private
// Xvfb (1280x1024): the cost of a frame (Google Benchmark) in each way of
// drawing the picture, windowed at 3x and 4x and in full screen; then the
// peak memory and idle CPU of the real `k4 --window` in each way.
//
// The ways: "surface" (k4's own, the default), "software" (SDL's software
// renderer) and "opengl" (SDL's accelerated renderer; Mesa's llvmpipe under
// Xvfb).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platforms/window/picture.h"
#include "xvfb_server.h"

namespace {

using namespace std::chrono_literals;

const char* const kWays[] = {"surface", "software", "opengl"};

struct Size {
  const char* name;
  int width, height;
  bool full;
};
const Size kSizes[] = {{"3x", 960, 600, false}, {"4x", 1280, 800, false}, {"full", 1280, 1024, true}};

void use_way(const std::string& way) {
  if (way == "surface")
    ::unsetenv("SDL_RENDER_DRIVER");
  else
    ::setenv("SDL_RENDER_DRIVER", way.c_str(), 1);
}

// Two frames that differ in every pixel, or in one 8x8 cell.
k4::Pixels filled(std::uint8_t colour) {
  k4::Pixels f;
  f.fill(colour);
  return f;
}

// One frame shown: the picture scaled into the window and sent to the X
// server, which has it when the call returns.
void BM_Frame(benchmark::State& state, std::string way, Size size, bool one_cell) {
  use_way(way);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  k4::WindowPicture::prepare();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_Window* window =
      SDL_CreateWindow("k4 bench", 0, 0, size.width, size.height, size.full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  k4::WindowPicture picture;
  std::string error;
  if (!window || !picture.open(window, error)) {
    state.SkipWithError(error.c_str());
    SDL_Quit();
    return;
  }
  for (int i = 0; i < 20; ++i) {  // let the window be mapped and sized
    SDL_PumpEvents();
    std::this_thread::sleep_for(5ms);
  }
  k4::Pixels frames[2] = {filled(1), filled(1)};
  if (one_cell)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) frames[1][y * k4::kPixelWidth + x] = 15;
  else
    frames[1] = filled(14);
  picture.show(frames[0], k4::Shape::Square, true);
  int n = 0;
  for (auto _ : state) picture.show(frames[++n % 2], k4::Shape::Square, false);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  state.SetLabel(picture.way() + " " + std::to_string(w) + "x" + std::to_string(h));
  picture.close();
  SDL_DestroyWindow(window);
  SDL_Quit();
}

// Keeps the mean real time of every run, by name.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && (run.run_type == Run::RT_Iteration || run.aggregate_name == "median"))
        ms[run.run_name.function_name] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

std::string x(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

long status_kb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

long cpu_ns(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long ns = -1;
  schedstat >> ns;
  return ns;
}

struct ProcessFigures {
  double peak_mb = NAN, idle_ms = NAN;
  bool ok = false;
};

// `k4 --window` drawing blocks, windowed at its first size (3x here) or
// in full screen: its peak RSS, then its CPU time over one idle second.
ProcessFigures run_k4(const char* k4, const std::string& way, bool full) {
  ProcessFigures f;
  use_way(way);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::unsetenv("SDL_VIDEODRIVER");
    ::execl(k4, k4, "--window", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string window = x("timeout 10 xdotool search --sync --onlyvisible --name 'Korvel K4' | head -1");
  if (!window.empty()) {
    x("xdotool windowfocus --sync " + window);
    if (full) x("xdotool key alt+Return");
    for (const char* line : {"gr", "color=12", "hlin(0,39),20", "print \"measured\""}) {
      x(std::string("xdotool type --delay 2 '") + line + "'");
      x("xdotool key Return");
    }
    std::this_thread::sleep_for(1500ms);
    const long t0 = cpu_ns(pid);
    std::this_thread::sleep_for(1000ms);
    f.idle_ms = double(cpu_ns(pid) - t0) / 1e6;
    f.peak_mb = double(status_kb(pid, "VmHWM:")) / 1024;
    x("xdotool type 'end korvel'");
    x("xdotool key Return");
  }
  int status = 0;
  for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  f.ok = !window.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!f.ok) std::fprintf(stderr, "k4 --window (%s): no window, or exit status %d\n", way.c_str(), status);
  return f;
}

const char* verdict(bool met) { return met ? "ok  " : "MISS"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s K4 [benchmark options]\n", argv[0]);
    return 2;
  }
  const char* k4 = argv[1];
  const k4::testing::XvfbServer xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "%s: Xvfb did not start\n", argv[0]);
    return 1;
  }
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  for (const char* way : kWays)
    for (const Size& size : kSizes) {
      benchmark::RegisterBenchmark(("BM_Frame/" + std::string(way) + "/" + size.name).c_str(), BM_Frame,
                                   way, size, false)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
  benchmark::RegisterBenchmark("BM_Frame/surface/4x/one_cell", BM_Frame, "surface", kSizes[1], true)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.5);
  argv[1] = argv[0];
  int args = argc - 1;
  benchmark::Initialize(&args, argv + 1);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  int status = 0;
  std::printf("\nThe window under Xvfb (1280x1024):\n");
  const auto frame = collector.ms.find("BM_Frame/surface/4x");
  if (frame != collector.ms.end()) {
    std::printf("  a frame at 4x, every pixel changed (k4's own way)  %8.3f ms   %s target <= 2 ms\n",
                frame->second, verdict(frame->second <= 2));
    if (frame->second > 2) status = 1;
  }
  for (const char* way : kWays)
    for (const bool full : {false, true}) {
      const ProcessFigures f = run_k4(k4, way, full);
      const bool met = f.ok && f.peak_mb <= 40 && f.idle_ms <= 1;
      std::printf("  k4 --window, %-8s %-11s peak RSS %6.1f MB, idle CPU %5.2f ms in 1 s  %s%s\n", way,
                  full ? "full screen" : "at 3x", f.peak_mb, f.idle_ms,
                  std::string(way) == "surface" ? verdict(met) : "    ",
                  std::string(way) == "surface" ? " target <= 40 MB, 0 CPU" : "");
      if (std::string(way) == "surface" && !met) status = 1;
    }
  return status;
}
