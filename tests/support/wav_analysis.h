// SPDX-License-Identifier: MIT
// Reading WAV files back and measuring the tones in them, for the speaker's tests.
//
// Tests that include this link libsndfile (PkgConfig::kelvara_sndfile).
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

struct Wav {
  int rate = 0;
  int channels = 0;
  int format = 0;               // libsndfile's SF_FORMAT_* bits
  std::vector<double> samples;  // the first channel, full scale at +-1
};

// Reads the whole file; on failure the result has rate 0 and error says why.
inline Wav ReadWav(const std::string& path, std::string& error) {
  Wav wav;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = sf_strerror(nullptr);
    return wav;
  }
  std::vector<double> frames(static_cast<std::size_t>(info.frames) *
                             static_cast<std::size_t>(info.channels));
  sf_count_t read = sf_readf_double(file, frames.data(), info.frames);
  sf_close(file);
  wav.rate = info.samplerate;
  wav.channels = info.channels;
  wav.format = info.format;
  for (sf_count_t i = 0; i < read; ++i) {
    wav.samples.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
  }
  return wav;
}

// A stretch of sound between silences (samples that are exactly 0).
struct SoundRun {
  std::size_t start;
  std::size_t length;
};

// The runs of non-zero samples, taking silences shorter than minGap samples as part of a run.
inline std::vector<SoundRun> SoundRuns(std::span<const double> samples, std::size_t minGap) {
  std::vector<SoundRun> runs;
  std::size_t i = 0;
  while (i < samples.size()) {
    if (samples[i] == 0.0) {
      ++i;
      continue;
    }
    std::size_t start = i;
    std::size_t last = i;
    for (std::size_t zeros = 0; i < samples.size() && zeros < minGap; ++i) {
      if (samples[i] != 0.0) {
        last = i;
        zeros = 0;
      } else {
        ++zeros;
      }
    }
    runs.push_back({start, last + 1 - start});
    i = last + 1;
  }
  return runs;
}

// The frequency of a tone from its rising crossings of its mean, each placed by linear
// interpolation between the samples around it.
inline double ZeroCrossingFrequency(std::span<const double> tone, int rate) {
  double mean = 0;
  for (double v : tone) mean += v;
  mean /= static_cast<double>(tone.size());
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < tone.size(); ++i) {
    double a = tone[i - 1] - mean;
    double b = tone[i] - mean;
    if (a < 0 && b >= 0) {
      double at = static_cast<double>(i - 1) + a / (a - b);
      if (crossings == 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (last - first);
}

// Magnitudes of bins 0 .. n/2 of the Hann-windowed spectrum of the first n samples, n being the
// largest power of two that fits.
inline std::vector<double> Spectrum(std::span<const double> samples) {
  std::size_t n = 1;
  while (n * 2 <= samples.size()) n *= 2;
  std::vector<std::complex<double>> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                    static_cast<double>(n));
    x[i] = samples[i] * w;
  }
  for (std::size_t i = 1, j = 0; i < n; ++i) {  // bit-reversed order
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
        std::complex<double> u = x[i + k];
        std::complex<double> v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
  std::vector<double> magnitude(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) magnitude[k] = std::abs(x[k]);
  return magnitude;
}

// The bin with the largest magnitude above DC.
inline std::size_t PeakBin(const std::vector<double>& magnitude) {
  return static_cast<std::size_t>(std::max_element(magnitude.begin() + 1, magnitude.end()) -
                                  magnitude.begin());
}

// The amplitude of the component at exactly frequency, from a Hann-windowed transform at that
// frequency (a sine of amplitude A gives A).
inline double AmplitudeAt(std::span<const double> samples, double frequency, int rate) {
  std::complex<double> sum = 0;
  const double n = static_cast<double>(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    double t = static_cast<double>(i);
    double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / n);
    sum += samples[i] * w * std::polar(1.0, -2 * std::numbers::pi * frequency * t / rate);
  }
  return 4 * std::abs(sum) / n;
}

}  // namespace testing_support
