// SPDX-License-Identifier: MIT
// Sound(440, D) through the component on the simulated PC in real time, while the speaker
// records a WAV file, against the same Sound without recording: what the recording costs the
// component's port writes. Two figures per repeat, each mode measured back to back in
// alternating order on a pinned CPU:
//   - the call: how long Sound takes on the wall clock, beyond its D milliseconds;
//   - the tone: how long the speaker sounds in device time (between the speaker-data line's
//     edges), beyond D.
// A recording that renders its backlog inside the port writes shows in both.
//
//   KELVARA_BENCH_SOUND_MS (default 1000)  the tone's length D
//   KELVARA_BENCH_REPEATS (default 15)     repeats; each takes 2 D
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/harness.h"
#include "drivers/sim/sim_driver.h"
#include "kelvara/kelvara.h"

namespace {

using namespace std::chrono_literals;

// The speaker-data line's last rise and fall, in device time.
class ToneEdges final : public sim::SignalObserver {
 public:
  void Changed(const sim::Signal& signal, sim::DeviceTime at) override {
    (signal.LevelAt(at) ? on : off) = at;
  }
  sim::DeviceTime on{0};
  sim::DeviceTime off{0};
};

}  // namespace

int main() {
  const char* ms = std::getenv("KELVARA_BENCH_SOUND_MS");
  const std::uint32_t duration =
      ms != nullptr && std::atoi(ms) > 0 ? static_cast<std::uint32_t>(std::atoi(ms)) : 1000;
  int cpu = bench::BenchCpus().front();
  bool pinned = bench::PinTo(cpu);
  std::printf("Sound(440, %u) on the simulated PC; CPU %d, pinned: %s; %d repeats\n", duration, cpu,
              pinned ? "yes" : "no", bench::Repeats());

  auto pc = sim::SimulatedPc::Builder().Build();  // real time
  winapi::InstallDriver("kelvara.vxd", std::make_shared<sim::SimulatedPcDriver>(pc));
  auto edges = std::make_shared<ToneEdges>();
  pc->ControlPort().SpeakerData()->Subscribe(edges);
  Kelvara::TKelvara k(nullptr);
  if (!k.OpenDriver()) return 1;
  const std::string wav = (std::filesystem::temp_directory_path() /
                           ("kelvara-speaker-bench-" + std::to_string(::getpid()) + ".wav"))
                              .string();

  bench::Figure call, tone;
  auto run = [&](bool recording, double& callMs, double& toneMs) {
    std::string error;
    if (recording && !pc->Speaker().StartRecording(wav, error)) {
      std::fprintf(stderr, "speaker_bench: %s\n", error.c_str());
      std::exit(1);
    }
    auto begin = std::chrono::steady_clock::now();
    k.Sound(440, duration);
    auto end = std::chrono::steady_clock::now();
    if (recording) pc->Speaker().StopRecording();
    callMs = std::chrono::duration<double, std::milli>(end - begin).count();
    toneMs = std::chrono::duration<double, std::milli>(edges->off - edges->on).count();
  };
  for (int r = 0; r < bench::Repeats(); ++r) {
    double plainCall, plainTone, recordingCall, recordingTone;
    if (r % 2 == 0) {
      run(false, plainCall, plainTone);
      run(true, recordingCall, recordingTone);
    } else {
      run(true, recordingCall, recordingTone);
      run(false, plainCall, plainTone);
    }
    call.baseline.push_back(plainCall - duration);
    call.candidate.push_back(recordingCall - duration);
    call.ratio.push_back(recordingCall / plainCall);
    tone.baseline.push_back(plainTone - duration);
    tone.candidate.push_back(recordingTone - duration);
    tone.ratio.push_back(recordingTone / plainTone);
  }
  std::printf("(figures in ms beyond %u ms; the ratio is of the whole lengths)\n", duration);
  bench::Report("Sound call, recording a WAV", "the same, not recording", "ms", call);
  bench::Report("tone in device time, recording", "the same, not recording", "ms", tone);

  k.CloseDriver();
  winapi::RemoveDriver("kelvara.vxd");
  std::filesystem::remove(wav);
  return 0;
}
