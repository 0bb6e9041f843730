// SPDX-License-Identifier: MIT
// Loading a text form of N components, at N = 1,000, 10,000 and 100,000: the scaling, not the
// absolute time, is the figure. Each run reports the time per component; loading is linear when
// that time stays flat from 1k to 100k (a ratio of about 10 per tenfold). The form's text is
// built before timing; the timed part is what an application pays in ReadForm: text to binary,
// creating each component through the class registry, naming it, setting its properties. The
// form is destroyed outside the timing.
//
// BM_TextFormLoadScaling gives the tenfold step from 10k to 100k as one figure that the
// machine's load moves little: each iteration loads both forms back to back, in alternating
// order, and takes the ratio of the two times; reported are the median ratio over the
// iterations, its lowest and highest, and the median time per component of each size. Both
// loads start on memory returned to the system, so neither inherits the other's pages.
// BM_ComponentRemoval deletes the components of an owner one by one, first made first (the
// order that costs most when removal searches or shifts the owner's list), and reports the
// time per component.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/harness.h"

#include "vcl/class_registry.h"
#include "vcl/component.h"
#include "vcl/form_file.h"
#include "vcl/typinfo.h"

namespace {

std::string FormText(int components) {
  std::string text = "object Form1: TComponent\n";
  for (int i = 1; i <= components; ++i) {
    std::string n = std::to_string(i);
    text += "  object Component" + n + ": TComponent\n    Tag = " + n +
            "\n    Left = " + std::to_string(i % 640) + "\n    Top = " + std::to_string(i % 480) +
            "\n  end\n";
  }
  text += "end\n";
  return text;
}

// The time of an iteration over its number of components.
void CountPerComponent(benchmark::State& state, double components) {
  state.counters["per_component"] = benchmark::Counter(
      components, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Milliseconds of wall-clock time, with the process's processor time beside them.
void InMilliseconds(benchmark::internal::Benchmark* benchmark) {
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

void BM_TextFormLoad(benchmark::State& state) {
  vcl::RegisterClass(vcl::TComponent::ClassInfo());
  const auto components = static_cast<int>(state.range(0));
  const std::string text = FormText(components);
  for (auto _ : state) {
    vcl::TComponent* form = vcl::ReadForm(text, nullptr);
    state.PauseTiming();
    if (form->ComponentCount() != components) state.SkipWithError("components missing");
    delete form;
    state.ResumeTiming();
  }
  CountPerComponent(state, static_cast<double>(components));
}
BENCHMARK(BM_TextFormLoad)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Apply(InMilliseconds);

// Seconds that ReadForm takes on text; the form is checked and destroyed untimed.
double TimedLoad(benchmark::State& state, const std::string& text, int components) {
  auto begin = std::chrono::steady_clock::now();
  vcl::TComponent* form = vcl::ReadForm(text, nullptr);
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  if (form->ComponentCount() != components) state.SkipWithError("components missing");
  delete form;
  // Every load starts on memory the allocator has to fetch from the system, as a program's
  // first form does: otherwise the small form would run in the pages the large one left and
  // the large one in fresh pages, and the ratio would weigh page faults, not loading.
  malloc_trim(0);
  return spent.count();
}

void BM_TextFormLoadScaling(benchmark::State& state) {
  vcl::RegisterClass(vcl::TComponent::ClassInfo());
  constexpr int kSmall = 10'000;
  constexpr int kLarge = 100'000;
  const std::string small = FormText(kSmall);
  const std::string large = FormText(kLarge);
  TimedLoad(state, small, kSmall);  // warm the allocator and the caches
  TimedLoad(state, large, kLarge);
  std::vector<double> ratios;
  std::vector<double> smallEach;
  std::vector<double> largeEach;
  bool largeFirst = false;
  for (auto _ : state) {
    double s = 0;
    double l = 0;
    if (largeFirst) {
      l = TimedLoad(state, large, kLarge);
      s = TimedLoad(state, small, kSmall);
    } else {
      s = TimedLoad(state, small, kSmall);
      l = TimedLoad(state, large, kLarge);
    }
    largeFirst = !largeFirst;
    state.SetIterationTime(s + l);
    ratios.push_back(l / s);
    smallEach.push_back(s / kSmall);
    largeEach.push_back(l / kLarge);
  }
  if (ratios.empty()) return;
  state.counters["ratio_100k_over_10k"] = bench::Median(ratios);
  state.counters["ratio_lowest"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_highest"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["per_component_10k_ns"] = bench::Median(smallEach) * 1e9;
  state.counters["per_component_100k_ns"] = bench::Median(largeEach) * 1e9;
}
BENCHMARK(BM_TextFormLoadScaling)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ComponentRemoval(benchmark::State& state) {
  const auto components = static_cast<std::size_t>(state.range(0));
  std::vector<vcl::TComponent*> made(components);
  for (auto _ : state) {
    state.PauseTiming();
    auto* owner = new vcl::TComponent(nullptr);
    for (std::size_t i = 0; i < components; ++i) {
      made[i] = new vcl::TComponent(owner);
      made[i]->SetName("Component" + std::to_string(i));
    }
    state.ResumeTiming();
    for (vcl::TComponent* c : made) delete c;
    state.PauseTiming();
    if (owner->ComponentCount() != 0) state.SkipWithError("components left");
    delete owner;
    state.ResumeTiming();
  }
  CountPerComponent(state, static_cast<double>(components));
}
BENCHMARK(BM_ComponentRemoval)->Arg(10'000)->Arg(100'000)->Apply(InMilliseconds);

}  // namespace
