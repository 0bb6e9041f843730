// SPDX-License-Identifier: MIT
#include "tests/hw/tone/wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tone {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::size_t kRiffHeader = 12;  // "RIFF", size, "WAVE"
constexpr std::size_t kChunkHeader = 8;  // id, size

// Each byte is widened before its shift, so a top byte of 0x80 or more cannot shift into the sign
// bit of an int. Bytes 44 AC 00 00 in hex give 0xAC44, or 44100.
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void Put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

}  // namespace

std::string ReadWav(const std::string& path, Recording& recording) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  if (bytes.size() < kRiffHeader || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return path + " is not a WAV file";
  }
  bool haveFormat = false;
  unsigned blockAlign = 0;
  std::size_t at = kRiffHeader;
  while (at + kChunkHeader <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + at;
    std::size_t size = Le32(chunk + 4);
    std::size_t body = at + kChunkHeader;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || body + 16 > bytes.size()) return path + ": short format chunk";
      std::uint16_t format = Le16(bytes.data() + body);
      // Channels and rate are stored before they are checked, so a refused file can still change
      // the caller's recording.
      recording.channels = Le16(bytes.data() + body + 2);
      recording.sampleRate = Le32(bytes.data() + body + 4);
      blockAlign = Le16(bytes.data() + body + 12);
      std::uint16_t bits = Le16(bytes.data() + body + 14);
      // A block alignment of twice a nonzero channel count is never zero, which the division into
      // frames relies on.
      if (format != kFormatPcm || bits != kBitsPerSample || recording.channels == 0 ||
          blockAlign != recording.channels * 2u || recording.sampleRate == 0) {
        return path + ": not 16-bit PCM";
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // Until a format chunk has been accepted, blockAlign is 0 and the frame count cannot be
      // worked out.
      if (!haveFormat) return path + ": data before format";
      if (size == 0 || body + size > bytes.size()) size = bytes.size() - body;
      // Whole frames only: 7 bytes of stereo data give one frame of 4, and the 3 left over are
      // dropped.
      std::size_t frames = size / blockAlign;
      recording.samples.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        recording.samples[i] =
            static_cast<std::int16_t>(Le16(bytes.data() + body + i * blockAlign));
      }
      return {};
    }
    // A chunk of 5 bytes moves the position by 8 + 5 + 1. Unknown chunks are skipped this way too.
    at = body + size + (size & 1u);  // chunks are padded to an even size
  }
  return path + ": no data chunk";
}

bool WriteWav(const std::string& path, unsigned sampleRate,
              const std::vector<std::int16_t>& samples) {
  std::string out = "RIFF";
  auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
  // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36. Six samples give a data size of 12 and a RIFF size of 48, in a
  // file of 56 bytes.
  Put32(out, 36 + dataSize);
  out += "WAVEfmt ";
  Put32(out, 16);
  Put16(out, kFormatPcm);
  Put16(out, 1);
  Put32(out, sampleRate);
  Put32(out, sampleRate * 2);
  Put16(out, 2);
  Put16(out, kBitsPerSample);
  out += "data";
  Put32(out, dataSize);
  for (std::int16_t s : samples) Put16(out, static_cast<std::uint16_t>(s));
  std::ofstream file(path, std::ios::binary);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

}  // namespace tone
