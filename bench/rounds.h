#pragma once
// Measurements taken in alternation, so that what is compared sees the same
// machine load and caches, and ratios printed with their spread over rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace corvane::bench {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// runs[k] answers its own figure for one round; before runs ahead of each
// round, untimed. Answers the figures by run, one per round.
inline std::vector<std::vector<double>> alternate(
    int rounds, const std::vector<std::function<double()>>& runs, const std::function<void()>& before = [] {}) {
  std::vector<std::vector<double>> out(runs.size());
  for (int i = 0; i < rounds; ++i) {
    before();
    for (size_t k = 0; k < runs.size(); ++k) out[k].push_back(runs[k]());
  }
  return out;
}

// Orders for n runs over rounds in which each run comes right after every
// other one equally often (a Williams square: n orders for an even n, 2n for
// an odd one). What a run leaves behind can speed or slow the next: a
// program's start measured ~10% faster right after another start of a
// program of its kind, so a fixed turn favoured whichever came second.
inline std::vector<std::vector<size_t>> balanced_orders(size_t n) {
  std::vector<size_t> first(n);
  for (size_t j = 0; j < n; ++j) first[j] = j % 2 ? (j + 1) / 2 : (n - j / 2) % n;
  std::vector<std::vector<size_t>> orders;
  for (size_t r = 0; r < n; ++r) {
    std::vector<size_t> order(n);
    for (size_t j = 0; j < n; ++j) order[j] = (first[j] + r) % n;
    orders.push_back(order);
  }
  if (n % 2)
    for (size_t r = 0; r < n; ++r) orders.push_back({orders[r].rbegin(), orders[r].rend()});
  return orders;
}

// Milliseconds of one call.
inline std::function<double()> timed(std::function<void()> f) {
  return [f = std::move(f)] {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
}

// "p50 1.23 (spread 1.10..1.40 over 9 rounds)" of a[i] / b[i].
inline std::string ratio_text(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i] > 0) r.push_back(a[i] / b[i]);
  if (r.empty()) return "n/a";
  auto [lo, hi] = std::minmax_element(r.begin(), r.end());
  char text[96];
  std::snprintf(text, sizeof text, "p50 %.2f (spread %.2f..%.2f over %zu rounds)", median(r), *lo, *hi, r.size());
  return text;
}

}  // namespace corvane::bench
