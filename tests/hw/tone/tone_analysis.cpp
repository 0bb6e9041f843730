// SPDX-License-Identifier: MIT
#include "tests/hw/tone/tone_analysis.h"

#include <algorithm>
#include <cmath>

namespace tone {
namespace {

// Sample positions where the signal crosses from low to high.
std::vector<std::size_t> RisingEdges(const std::vector<std::int16_t>& samples) {
  std::vector<std::size_t> edges;
  if (samples.empty()) return edges;
  auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  double range = static_cast<double>(*high) - static_cast<double>(*low);
  if (range < 64) return edges;  // silence
  double middle = (static_cast<double>(*high) + static_cast<double>(*low)) / 2;
  // The dead band is an eighth of the range on each side. For samples from -300 to 300 the middle
  // is 0 and the band 75, so a rise counts above 75 and the next one needs a drop below -75 first.
  // Ripple near the middle adds no edges.
  double hysteresis = range / 8;
  bool isHigh = samples[0] > middle;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    double s = samples[i];
    if (!isHigh && s > middle + hysteresis) {
      isHigh = true;
      edges.push_back(i);
    } else if (isHigh && s < middle - hysteresis) {
      isHigh = false;
    }
  }
  return edges;
}

}  // namespace

std::vector<Tone> FindTones(const std::vector<std::int16_t>& samples, unsigned sampleRate,
                            ToneOptions options) {
  std::vector<Tone> tones;
  std::vector<std::size_t> edges = RisingEdges(samples);
  const double rate = sampleRate;

  std::size_t first = 0;  // index in edges of the current run's first edge
  auto close = [&](std::size_t last) {
    std::size_t periods = last - first;
    if (periods < options.minPeriods) return;
    double span = static_cast<double>(edges[last] - edges[first]);
    tones.push_back({static_cast<double>(edges[first]) / rate, span / rate,
                     static_cast<double>(periods) * rate / span, periods});
  };
  for (std::size_t i = first + 1; i < edges.size(); ++i) {
    double period = static_cast<double>(edges[i] - edges[i - 1]);
    // The mean needs one finished period in the run, so a run's first period is accepted untested.
    if (i - first >= 2) {
      double mean =
          static_cast<double>(edges[i - 1] - edges[first]) / static_cast<double>(i - 1 - first);
      if (std::fabs(period - mean) > options.periodTolerance * mean) {
        close(i - 1);
        // The edge before the odd period ends the old run and starts the new one. With edges 0,
        // 100, 200, 250, the period of 50 closes the run at 200, and 200 to 250 becomes the next
        // run's first period.
        first = i - 1;
      }
    }
  }
  // No change of period follows the last run, so it is closed here; without the empty check,
  // size() - 1 would wrap around.
  if (!edges.empty()) close(edges.size() - 1);
  return tones;
}

}  // namespace tone
