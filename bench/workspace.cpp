// Workspace tools against the same git work done by hand, in one run:
// git_changes, checkpoint_create and code_list_files on a generated
// repository of 20,000 files with 200 changed and 100 new ones. Prints
// medians and the ratios of interleaved rounds: git_changes beside the same
// git runs made one after the other; checkpoint_create beside git status,
// once with the same changes each time and once with fresh ones, and beside
// git's own staging step, its floor; twenty comparisons with checkpoints at
// once beside one git status.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "checkpoints/state.h"
#include "code/files.h"
#include "env/environment.h"
#include "platform/process.h"
#include "rounds.h"
#include "support/git_repo.h"
#include "system/git.h"
#include "system/repo.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

using bench::alternate;
using bench::median;
using bench::timed;

constexpr int kRounds = 9;

std::string git(const fs::path& dir, std::vector<std::string> args, std::vector<std::string> env = {}) {
  platform::ProcessOptions o;
  o.argv = {"git", "-C", dir.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  if (!env.empty()) {
    auto all = own_environment();
    all.insert(all.end(), env.begin(), env.end());
    o.env = all;
  }
  auto r = platform::run_process(o);
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "git %s failed: %s\n", args[0].c_str(), r ? r->err.c_str() : r.error().c_str());
    std::exit(1);
  }
  while (!r->out.empty() && r->out.back() == '\n') r->out.pop_back();
  return r->out;
}

// Medians of both, and the ratio of each round's pair with its spread.
void report(const char* what, const std::vector<double>& ours, const char* reference,
            const std::vector<double>& theirs) {
  std::printf("%-22s %9.1f ms   %-44s %9.1f ms   ratio %s\n", what, median(ours), reference, median(theirs),
              bench::ratio_text(ours, theirs).c_str());
}

void write(const fs::path& p, const std::string& text) { test::write_file(p, text); }

}  // namespace

int main() {
  // What the checkpoint commands keep between calls.
  CheckpointState checkpoints;
  test::IsolatedGit isolated;
  test::GitRepo repo;
  const fs::path root = repo.path();
  std::printf("generating 20,000 files...\n");
  for (int d = 0; d < 200; ++d)
    for (int f = 0; f < 100; ++f)
      write(root / ("src/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt"),
            "line one " + std::to_string(f) + "\nline two\nline three\n");
  write(root / ".gitignore", "node_modules/\n");
  repo.commit_all("base");
  for (int d = 0; d < 200; ++d) write(root / ("src/d" + std::to_string(d) + "/f0.txt"), "changed\n");
  for (int i = 0; i < 100; ++i) write(root / ("new/n" + std::to_string(i) + ".txt"), "new\n");
  // A large ignored folder for the listing comparison.
  for (int d = 0; d < 100; ++d)
    for (int f = 0; f < 300; ++f)
      write(root / ("node_modules/p" + std::to_string(d) + "/m" + std::to_string(f) + ".js"), "x");

  const std::string r = root.string();
  // The same git runs as git_changes makes, with the same options, one
  // after the other: what it costs beyond git itself.
  auto as_git_changes = [&](std::vector<std::string> args) {
    std::vector<std::string> all = git_pinned_options();
    all.insert(all.end(), args.begin(), args.end());
    return git(root, all);
  };
  auto rounds = alternate(kRounds,
                          {timed([&] { (void)read_git_changes(r); }), timed([&] {
                             as_git_changes({"status", "--porcelain=v1", "-z", "-uall"});
                             as_git_changes({"diff", "HEAD", "--numstat", "-z", "--no-ext-diff", "--no-textconv"});
                           })});
  report("git_changes", rounds[0], "its git status + git diff --numstat", rounds[1]);

  // The user's index has fresh stat data, as it has after any git command.
  // git's own staging step on a copy of the user's index is timed in the
  // same rounds: it is the floor of a checkpoint.
  git(root, {"status", "--porcelain"});
  test::TempDir index_dir;
  const std::string index = (index_dir / "bench.idx").string();
  auto stage_by_hand = [&] {
    fs::copy_file(root / ".git/index", index, fs::copy_options::overwrite_existing);
    fs::last_write_time(index, fs::last_write_time(root / ".git/index"));
    git(root, {"add", "-A", "--", "."}, {"GIT_INDEX_FILE=" + index});
  };
  rounds = alternate(kRounds, {timed([&] { (void)snapshot_checkpoint(checkpoints, r, "bench", true); }),
                               timed([&] { git(root, {"status", "--porcelain"}); }), timed(stage_by_hand)});
  report("checkpoint_create", rounds[0], "git status --porcelain (goal: ratio <= 1.3)", rounds[1]);
  report("git add -A by hand", rounds[2], "git status --porcelain", rounds[1]);
  report("checkpoint_create", rounds[0], "git add -A by hand", rounds[2]);

  // An agent's turn: the 200 files change again before each checkpoint, so
  // each one stages, hashes and writes 200 new files and 202 new trees.
  int turn = 0;
  auto next_turn = [&] {
    ++turn;
    for (int d = 0; d < 200; ++d)
      write(root / ("src/d" + std::to_string(d) + "/f0.txt"), "turn " + std::to_string(turn) + "\n");
  };
  rounds = alternate(kRounds, {timed([&] { (void)snapshot_checkpoint(checkpoints, r, "bench", true); }), timed([&] {
                                 git(root, {"status", "--porcelain"});
                               })},
                     next_turn);
  report("checkpoint_create", rounds[0], "git status, files changed before each", rounds[1]);
  // An automatic checkpoint, made only when the tree differs from the newest.
  rounds = alternate(kRounds, {timed([&] { (void)snapshot_checkpoint(checkpoints, r, "bench", false); }), timed([&] {
                                 git(root, {"status", "--porcelain"});
                               })},
                     next_turn);
  report("automatic checkpoint", rounds[0], "git status, files changed before each", rounds[1]);

  // The checkpoints panel compares its twenty newest checkpoints with the
  // working tree at once; they share one staging.
  std::vector<std::string> shas;
  for (int i = 0; i < 20; ++i) {
    next_turn();
    if (auto made = snapshot_checkpoint(checkpoints, r, "bench", true); made && *made) shas.push_back((*made)->sha);
  }
  rounds = alternate(kRounds,
                     {timed([&] {
                        std::vector<std::future<Result<CheckpointStat>>> asked;
                        for (const auto& sha : shas)
                          asked.push_back(std::async(std::launch::async, [&r, &checkpoints, sha] {
                            return stat_checkpoint(checkpoints, r, sha);
                          }));
                        for (auto& one : asked) (void)one.get();
                      }),
                      timed([&] { git(root, {"status", "--porcelain", "-uall"}); }), timed([&] {
                        std::vector<std::future<std::string>> asked;
                        for (const auto& sha : shas)
                          asked.push_back(std::async(std::launch::async, [&, sha] {
                            return git(root, {"--no-optional-locks", "diff", "--numstat", sha});
                          }));
                        for (auto& one : asked) (void)one.get();
                      })},
                     next_turn);
  report("checkpoint_stat x20", rounds[0], "git status -uall, files changed before each", rounds[1]);
  report("checkpoint_stat x20", rounds[0], "20 git diff --numstat <checkpoint> at once", rounds[2]);

  // A large tracked file changed some time before the checkpoints: hashed
  // by the first one only.
  std::string block;
  for (int i = 0; block.size() < (1u << 20); ++i) block += "generated line " + std::to_string(i) + "\n";
  std::string big;
  for (int i = 0; i < 64; ++i) big += block;
  write(root / "data/big.txt", big);
  repo.commit_all("big file");
  write(root / "data/big.txt", big + "one more line\n");
  (void)snapshot_checkpoint(checkpoints, r, "bench", true);
  rounds = alternate(kRounds, {timed([&] { (void)snapshot_checkpoint(checkpoints, r, "bench", true); }),
                               timed([&] { git(root, {"status", "--porcelain"}); })});
  report("checkpoint_create", rounds[0], "git status, a 64 MiB file changed", rounds[1]);

  size_t listed = 0, git_listed = 0;
  rounds = alternate(kRounds, {timed([&] { listed = code::code_list_files(r)->size(); }), timed([&] {
                                 std::string out = git(root, {"ls-files", "-co", "--exclude-standard"});
                                 git_listed = std::count(out.begin(), out.end(), '\n') + 1;
                               })});
  report("code_list_files", rounds[0], "git ls-files -co --exclude-standard", rounds[1]);
  std::printf("files listed: ours %zu, git %zu (30,000 ignored)\n", listed, git_listed);
  return 0;
}
