// Dispatcher round trip of a synchronous command and save_json throughput.
#include <benchmark/benchmark.h>

#include "app/commands.h"
#include "core/dispatcher.h"
#include "host/stores.h"
#include "support/temp_dir.h"

namespace {
using namespace corvane;

// Each iteration builds an Invoke for "app_info" with an empty object payload and a callback that
// moves the reply text into out; the callback's bool is ignored, and the timed span ends when
// invoke_handler returns.
void SyncRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    std::string out;
    Invoke inv{"app_info", Json::object(), nullptr, [&](bool, std::string text) { out = std::move(text); }};
    invoke_handler(std::move(inv));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(SyncRoundTrip)->Unit(benchmark::kMicrosecond);

// The same call with the JSON payload parsed from text, as it arrives.
void SyncRoundTripFromText(benchmark::State& state) {
  // The payload is parsed inside the loop, so each iteration's time includes Json::parse as well
  // as the round trip of "home_dir".
  const std::string text = R"({"id":7,"bytes":131072})";
  for (auto _ : state) {
    std::string out;
    Invoke inv{"home_dir", Json::parse(text), nullptr, [&](bool, std::string t) { out = std::move(t); }};
    invoke_handler(std::move(inv));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(SyncRoundTripFromText)->Unit(benchmark::kMicrosecond);

// save_json of a session-sized document, then a flush: bytes reaching disk.
void SaveJsonThroughput(benchmark::State& state) {
  // Static, so one temporary folder serves both the 100 and the 10000 argument runs.
  static test::TempDir dir;
  set_store_dir_for_tests(dir.path());
  Json doc = Json::array();
  for (int i = 0; i < state.range(0); ++i)
    doc.push_back({{"id", i}, {"cwd", "/home/user/projects/p" + std::to_string(i)}, {"title", "pane title"}});
  // Bytes per iteration are the size of the document's dump, not of the whole command payload;
  // SetBytesProcessed multiplies it by the iteration count.
  const auto size = doc.dump().size();
  for (auto _ : state) {
    auto a = call_command("save_json", Json{{"name", "session"}, {"value", doc}});
    benchmark::DoNotOptimize(a);
    // Flushed inside the loop so each iteration's time covers the write reaching disk.
    flush_store_writes();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(SaveJsonThroughput)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Commands must be installed before any benchmark calls them; a failure ends the run with status
  // 1.
  if (!corvane::install_commands()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
