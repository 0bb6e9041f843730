// Loading a text form of N components, at N = 1,000, 10,000 and 100,000: the scaling, not the
// absolute time, is the figure. Each run reports the time per component; loading is linear when
// that time stays flat from 1k to 100k (a ratio of about 10 per tenfold). The form's text is
// built before timing; the timed part is what an application pays in ReadForm: text to binary,
// creating each component through the class registry, naming it, setting its properties. The
// form is destroyed outside the timing.
#include <benchmark/benchmark.h>

#include <string>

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
  state.counters["per_component"] = benchmark::Counter(
      static_cast<double>(components),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TextFormLoad)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
