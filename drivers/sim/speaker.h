// SPDX-License-Identifier: MIT
// The PC speaker, and the audio it makes.
//
// On a PC the speaker is driven by the AND of timer channel 2's OUT and port 0x61 bit 1
// (speaker data enable); port 0x61 bit 0 gates the timer channel, so with bit 0 clear a mode 3
// channel holds OUT high. The Speaker follows both inputs over device time and renders the
// cone's movement as audio samples, to a WAV file, to a live sound device, or both:
//
//   auto& speaker = pc->Speaker();
//   std::string error;
//   if (!speaker.StartRecording("tones.wav", error)) report(error);
//   if (!speaker.StartPlayback(error)) report(error);  // "no sound device ..." without one
//   ...                                                // the program sounds tones
//   speaker.StopPlayback();
//   speaker.StopRecording();                           // renders up to now and closes the file
//
// Timeline. The samples run on device time: sample n covers [start + n / rate, start +
// (n + 1) / rate), start being the moment the recording (or, without one, the playback)
// began, so the file's length, its tones and the silences between them equal device time.
//
// Rendering never holds up the program. An input change (the speaker-data line from port 0x61
// bit 1, or timer channel 2, whose OUT signal announces each change before it is made) only
// notes the moment and a copy of how the timer's OUT ran until then (Pit8254::Waveform); a
// renderer thread of the speaker's own turns those notes into samples, so a port write returns
// at once and the timer takes the new value at the moment it was written, however much audio
// lies behind it. Samples are also rendered up to "now" on Flush and StopRecording, and every
// 20 ms of device time while playback runs. The file is the same whoever renders it and when.
// On a clock that runs by itself, the microseconds between the timer announcing a change and
// making it are rendered with the old programming.
//
// The file grows as it is rendered, and its header is brought up to date with each write, so a
// process that ends without finishing the recording (killed, even by SIGKILL) leaves a WAV file
// that players open with the audio rendered so far.
//
// Synthesis. Each sample is the average of the speaker's signal over its own interval (area
// sampling, a box filter), taken exactly from the timer's output with parts of clock periods
// and of changes inside the sample: a square wave keeps its frequency and its fundamental
// stays strongest up to the top of the audio band, without the harsh aliases of point
// sampling.
//
// Levels. With bit 1 set, OUT high renders as +amplitude and OUT low as -amplitude; with bit 1
// clear the speaker is at rest and renders as 0, so silence is exactly 0 in the file. Where this
// knowingly differs from a real speaker: the real cone sits at rest whenever its input is low,
// whether through OUT or through bit 1, and the air carries only its movement. Rendering a
// sounding tone symmetric about rest keeps it free of a constant offset and keeps silence
// exact; a held level (bit 1 set, OUT not moving) renders as a constant +-amplitude, which is
// inaudible as on a PC.
//
// Files are 16-bit PCM WAV, mono, written through libsndfile. Playback goes through ALSA's
// PCM interface with a latency of about 100 ms; it is optional: without a sound device
// StartPlayback reports why and recording goes on. Playback follows device time; where the
// sound device's own clock drifts against it, the device's buffer is allowed to run over
// (samples are dropped) or under (it restarts), which a listener may hear as a short glitch.
// The first StartPlayback turns off ALSA's own error printing for the process, so that a
// machine without a sound card reports through StartPlayback alone.
//
// Threads: every method may be called from any thread. Two mutexes guard the speaker: the
// stream's (rendering, the file, the sound device), taken first, and the inputs' (the notes of
// changes and the data line's level), which an input change takes alone and briefly, to copy the
// timer's channel (the timer never calls the speaker with its own lock held). Notes wait in a
// fixed queue; when it is full, the change renders what is queued itself. Playback's periodic
// rendering runs on the device clock's timer thread, the notes' on the renderer thread; the
// destructor stops both, waiting for a rendering under way.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/pit8254.h"
#include "drivers/sim/signal.h"

namespace sim {

class Speaker final : public SignalObserver, public std::enable_shared_from_this<Speaker> {
 public:
  static constexpr int kTimerChannel = 2;
  static constexpr int kDefaultSampleRate = 48000;
  static constexpr int kMinSampleRate = 8000;
  static constexpr int kMaxSampleRate = 192000;
  static constexpr double kAmplitude = 0.5;  // of full scale
  static constexpr DeviceTime kPlaybackPeriod = std::chrono::milliseconds(20);
  static constexpr char kDefaultDevice[] = "default";

  // The speaker follows channel kTimerChannel of timer, asking it how OUT runs over time; it
  // starts with its data input low. Connect its inputs before use.
  Speaker(std::shared_ptr<DeviceClock> clock, std::shared_ptr<const Pit8254> timer);
  // Stops playback and finishes a recording as StopRecording does.
  ~Speaker() override;

  // Subscribes the speaker to its two input lines: timerOut, the timer channel's OUT signal (for
  // its notices: the speaker renders up to each change before it is made), and dataEnable,
  // port 0x61 bit 1 (the speaker takes its level at each change, having rendered up to it with
  // the old one). The speaker keeps both signals alive. Call once, while the machine is built.
  void Connect(std::shared_ptr<Signal> timerOut, std::shared_ptr<Signal> dataEnable);

  // The data input's level as the speaker last took it.
  bool DataEnabled() const;

  // SignalObserver, for the inputs Connect names.
  void BeforeChange(const Signal& signal, DeviceTime at) override;
  void Changed(const Signal& signal, DeviceTime at) override;

  // Starts writing the speaker's sound, from now on, to a new WAV file at path (replacing a
  // file that is there) at sampleRate samples per second. Returns false, with the reason in
  // error, when a recording is already running, the rate is outside kMinSampleRate to
  // kMaxSampleRate or differs from the rate of a running playback, or the file cannot be
  // created; a running recording or playback then goes on untouched.
  bool StartRecording(const std::string& path, std::string& error,
                      int sampleRate = kDefaultSampleRate);
  bool Recording() const;

  // Renders up to now and hands the samples to the file (whose header is brought up to date,
  // so the file reads back whole while the recording goes on) and to the sound device.
  void Flush();

  // Renders up to now, writes the last part-sample, and closes the file. Nothing happens when
  // no recording runs. Returns false, with the reason in error, when writing the file failed at
  // any time during the recording (the file then holds what could be written).
  bool StopRecording(std::string& error);
  void StopRecording();

  // Starts playing the speaker's sound on the ALSA PCM device (normally "default"), at the
  // running recording's rate or kDefaultSampleRate. Returns whether a device was found and
  // opened; when not, error says why ("no sound device: ...") and nothing else changes.
  // Starting while playback runs does nothing and returns true.
  bool StartPlayback(std::string& error, const std::string& device = kDefaultDevice);
  bool Playing() const;
  void StopPlayback();

  // Samples rendered since the stream began (with the recording, or with the playback when no
  // recording runs; a recording that joins a playback begins the stream anew), up to the last
  // input change at least, and samples the sound device took since playback began.
  std::int64_t SamplesRendered() const;
  std::int64_t SamplesPlayed() const;
  // The rate of the running recording or playback, or 0.
  int SampleRate() const;

 private:
  class WavFile;
  class PcmOutput;
  struct PlaybackLink;

  // How the speaker's signal ran up to a change: OUT as the timer ran it, and the data line.
  struct Note {
    DeviceTime end;
    Pit8254::Waveform out;
    bool dataEnabled;
  };
  static constexpr std::size_t kMaxNotes = 128;

  DeviceTime SampleStart(std::int64_t n) const;
  void BeginStream(int sampleRate);
  void NoteChange(bool dataChanges, bool dataEnabled);
  void RenderNotes();  // the notes queued, with mutex_ held
  void RenderToNow();  // the notes and then the timer as it runs now, with mutex_ held
  void RenderSpan(DeviceTime until, const Pit8254::Waveform& out, bool dataEnabled);
  void SetStreaming(bool streaming);  // with mutex_ held
  void RunRenderer();
  void StopRenderer();
  void Deliver();
  void WritePartSample();
  void SchedulePlayback();
  void OnPlaybackTimer(std::uint64_t generation);
  void StopPlaybackLocked();
  bool FinishRecording(std::string& error);

  std::shared_ptr<DeviceClock> clock_;
  std::shared_ptr<const Pit8254> timer_;
  std::shared_ptr<Signal> timerOut_;    // set once by Connect
  std::shared_ptr<Signal> dataEnable_;  // set once by Connect

  mutable std::mutex mutex_;  // the stream; taken before inputMutex_

  // The inputs.
  mutable std::mutex inputMutex_;
  std::condition_variable notesQueued_;
  bool dataEnabled_ = false;               // guarded by inputMutex_
  bool streaming_ = false;                 // written holding both mutexes, read holding either
  std::array<Note, kMaxNotes> notes_;      // guarded by inputMutex_
  std::size_t noteCount_ = 0;              // guarded by inputMutex_
  bool stopping_ = false;                  // guarded by inputMutex_
  std::array<Note, kMaxNotes> rendering_;  // guarded by mutex_: notes taken for rendering
  std::thread renderer_;                   // started with the first stream

  // The sample stream (while recording or playing).
  int rate_ = 0;
  DeviceTime origin_{0};
  std::int64_t nextSample_ = 0;  // the sample being accumulated
  DeviceTime renderedUntil_{0};
  double accumulated_ = 0;  // the signal integrated over [SampleStart(nextSample_), renderedUntil_)
  std::vector<float> ready_;  // rendered, not yet handed on

  std::unique_ptr<WavFile> wav_;
  std::string wavError_;
  std::unique_ptr<PcmOutput> pcm_;
  std::int64_t played_ = 0;
  DeviceClock::TimerId playbackTimer_ = 0;
  std::uint64_t playbackGeneration_ = 0;
  std::shared_ptr<PlaybackLink> link_;  // how the clock's timers reach the speaker
};

}  // namespace sim
