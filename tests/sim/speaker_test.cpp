// SPDX-License-Identifier: MIT
#include "drivers/sim/speaker.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "drivers/sim/sim_driver.h"
#include "kelvara/driver_protocol.h"
#include "support/wav_analysis.h"

namespace {

using namespace std::chrono_literals;
using sim::DeviceTime;
using testing_support::SoundRun;
using testing_support::Wav;
using winapi::DWORD;

constexpr int kRate = sim::Speaker::kDefaultSampleRate;
constexpr double kLevel = sim::Speaker::kAmplitude;  // of a sounding tone, in the file

// The timer divisor the component's Sound computes for a frequency.
std::uint16_t SoundDivisor(double frequency) {
  return static_cast<std::uint16_t>(std::nearbyint(1193180.0 / frequency));
}
// The frequency the timer really makes from a divisor.
double ToneFrequency(std::uint16_t divisor) {
  return sim::Pit8254::kInputClockHz / divisor;
}

std::size_t Samples(DeviceTime t, int rate = kRate) {
  return static_cast<std::size_t>(t.count() * rate / 1'000'000'000);
}

// A sample count measured in a file, against the count of a stretch of device time: the edges
// of a tone may fall inside a sample.
::testing::AssertionResult WithinOneSample(std::size_t measured, std::size_t expected) {
  if (measured + 1 >= expected && measured <= expected + 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << measured << " samples, expected " << expected;
}

// A fresh simulated PC on a manual clock, driven through its port driver as the component
// drives it, and a folder for the files it records.
class SpeakerAudioTest : public ::testing::Test {
 protected:
  SpeakerAudioTest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("kelvara-speaker-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  ~SpeakerAudioTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  std::uint8_t ReadByte(std::uint16_t port) {
    Kelvara::TBlock in{port, 0};
    Kelvara::TBlock out{};
    DWORD returned = 0;
    EXPECT_TRUE(file_->Control(Kelvara::rqReadByte, &in, 8, &out, 8, returned));
    return static_cast<std::uint8_t>(out.Field1);
  }
  void WriteByte(std::uint16_t port, std::uint8_t value) {
    Kelvara::TBlock in{port, value};
    DWORD returned = 0;
    EXPECT_TRUE(file_->Control(Kelvara::rqWriteByte, &in, 8, nullptr, 0, returned));
  }

  // The component's SpeakerOn and SpeakerOff, port operation for port operation.
  void SpeakerOn(std::uint16_t divisor) {
    WriteByte(0x61, static_cast<std::uint8_t>(ReadByte(0x61) | 0x03));
    WriteByte(0x43, 0xB6);
    WriteByte(0x42, static_cast<std::uint8_t>(divisor & 0xFF));
    WriteByte(0x42, static_cast<std::uint8_t>(divisor >> 8));
  }
  void SpeakerOff() { WriteByte(0x61, static_cast<std::uint8_t>(ReadByte(0x61) & 0xFC)); }

  // Records one tone of length, from the start of the recording, then silence of gap.
  Wav RecordTone(std::uint16_t divisor, DeviceTime length, DeviceTime gap, int rate = kRate) {
    std::string error;
    EXPECT_TRUE(speaker.StartRecording(Path("tone.wav"), error, rate)) << error;
    SpeakerOn(divisor);
    clock->Advance(length);
    SpeakerOff();
    clock->Advance(gap);
    EXPECT_TRUE(speaker.StopRecording(error)) << error;
    return Read("tone.wav");
  }

  Wav Read(const std::string& name) {
    std::string error;
    Wav wav = testing_support::ReadWav(Path(name), error);
    EXPECT_NE(wav.rate, 0) << name << ": " << error;
    return wav;
  }

  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  sim::Speaker& speaker = pc->Speaker();
  // Timers the board keeps armed whatever the speaker does (the system timer's IRQ 0 edges).
  const std::size_t boardTimers = clock->PendingTimers();

 private:
  std::filesystem::path folder_;
  sim::SimulatedPcDriver driver_{pc};
  std::unique_ptr<winapi::DeviceFile> file_ = driver_.Open(winapi::CREATE_NEW, 0);
};

// The middle of a run, a millisecond away from its edges.
std::span<const double> Inside(const Wav& wav, const SoundRun& run) {
  const std::size_t margin = static_cast<std::size_t>(wav.rate / 1000);
  return std::span<const double>(wav.samples).subspan(run.start + margin, run.length - 2 * margin);
}

TEST_F(SpeakerAudioTest, TonesAndSilencesKeepTheirFrequenciesAndLengthsInTheFile) {
  std::string error;
  ASSERT_TRUE(speaker.StartRecording(Path("tones.wav"), error)) << error;
  clock->Advance(50ms);
  SpeakerOn(SoundDivisor(440));  // 2712
  clock->Advance(200ms);
  SpeakerOff();
  clock->Advance(100ms);
  SpeakerOn(SoundDivisor(1000));  // 1193
  clock->Advance(100ms);
  SpeakerOff();
  clock->Advance(50ms);
  ASSERT_TRUE(speaker.StopRecording(error)) << error;
  EXPECT_FALSE(speaker.Recording());

  Wav wav = Read("tones.wav");
  EXPECT_EQ(wav.rate, kRate);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.samples.size(), Samples(500ms));

  std::vector<SoundRun> runs = testing_support::SoundRuns(wav.samples, 48);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(WithinOneSample(runs[0].start, Samples(50ms)));
  EXPECT_TRUE(WithinOneSample(runs[0].length, Samples(200ms)));
  EXPECT_TRUE(WithinOneSample(runs[1].start - (runs[0].start + runs[0].length), Samples(100ms)));
  EXPECT_TRUE(WithinOneSample(runs[1].length, Samples(100ms)));
  EXPECT_TRUE(
      WithinOneSample(wav.samples.size() - (runs[1].start + runs[1].length), Samples(50ms)));

  double a = testing_support::ZeroCrossingFrequency(Inside(wav, runs[0]), wav.rate);
  EXPECT_NEAR(a, 440.0, 440.0 * 0.005);
  EXPECT_NEAR(a, ToneFrequency(2712), ToneFrequency(2712) * 1e-4);
  double b = testing_support::ZeroCrossingFrequency(Inside(wav, runs[1]), wav.rate);
  EXPECT_NEAR(b, ToneFrequency(1193), ToneFrequency(1193) * 1e-4);

  // A square wave of the speaker's level: most samples sit at +-level.
  std::size_t atLevel = 0;
  for (double v : Inside(wav, runs[0])) atLevel += std::abs(std::abs(v) - kLevel) < 1e-3;
  EXPECT_GT(atLevel, runs[0].length * 9 / 10);
}

TEST_F(SpeakerAudioTest, FundamentalStaysTheStrongestFrequencyUpToTheTopOfTheBand) {
  const double frequencies[] = {100, 440, 1000, 2500, 5000, 7500, 10000, 12000, 15000, 20000};
  for (double f : frequencies) {
    SCOPED_TRACE(f);
    clock->Advance(1s);
    std::uint16_t divisor = SoundDivisor(f);
    Wav wav = RecordTone(divisor, 200ms, 0ms);
    ASSERT_EQ(wav.samples.size(), Samples(200ms));
    std::vector<double> spectrum =
        testing_support::Spectrum(std::span<const double>(wav.samples).subspan(Samples(10ms)));
    double binWidth = static_cast<double>(kRate) / static_cast<double>(2 * (spectrum.size() - 1));
    double peak = static_cast<double>(testing_support::PeakBin(spectrum)) * binWidth;
    EXPECT_NEAR(peak, ToneFrequency(divisor), binWidth);
  }
}

// Area sampling weakens the harmonics above the Nyquist frequency before they fold back (to
// about -15.4 dB for the third of 10 kHz, -23.3 dB for the fifth of 7 kHz); sampling the square
// wave at points would leave the n-th at 1/n of the fundamental (-9.5 dB, -14 dB).
TEST_F(SpeakerAudioTest, HarmonicsFoldBackWeakened) {
  struct Case {
    std::uint16_t divisor;
    int harmonic;
    double atMostDb;  // the folded harmonic against the fundamental
  };
  const Case cases[] = {{119, 3, -13.0}, {170, 5, -19.0}};  // 10027 Hz and 7019 Hz
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    clock->Advance(1s);
    Wav wav = RecordTone(c.divisor, 200ms, 0ms);
    double f = ToneFrequency(c.divisor);
    double alias = std::abs(kRate - c.harmonic * f);
    std::span<const double> tone(wav.samples);
    double ratio = testing_support::AmplitudeAt(tone, alias, kRate) /
                   testing_support::AmplitudeAt(tone, f, kRate);
    EXPECT_LT(20 * std::log10(ratio), c.atMostDb);
  }
}

TEST_F(SpeakerAudioTest, RecordsAtOtherSampleRates) {
  Wav wav = RecordTone(SoundDivisor(440), 200ms, 20ms, 22050);
  EXPECT_EQ(wav.rate, 22050);
  EXPECT_EQ(wav.samples.size(), Samples(220ms, 22050));
  std::vector<SoundRun> runs = testing_support::SoundRuns(wav.samples, 22);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(WithinOneSample(runs[0].length, Samples(200ms, 22050)));
  EXPECT_NEAR(testing_support::ZeroCrossingFrequency(Inside(wav, runs[0]), 22050), 440.0,
              440.0 * 0.005);
}

TEST_F(SpeakerAudioTest, FileTimelineFollowsDeviceTimeAndFlushMakesItReadable) {
  clock->Advance(1234567us);  // the recording need not start on a sample boundary
  std::string error;
  ASSERT_TRUE(speaker.StartRecording(Path("live.wav"), error)) << error;
  SpeakerOn(SoundDivisor(440));
  clock->Advance(30ms);
  speaker.Flush();
  EXPECT_EQ(speaker.SamplesRendered(), static_cast<std::int64_t>(Samples(30ms)));
  EXPECT_EQ(Read("live.wav").samples.size(), Samples(30ms));
  clock->Advance(20ms + 10us);  // half a sample past 2400
  SpeakerOff();
  ASSERT_TRUE(speaker.StopRecording(error)) << error;
  Wav wav = Read("live.wav");
  ASSERT_EQ(wav.samples.size(), Samples(50ms) + 1);  // the part-sample at the end
  EXPECT_NE(wav.samples.back(), 0.0);
}

TEST_F(SpeakerAudioTest, SpeakerDataBitSilencesAndGateBitHoldsTheLevel) {
  std::string error;
  ASSERT_TRUE(speaker.StartRecording(Path("bits.wav"), error)) << error;
  SpeakerOn(SoundDivisor(440));
  WriteByte(0x61, 0x01);  // timer gated on, speaker data off: silence
  clock->Advance(50ms);
  WriteByte(0x61, 0x02);  // speaker data on, gate off: OUT held high, the cone pushed out
  clock->Advance(50ms);
  WriteByte(0x61, 0x03);  // both: the tone again, from the top of a period
  clock->Advance(50ms);
  ASSERT_TRUE(speaker.StopRecording(error)) << error;
  Wav wav = Read("bits.wav");
  ASSERT_EQ(wav.samples.size(), Samples(150ms));
  std::span<const double> all(wav.samples);
  for (double v : all.subspan(0, Samples(50ms))) ASSERT_EQ(v, 0.0);
  for (double v : all.subspan(Samples(50ms), Samples(50ms))) ASSERT_NEAR(v, kLevel, 1e-4);
  std::span<const double> tone = all.subspan(Samples(100ms));
  EXPECT_NEAR(testing_support::ZeroCrossingFrequency(tone, kRate), ToneFrequency(2712), 0.05);
}

TEST_F(SpeakerAudioTest, NewDivisorTakesOverAtTheEndOfAHalfWave) {
  std::string error;
  ASSERT_TRUE(speaker.StartRecording(Path("change.wav"), error)) << error;
  SpeakerOn(2712);
  clock->Advance(100ms);
  WriteByte(0x42, static_cast<std::uint8_t>(1356 & 0xFF));  // an octave up, no control word
  WriteByte(0x42, static_cast<std::uint8_t>(1356 >> 8));
  clock->Advance(100ms);
  SpeakerOff();
  ASSERT_TRUE(speaker.StopRecording(error)) << error;
  Wav wav = Read("change.wav");
  std::span<const double> all(wav.samples);
  EXPECT_NEAR(
      testing_support::ZeroCrossingFrequency(all.subspan(Samples(5ms), Samples(90ms)), kRate),
      ToneFrequency(2712), 0.05);
  EXPECT_NEAR(
      testing_support::ZeroCrossingFrequency(all.subspan(Samples(105ms), Samples(90ms)), kRate),
      ToneFrequency(1356), 0.1);
}

TEST_F(SpeakerAudioTest, RefusesBadRecordingsAndKeepsTheRunningOne) {
  std::string error;
  EXPECT_FALSE(speaker.StartRecording(Path("no/such/folder/x.wav"), error));
  EXPECT_NE(error.find("no/such/folder/x.wav"), std::string::npos) << error;
  EXPECT_FALSE(speaker.Recording());
  for (int rate : {0, -48000, 7999, 192001}) {
    error.clear();
    EXPECT_FALSE(speaker.StartRecording(Path("rate.wav"), error, rate)) << rate;
    EXPECT_NE(error.find("sample rate"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Path("rate.wav")));
  }
  EXPECT_TRUE(speaker.StopRecording(error));  // nothing to stop

  ASSERT_TRUE(speaker.StartRecording(Path("first.wav"), error)) << error;
  SpeakerOn(SoundDivisor(440));
  clock->Advance(10ms);
  error.clear();
  EXPECT_FALSE(speaker.StartRecording(Path("second.wav"), error));
  EXPECT_NE(error.find("already"), std::string::npos) << error;
  clock->Advance(10ms);
  SpeakerOff();
  ASSERT_TRUE(speaker.StopRecording(error)) << error;
  EXPECT_FALSE(std::filesystem::exists(Path("second.wav")));
  EXPECT_EQ(Read("first.wav").samples.size(), Samples(20ms));
}

TEST_F(SpeakerAudioTest, PlaybackWithoutASoundDeviceSaysSoAndRecordingGoesOn) {
  std::string error;
  ASSERT_TRUE(speaker.StartRecording(Path("kept.wav"), error)) << error;
  error.clear();
  EXPECT_FALSE(speaker.StartPlayback(error, "kelvara_no_such_device"));
  EXPECT_EQ(error.rfind("no sound device", 0), 0u) << error;
  EXPECT_FALSE(speaker.Playing());
  EXPECT_EQ(clock->PendingTimers(), boardTimers);
  SpeakerOn(SoundDivisor(1000));
  clock->Advance(40ms);
  SpeakerOff();
  ASSERT_TRUE(speaker.StopRecording(error)) << error;
  std::vector<SoundRun> runs = testing_support::SoundRuns(Read("kept.wav").samples, 48);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(WithinOneSample(runs[0].length, Samples(40ms)));
}

// ALSA's "null" device takes samples like a sound card and plays them nowhere.
TEST_F(SpeakerAudioTest, PlaybackRendersAsDeviceTimeRunsAndStopsItsTimer) {
  std::string error;
  if (!speaker.StartPlayback(error, "null")) GTEST_SKIP() << "ALSA has no null device: " << error;
  EXPECT_TRUE(speaker.Playing());
  EXPECT_EQ(speaker.SampleRate(), kRate);
  EXPECT_TRUE(speaker.StartPlayback(error, "null"));  // already playing
  EXPECT_EQ(clock->PendingTimers(), boardTimers + 1);
  error.clear();
  EXPECT_FALSE(speaker.StartRecording(Path("odd.wav"), error, 44100));  // not the playback's rate
  EXPECT_NE(error.find("48000"), std::string::npos) << error;

  SpeakerOn(SoundDivisor(440));  // nothing changes after this: the timer alone renders
  clock->Advance(100ms);
  EXPECT_EQ(speaker.SamplesRendered(), static_cast<std::int64_t>(Samples(100ms)));
  EXPECT_GT(speaker.SamplesPlayed(), 0);
  EXPECT_LE(speaker.SamplesPlayed(), speaker.SamplesRendered());

  // A recording joins the running playback and starts at its own beginning.
  ASSERT_TRUE(speaker.StartRecording(Path("joined.wav"), error)) << error;
  clock->Advance(30ms);
  speaker.StopPlayback();
  EXPECT_FALSE(speaker.Playing());
  EXPECT_EQ(clock->PendingTimers(), boardTimers);
  ASSERT_TRUE(speaker.StopRecording(error)) << error;
  Wav wav = Read("joined.wav");
  EXPECT_EQ(wav.samples.size(), Samples(30ms));
  EXPECT_NEAR(testing_support::ZeroCrossingFrequency(wav.samples, kRate), ToneFrequency(2712), 0.5);
}

// A recording whose process is killed (SIGKILL: nothing of the process runs any more) leaves a
// WAV file that reads back with the audio rendered up to then, header and all.
TEST_F(SpeakerAudioTest, ARecordingKilledMidwayLeavesAFileThatReadsBack) {
  const std::string path = Path("killed.wav");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child: a machine of its own, a one-second tone, the samples rendered, and no end.
    auto childClock = std::make_shared<sim::ManualClock>();
    auto childPc = sim::SimulatedPc::Builder().WithClock(childClock).Build();
    std::string childError;
    if (!childPc->Speaker().StartRecording(path, childError)) ::_exit(1);
    sim::PortBus& bus = childPc->Bus();
    const std::uint16_t divisor = SoundDivisor(440);
    bus.WriteByte(0x61, 0x03);
    bus.WriteByte(0x43, 0xB6);
    bus.WriteByte(0x42, static_cast<std::uint8_t>(divisor & 0xFF));
    bus.WriteByte(0x42, static_cast<std::uint8_t>(divisor >> 8));
    childClock->Advance(1s);
    bus.WriteByte(0x61, 0x00);
    childClock->Advance(100ms);
    if (childPc->Speaker().SamplesRendered() < static_cast<std::int64_t>(Samples(1s))) ::_exit(2);
    ::raise(SIGKILL);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  // The header's own lengths say what the file holds: players that trust them (rather than
  // reading to the end of the file) play it all.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le32 = [&bytes](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    }
    return v;
  };
  ASSERT_GE(bytes.size(), 44u);
  ASSERT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(4), bytes.size() - 8);
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(le32(data + 4), bytes.size() - (data + 8));
  EXPECT_GE(le32(data + 4), Samples(1s) * 2);  // 16-bit samples
  Wav wav = Read("killed.wav");
  EXPECT_EQ(wav.rate, kRate);
  ASSERT_GE(wav.samples.size(), Samples(1s));  // everything up to the tone's end at least
  std::vector<SoundRun> runs = testing_support::SoundRuns(wav.samples, 48);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(WithinOneSample(runs[0].length, Samples(1s)));
}

}  // namespace
