// secret_scan over tens of MB of added lines with no findings, beside
// `git diff HEAD --unified=0 | grep -cP` with the same patterns; then an
// untracked 1 MiB single line of token-like text beside ordinary lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "rounds.h"
#include "secretscan/secret_scan.h"
#include "support/temp_dir.h"
#include "system/git.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

bool run(const std::string& dir, std::vector<std::string> argv, std::string* out = nullptr) {
  platform::ProcessOptions o;
  o.argv = std::move(argv);
  o.cwd = dir;
  auto r = platform::run_process(o);
  if (out && r) *out = r->out;
  return r && r->exit_code == 0;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

int main() {
  test::TempDir repo;
  const std::string dir = repo.path().string();
  run(dir, {"git", "init", "-q"});
  run(dir, {"git", "config", "user.email", "b@example.invalid"});
  run(dir, {"git", "config", "user.name", "B"});
  test::write_file(repo / "code.txt", "start\n");
  run(dir, {"git", "add", "."});
  run(dir, {"git", "commit", "-qm", "base"});

  std::string body;
  size_t lines = 0;
  while (body.size() < (32u << 20)) {
    body += "    const value_" + std::to_string(lines) +
            " = compute(alpha, beta, gamma) + table[index] * 3; // plain text without secrets\n";
    ++lines;
  }
  test::write_file(repo / "code.txt", "start\n" + body);
  const double mb = static_cast<double>(body.size()) / (1 << 20);

  // The same two patterns as one PCRE expression for grep.
  const std::string pattern =
      "-----BEGIN (?:(?:RSA|EC|OPENSSH|DSA|PGP) )?PRIVATE KEY-----|-----BEGIN PGP PRIVATE KEY BLOCK-----"
      "|sk-ant-[A-Za-z0-9_-]{32,}|sk-or-v1-[0-9a-f]{48,}|sk-proj-[A-Za-z0-9_-]{32,}|sk-[A-Za-z0-9]{40,}"
      "|(?:sk|rk)_live_[A-Za-z0-9]{20,}|gh[pousr]_[A-Za-z0-9]{36,}|github_pat_[A-Za-z0-9_]{40,}"
      "|glpat-[A-Za-z0-9_-]{20,}|xox[abposr]-[A-Za-z0-9-]{20,}|(?:AKIA|ASIA)[A-Z0-9]{16}|AIza[A-Za-z0-9_-]{35}"
      "|npm_[A-Za-z0-9]{36}|hf_[A-Za-z0-9]{34,}|SG\\.[A-Za-z0-9_-]{22}\\.[A-Za-z0-9_-]{43}|dop_v1_[0-9a-f]{64}"
      "|eyJ[A-Za-z0-9_-]{10,}\\.eyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}"
      "|(?i:\\b(?:api[_-]?key|secret(?:[_-]?key)?|client[_-]?secret|access[_-]?token|auth[_-]?token|token|passwd|"
      "password)\\b[\"']?\\s*[:=]\\s*[\"']([^\"'\\s]{12,})[\"'])";
  test::write_file(repo / ".git" / "bench-pattern", pattern + "\n");
  const std::string script = "git diff HEAD --unified=0 --no-color | grep -cP -f .git/bench-pattern";

  // Rounds alternate between the two so that both see the same load.
  constexpr int kRounds = 5;
  std::vector<double> ours_s, grep_s;
  size_t found = 0;
  std::string count;
  for (int i = 0; i < kRounds; ++i) {
    auto t0 = Clock::now();
    auto findings = scan_secrets(dir);
    ours_s.push_back(seconds_since(t0));
    if (!findings) {
      std::printf("secret_scan failed: %s\n", findings.error().c_str());
      return 1;
    }
    found = findings->size();
    t0 = Clock::now();
    run(dir, {"bash", "-c", script + " || true"}, &count);
    grep_s.push_back(seconds_since(t0));
  }
  using bench::median;
  const double ours = median(ours_s), grep = median(grep_s);
  std::printf("secret_scan: %.1f MB of added lines (%zu lines), %zu findings; medians of %d interleaved rounds\n", mb,
              lines, found, kRounds);
  std::printf("  secret_scan          %8.1f MB/s  (%.3f s)\n", mb / ours, ours);
  std::printf("  git diff | grep -cP  %8.1f MB/s  (%.3f s, %s matching lines)\n", mb / grep, grep,
              count.empty() ? "?" : count.substr(0, count.find('\n')).c_str());
  std::printf("  throughput ours/grep %s  (goal: >= 1)\n", bench::ratio_text(grep_s, ours_s).c_str());

  // One untracked file of 1 MiB on a single line of token-like text, beside
  // an ordinary untracked file of the same size in short lines.
  run(dir, {"git", "add", "."});
  run(dir, {"git", "commit", "-qm", "body"});
  std::string run_line;
  while (run_line.size() < (1u << 20) - 32) run_line += "eyJhbGciOiJIUzI1NiJ9-";
  std::string ordinary;
  while (ordinary.size() < (1u << 20) - 100) ordinary += "    const token_like = lookup(alpha, beta) + 42;\n";
  std::vector<double> line_s, plain_s;
  for (int i = 0; i < kRounds; ++i) {
    test::write_file(repo / "long.txt", run_line + "\n");
    auto t0 = Clock::now();
    (void)scan_secrets(dir);
    line_s.push_back(seconds_since(t0));
    std::filesystem::remove(repo / "long.txt");
    test::write_file(repo / "plain.txt", ordinary);
    t0 = Clock::now();
    (void)scan_secrets(dir);
    plain_s.push_back(seconds_since(t0));
    std::filesystem::remove(repo / "plain.txt");
  }
  const double one_line = median(line_s), plain = median(plain_s);
  std::printf("untracked 1 MiB file, medians of %d interleaved rounds\n", kRounds);
  std::printf("  one token-like line  %8.3f s\n", one_line);
  std::printf("  ordinary lines       %8.3f s\n", plain);
  std::printf("  ratio line/ordinary  %s\n", bench::ratio_text(line_s, plain_s).c_str());
  return 0;
}
