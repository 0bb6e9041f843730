// SPDX-License-Identifier: MIT
// kelvara_hw_tones: measures the tones of a PC-speaker recording.
//
//   kelvara_hw_tones FILE.wav [--tolerance PERCENT] [--min-ms MS] [EXPECTED_HZ ...]
//
// Prints each tone found. With expected frequencies, the tones of at least MS milliseconds
// (default 100) must be exactly those, in that order, each within PERCENT (default 1) of its
// expected frequency; the verdicts are printed as report lines and the exit status is 0 when
// all hold, 1 when not, 2 for a file that cannot be read or a usage error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/hw/tone/tone_analysis.h"
#include "tests/hw/tone/wav_file.h"

int main(int argc, char** argv) {
  std::string path;
  double tolerance = 1.0;
  double minMs = 100;
  std::vector<double> expected;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--tolerance" && i + 1 < argc) {
      tolerance = std::atof(argv[++i]);
    } else if (arg == "--min-ms" && i + 1 < argc) {
      minMs = std::atof(argv[++i]);
    } else if (path.empty()) {
      path = arg;
    } else {
      expected.push_back(std::atof(arg.c_str()));
    }
  }
  if (path.empty()) {
    std::fprintf(stderr,
                 "usage: kelvara_hw_tones FILE.wav [--tolerance PERCENT] [--min-ms MS] [HZ ...]\n");
    return 2;
  }
  tone::Recording recording;
  std::string error = tone::ReadWav(path, recording);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("%s: %u Hz, %u channel(s), %.3f s\n", path.c_str(), recording.sampleRate,
              recording.channels,
              static_cast<double>(recording.samples.size()) / recording.sampleRate);

  std::vector<tone::Tone> tones;
  for (const tone::Tone& t : tone::FindTones(recording.samples, recording.sampleRate)) {
    bool counted = t.durationSeconds * 1000 >= minMs;
    std::printf("tone %.3f Hz, %.1f ms (%zu periods) from %.1f ms%s\n", t.frequency,
                t.durationSeconds * 1000, t.periods, t.startSeconds * 1000,
                counted ? "" : " (too short to count)");
    if (counted) tones.push_back(t);
  }
  if (expected.empty()) return 0;

  int failures = 0;
  if (tones.size() != expected.size()) ++failures;
  std::printf("KELVARA-CHECK sound tone-count %s %zu\n",
              tones.size() == expected.size() ? "PASS" : "FAIL", tones.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    bool ok = i < tones.size() &&
              std::fabs(tones[i].frequency - expected[i]) <= expected[i] * tolerance / 100;
    if (!ok) ++failures;
    std::printf("KELVARA-CHECK sound tone-%g %s %s\n", expected[i], ok ? "PASS" : "FAIL",
                i < tones.size() ? std::to_string(tones[i].frequency).c_str() : "missing");
    if (i < tones.size()) {
      std::printf("KELVARA-VALUE sound measured-%g %.3f\n", expected[i], tones[i].frequency);
    }
  }
  return failures == 0 ? 0 : 1;
}
