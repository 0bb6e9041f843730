// SPDX-License-Identifier: MIT
// Reading and writing 16-bit PCM WAV files, as QEMU's wav audio backend writes them.
//
// The reader takes the first channel only. A data chunk whose size field is 0 or runs past the
// end of the file (a recorder that never finished its header) is taken to end with the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tone {

struct Recording {
  unsigned sampleRate = 0;
  unsigned channels = 0;
  std::vector<std::int16_t> samples;  // the first channel
};

// Reads path into recording. Returns an empty string, or what is wrong with the file.
std::string ReadWav(const std::string& path, Recording& recording);

// Writes mono 16-bit samples at sampleRate to path; false when the file cannot be written.
bool WriteWav(const std::string& path, unsigned sampleRate,
              const std::vector<std::int16_t>& samples);

}  // namespace tone
