// SPDX-License-Identifier: MIT
#include "tests/hw/tone/tone_analysis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/hw/tone/wav_file.h"

namespace {

constexpr unsigned kRate = 44100;

// A square wave between low and high, starting at phase 0.
void AppendSquare(std::vector<std::int16_t>& out, double frequency, double seconds,
                  std::int16_t low, std::int16_t high) {
  // The length is cut to whole samples: 0.4 s gives 17640 and 0.0005 s gives 22.
  auto n = static_cast<std::size_t>(seconds * kRate);
  for (std::size_t i = 0; i < n; ++i) {
    double phase = std::fmod(static_cast<double>(i) * frequency / kRate, 1.0);
    out.push_back(phase < 0.5 ? high : low);
  }
}

// mkstemp creates the file and fills in the name, so the path already exists when a test opens it.
// The descriptor is closed because the tests work by path, and each caller unlinks the file
// itself.
std::string TempPath() {
  char name[] = "/tmp/kelvara-wav-XXXXXX";
  int fd = ::mkstemp(name);
  ::close(fd);
  return name;
}

TEST(ToneAnalysisTest, BackToBackTonesAreFoundWithTheirFrequencies) {
  struct Case {
    const char* name;
    std::int16_t low, high;
  };
  // The speaker's levels depend on the recorder; the analysis must not.
  const Case levels[] = {{"symmetric", -12000, 12000}, {"offset", 0, 8000}, {"low", -300, 300}};
  for (const Case& c : levels) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> samples;
    // About 439.96 Hz, or 100.2 samples a period: some 175 periods, far above the minimum of 20.
    AppendSquare(samples, 1193180.0 / 2712, 0.4, c.low, c.high);
    // 22 samples at 4.9 a period hold fewer than 5 periods, so this run is dropped by minPeriods.
    AppendSquare(samples, 9000, 0.0005, c.low, c.high);  // a glitch as the divisor is loaded
    AppendSquare(samples, 1193180.0 / 1193, 0.4, c.low, c.high);
    std::vector<tone::Tone> tones = tone::FindTones(samples, kRate);
    // An ASSERT, since the lines below index both tones.
    ASSERT_EQ(tones.size(), 2u);
    // Edges fall on whole samples: a few hundredths of a percent, well inside the 1 % asked.
    EXPECT_NEAR(tones[0].frequency, 439.962, 439.962 * 0.0005);
    EXPECT_NEAR(tones[1].frequency, 1000.151, 1000.151 * 0.0005);
    // The wave starts high, so its first rising edge comes about one period in, near 2.3 ms. The
    // measured span is shorter than 0.4 s by that much or a little more, hence the wide tolerance.
    EXPECT_NEAR(tones[0].durationSeconds, 0.4, 0.01);
    EXPECT_NEAR(tones[1].startSeconds, 0.4, 0.01);
  }
}

TEST(ToneAnalysisTest, SilenceAndShortBurstsAreNoTones) {
  // All samples are equal, so the range is 0 and no edges are looked for.
  std::vector<std::int16_t> silence(kRate / 2, 0);
  EXPECT_TRUE(tone::FindTones(silence, kRate).empty());
  std::vector<std::int16_t> burst;
  AppendSquare(burst, 1000, 0.005, -8000, 8000);  // 5 periods
  // Starting high hides the first rise: the burst shows 4 rising edges, which make 3 periods.
  EXPECT_TRUE(tone::FindTones(burst, kRate).empty());
}

TEST(WavFileTest, WrittenSamplesReadBack) {
  std::string path = TempPath();
  // The negative values and both extremes check that the sign survives the trip through unsigned
  // bytes.
  std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 1234};
  ASSERT_TRUE(tone::WriteWav(path, kRate, samples));
  tone::Recording r;
  EXPECT_EQ(tone::ReadWav(path, r), "");
  EXPECT_EQ(r.sampleRate, kRate);
  EXPECT_EQ(r.channels, 1u);
  EXPECT_EQ(r.samples, samples);
  ::unlink(path.c_str());
}

// A recorder stopped before it wrote its sizes leaves a data size of 0: the data is what the
// file holds. Stereo frames give their first channel.
TEST(WavFileTest, AnUnfinishedStereoFileGivesItsFirstChannel) {
  std::string path = TempPath();
  const unsigned char header[] = {
      'R', 'I', 'F', 'F', 0, 0, 0,    0,    'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ', 16, 0,
      0,   0,   1,   0,   2, 0, 0x44, 0xAC, 0,    0,    0x10, 0xB1, 2,    0,    4,    0,   16, 0,
      'd', 'a', 't', 'a', 0, 0, 0,    0,    0x01, 0x00, 0xFF, 0x7F, 0x02, 0x00, 0x00, 0x80};
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before ReadWav opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
  tone::Recording r;
  EXPECT_EQ(tone::ReadWav(path, r), "");
  EXPECT_EQ(r.channels, 2u);
  // Eight bytes follow the data header and a stereo frame takes four, so two frames are read, and
  // the second channel's values must not appear.
  EXPECT_EQ(r.samples, (std::vector<std::int16_t>{1, 2}));
  ::unlink(path.c_str());
}

TEST(WavFileTest, OtherFilesAreRefusedWithAReason) {
  std::string path = TempPath();
  // The text is 21 bytes, longer than a RIFF header, so it is refused for its content and not its
  // length.
  std::ofstream(path, std::ios::binary) << "not a wav file at all";
  tone::Recording r;
  EXPECT_NE(tone::ReadWav(path, r).find("not a WAV file"), std::string::npos);
  const unsigned char eightBit[] = {'R',  'I',  'F', 'F', 0,    0,    0, 0, 'W', 'A', 'V', 'E',
                                    'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,   0,
                                    0x44, 0xAC, 0,   0,   0x44, 0xAC, 0, 0, 1,   0,   8,   0};
  // Opening for output truncates the file, so nothing of the earlier text remains.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(eightBit), sizeof eightBit);
  // This file has no data chunk either, but the format is checked as soon as its chunk is met, so
  // that is the reason given.
  EXPECT_NE(tone::ReadWav(path, r).find("not 16-bit PCM"), std::string::npos);
  EXPECT_NE(tone::ReadWav("/nonexistent.wav", r).find("cannot open"), std::string::npos);
  ::unlink(path.c_str());
}

}  // namespace
