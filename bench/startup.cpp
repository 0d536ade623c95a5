// Start-up: exec to the first top-level window mapped on the X display
// (MapNotify on the root window), to the first frame with something drawn
// in that window (a mapped window stays one flat colour until its program
// paints), and to the shell's first prompt drawn in it (the prompt is a
// block of one marker colour, found anywhere in the window), for Corvane, a
// VTE terminal (sakura) and xterm, in interleaved rounds on the same display.
// Corvane's own marks of its start-up steps are printed beside them, to show
// what is its own and what the web view's. Needs DISPLAY (bench/e2e.sh runs
// it under Xvfb).
// With CORVANE_BENCH_BEFORE naming an earlier build's binary, that build
// runs in the same interleaved rounds ("corvane-before"), so a change is
// shown beside the program it changed on the same machine load.
// With CORVANE_BENCH_BARE_VIEW naming the bare view (bench/keys.sh --tools
// builds it), the same xterm.js drawing the marker prompt in a bare
// WebKitGTK view runs too, set up as the program's web view is (sandbox,
// no GL, the voiceless speech library, the script heap's sizing): what the
// web view alone costs before a first prompt.
// Usage: bench_startup <corvane binary> [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rounds.h"
#include "support/first_window.h"

namespace {

using corvane::bench::median;
using corvane::bench::ratio_text;
using corvane::test::FirstWindow;

// Colour 201 of the 256-colour palette, the same in every terminal here.
constexpr unsigned long kMarker = 0xff00ff;

struct Program {
  std::string name;
  std::vector<std::string> argv;
  // Every run's figure, and per round (nothing where a run gave none).
  std::vector<std::optional<FirstWindow>> runs;
  // The program's own marks, ms since exec, per run.
  std::vector<std::map<std::string, double>> marks;
};

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The first time of each mark in the trace ("<name> <epoch us>" lines), as
// ms since t0.
std::map<std::string, double> read_marks(const std::string& trace, double t0) {
  std::map<std::string, double> out;
  std::ifstream in(trace);
  std::string name;
  long long us = 0;
  while (in >> name >> us)
    if (name.starts_with("start-")) out.emplace(name, us / 1000.0 - t0);
  return out;
}

std::string range(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f..%.0f", v.empty() ? 0 : v.front(), v.empty() ? 0 : v.back());
  return buf;
}

// The bare view with the environment the program gives its web view: its EGL
// driver that draws nothing (the web process extension), GTK's GL off, the
// voiceless speech library and the script heap sized as for 1 GiB.
std::vector<std::string> bare_view_argv(const std::string& bare, const std::string& corvane, const std::string& home) {
  auto dir = std::filesystem::absolute(corvane).parent_path();
  // The driver in a folder of its own that the sandbox lets the web process read.
  std::string gl = home + "/bare-view-gl";
  std::filesystem::create_directories(gl);
  std::vector<std::string> args = {"env", "BARE_VIEW_SANDBOX=" + gl, "GDK_GL=disable", "JSC_forceRAMSize=1073741824",
                                   "LD_LIBRARY_PATH=" + (dir / "corvane-libs").string()};
  std::error_code ec;
  if (std::filesystem::copy_file(dir / "generated" / "libcorvane-web.so", gl + "/libcorvane-web.so",
                                 std::filesystem::copy_options::overwrite_existing, ec)) {
    std::ofstream(gl + "/no-gl.json") << R"({"file_format_version":"1.0.0","ICD":{"library_path":")" << gl
                                      << "/libcorvane-web.so\"}}\n";
    args.push_back("__EGL_VENDOR_LIBRARY_FILENAMES=" + gl + "/no-gl.json");
  }
  args.insert(args.end(), {bare, "start", "--hw=never", "--timeout=60"});
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_startup <corvane> [rounds]\n");
    return 2;
  }
  Display* d = corvane::test::open_display_for_watching();
  if (!d) {
    std::printf("start-up: no display (bench/e2e.sh runs this under Xvfb)\n");
    return 0;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string home = std::filesystem::temp_directory_path() / ("corvane-bench-start-" + std::to_string(getpid()));
  std::filesystem::create_directories(home + "/.config/Corvane");
  std::ofstream(home + "/.config/Corvane/settings.json")
      << R"({"settingsVersion":3,"onboarded":true,"lastSeenVersion":"999.0.0","webgl":false})";
  // The prompt: ten cells on the marker colour.
  {
    std::ofstream rc(home + "/.bashrc");
    // CORVANE_BENCH_SHELL_START_MS: start-up files that take that long
    // (waiting, as on the subshells a version manager's set-up runs), in
    // every terminal alike.
    if (const char* ms = std::getenv("CORVANE_BENCH_SHELL_START_MS"); ms && std::atoi(ms) > 0)
      rc << "sleep " << std::atoi(ms) / 1000.0 << "\n";
    rc << "PS1='\\[\\e[48;5;201m\\]          \\[\\e[0m\\] '\n";
  }
  std::ofstream(home + "/.bash_profile") << ". ~/.bashrc\n";

  // Corvane marks its steps here; the other programs never look at it.
  std::string trace = home + "/trace.txt";
  setenv("CORVANE_KEYPATH_TRACE", trace.c_str(), 1);
  std::vector<Program> programs = {{"corvane", {argv[1]}, {}, {}}};
  // Several earlier builds: their binaries separated by ':'.
  if (const char* before = std::getenv("CORVANE_BENCH_BEFORE")) {
    std::string list = before;
    for (size_t at = 0, n = 1; at < list.size(); ++n) {
      size_t end = std::min(list.find(':', at), list.size());
      if (end > at) {
        programs.push_back(
            {n == 1 ? "corvane-before" : "corvane-before-" + std::to_string(n), {list.substr(at, end - at)}, {}, {}});
      }
      at = end + 1;
    }
  }
  const size_t ours = programs.size();  // the Corvane builds come first
  // Compared with sakura and xterm too, so it comes next.
  if (const char* bare = std::getenv("CORVANE_BENCH_BARE_VIEW"); bare && *bare)
    programs.push_back({"bare view", bare_view_argv(bare, argv[1], home), {}, {}});
  const size_t compared = programs.size();
  std::string missing;
  for (const char* other : {"sakura", "xterm"}) {
    if (std::system((std::string("command -v ") + other + " >/dev/null 2>&1").c_str()) == 0)
      programs.push_back({other, {other}, {}, {}});
    else missing += std::string(missing.empty() ? "" : " and ") + other;
  }

  // One start of each first: the disk cache and the web view's data folder.
  for (auto& p : programs) (void)corvane::test::watch_start(d, p.argv, home, kMarker);
  // Each program comes first in its turn and after every other equally often.
  const auto orders = corvane::bench::balanced_orders(programs.size());
  for (int i = 0; i < rounds; ++i) {
    for (size_t k : orders[i % orders.size()]) {
      auto& p = programs[k];
      std::ofstream(trace, std::ios::trunc);
      double t0 = epoch_ms();
      p.runs.push_back(corvane::test::watch_start(d, p.argv, home, kMarker));
      if (&p < &programs[ours]) p.marks.push_back(read_marks(trace, t0));
    }
  }
  std::filesystem::remove_all(home);

  // Corvane's steps, with the display's view of the window among them.
  const std::pair<const char*, const char*> steps[] = {
      {"start-main", "main() entered: shared libraries loaded and linked (GTK, WebKitGTK)"},
      {"start-page-load", "page load asked of the web view (GTK set up, application registered)"},
      {"start-page-ready", "page's first render committed (web process up, page code run)"},
      {"start-window-show", "window shown"},
      {"mapped", "window mapped (X)"},
      {"drawn", "first frame drawn (X)"},
      {"start-spawn", "first pane's process asked for (ahead of the page when it is expected)"},
      {"start-spawned", "process started"},
      {"start-first-output", "its first output read"},
      {"start-page-spawn", "the page's first pty_spawn arrived"},
      {"prompt", "first prompt drawn (X)"},
  };
  for (size_t c = 0; c < ours; ++c) {
    const Program& prog = programs[c];
    std::printf("start-up steps of %s (ms since exec: p50 and range over the runs; from its own marks):\n",
                prog.name.c_str());
    for (auto& [mark, label] : steps) {
      std::vector<double> v;
      for (size_t r = 0; r < prog.runs.size(); ++r) {
        auto& run = prog.runs[r];
        std::string_view m = mark;
        if (!run) continue;
        if (m == "mapped") v.push_back(run->mapped_ms);
        else if (m == "drawn" || m == "prompt") {
          if (auto at = m == "drawn" ? run->drawn_ms : run->marked_ms) v.push_back(*at);
        } else if (auto it = prog.marks[r].find(mark); it != prog.marks[r].end()) v.push_back(it->second);
      }
      std::printf("start-up step  %-14s %-80s %5.0f  (%s)\n", prog.name.c_str(), label, median(v), range(v).c_str());
    }
  }

  using Pick = std::optional<double> (*)(const FirstWindow&);
  struct Figure {
    const char* what;
    Pick pick;
    const char* goal;
  };
  const Figure figures[] = {
      {"window mapped", [](const FirstWindow& f) { return std::optional(f.mapped_ms); }, ""},
      {"first frame drawn", [](const FirstWindow& f) { return f.drawn_ms; }, ""},
      {"first prompt drawn", [](const FirstWindow& f) { return f.marked_ms; }, "; goal <= 4x sakura's"},
  };
  for (const auto& fig : figures) {
    auto all = [&](const Program& p) {
      std::vector<double> v;
      for (auto& r : p.runs)
        if (r)
          if (auto x = fig.pick(*r)) v.push_back(*x);
      return v;
    };
    for (const auto& p : programs) {
      auto v = all(p);
      std::printf("start-up exec->%s: %s p50 %.0f ms (%s ms, %zu of %d runs)%s\n", fig.what, p.name.c_str(), median(v),
                  range(v).c_str(), v.size(), rounds, &p < &programs[ours] ? fig.goal : "");
    }
    // Ratios over the rounds where both gave a figure: each Corvane build
    // against every program after it, the bare view against sakura and xterm.
    for (size_t c = 0; c < compared; ++c)
      for (size_t k = c + 1; k < programs.size(); ++k) {
        std::vector<double> a_v, b_v;
        for (int i = 0; i < rounds; ++i) {
          auto& a = programs[c].runs[i];
          auto& b = programs[k].runs[i];
          auto x = a ? fig.pick(*a) : std::nullopt;
          auto y = b ? fig.pick(*b) : std::nullopt;
          if (x && y) {
            a_v.push_back(*x);
            b_v.push_back(*y);
          }
        }
        std::printf("start-up exec->%s, ratio %s/%s in interleaved rounds: %s\n", fig.what, programs[c].name.c_str(),
                    programs[k].name.c_str(), ratio_text(a_v, b_v).c_str());
      }
  }
  if (!missing.empty())
    std::printf("start-up baseline: %s not installed (`make bench` installs them)\n", missing.c_str());
  return 0;
}
