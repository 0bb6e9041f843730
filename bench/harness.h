// SPDX-License-Identifier: MIT
// The benchmarks' measuring rules, in one place.
//
// Every figure is a ratio against a bare baseline measured in the same process and run: each
// repeat measures the baseline and the candidate back to back, in alternating order, on a pinned
// CPU, and the ratio of that repeat is formed from the two. The report gives the median ratio
// over the repeats with its spread (lowest and highest), next to the medians of the absolute
// figures. Nothing here asserts on time: the figures are for reading.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// Pins the calling thread to cpu; false when the system refuses (then the figures are noisier).
inline bool PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<std::size_t>(cpu), &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The CPUs the process may use, in order; the benchmarks pin to the first one or two.
inline std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(static_cast<std::size_t>(c), &set)) cpus.push_back(c);
  }
  return cpus;
}

// The CPUs the benchmark pins to: KELVARA_BENCH_CPUS="a,b" when set, else the last two the
// process may use (the first ones take more of the system's interrupts).
inline std::vector<int> BenchCpus() {
  std::vector<int> cpus;
  if (const char* env = std::getenv("KELVARA_BENCH_CPUS")) {
    for (const char* p = env; *p != '\0';) {
      char* end = nullptr;
      long c = std::strtol(p, &end, 10);
      if (end == p) break;
      cpus.push_back(static_cast<int>(c));
      p = *end == ',' ? end + 1 : end;
    }
  }
  if (!cpus.empty()) return cpus;
  std::vector<int> allowed = AllowedCpus();
  if (allowed.size() >= 2) return {allowed[allowed.size() - 1], allowed[allowed.size() - 2]};
  return allowed.empty() ? std::vector<int>{0} : allowed;
}

inline int Repeats() {
  const char* r = std::getenv("KELVARA_BENCH_REPEATS");
  int n = r != nullptr ? std::atoi(r) : 0;
  return n > 0 ? n : 15;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Figure {
  std::vector<double> baseline, candidate, ratio;
};

// One line of the report: name, the candidate's and the baseline's medians, the median ratio
// and its spread over the repeats.
inline void Report(const std::string& name, const std::string& baselineName, const char* unit,
                   const Figure& f) {
  auto [lo, hi] = std::minmax_element(f.ratio.begin(), f.ratio.end());
  std::printf("%-34s %9.2f %s  vs %-32s %9.2f %s  ratio %.2fx  [%.2f..%.2f]  (%zu repeats)\n",
              name.c_str(), Median(f.candidate), unit, baselineName.c_str(), Median(f.baseline),
              unit, Median(f.ratio), *lo, *hi, f.ratio.size());
  std::fflush(stdout);
}

// Nanoseconds per call of op, over iterations calls.
template <class Op>
double NsPerCall(long iterations, Op&& op) {
  auto begin = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) op();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - begin).count() /
         static_cast<double>(iterations);
}

// Measures candidate against baseline, interleaved, repeats times; per-call cost in ns.
template <class Baseline, class Candidate>
Figure CompareCalls(long iterations, Baseline&& baseline, Candidate&& candidate) {
  Figure f;
  NsPerCall(iterations / 10, baseline);  // warm both up
  NsPerCall(iterations / 10, candidate);
  for (int r = 0; r < Repeats(); ++r) {
    double b, c;
    if (r % 2 == 0) {
      b = NsPerCall(iterations, baseline);
      c = NsPerCall(iterations, candidate);
    } else {
      c = NsPerCall(iterations, candidate);
      b = NsPerCall(iterations, baseline);
    }
    f.baseline.push_back(b);
    f.candidate.push_back(c);
    f.ratio.push_back(c / b);
  }
  return f;
}

}  // namespace bench
