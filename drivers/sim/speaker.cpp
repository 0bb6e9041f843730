// SPDX-License-Identifier: MIT
#include "drivers/sim/speaker.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace sim {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::size_t kDeliverChunk = 4096;  // samples handed on at once while rendering
constexpr unsigned kPlaybackLatencyUs = 100'000;
constexpr double kPcmFullScale = 32767.0;

// ALSA prints its configuration errors (no card, no such device) to stderr; the speaker reports
// them through StartPlayback instead.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::once_flag quietAlsaOnce;

}  // namespace

// --- The WAV file ----------------------------------------------------------------------------

class Speaker::WavFile {
  // Why a call on file failed: the system's reason where a system call failed (libsndfile's
  // own text for it reads "System error : ..."), else libsndfile's.
  static std::string Reason(SNDFILE* file) {
    const int error = errno;
    return error != 0 ? std::strerror(error) : sf_strerror(file);
  }

 public:
  static std::unique_ptr<WavFile> Create(const std::string& path, int rate, std::string& error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    errno = 0;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
      error = "cannot create " + path + ": " + Reason(nullptr);
      return nullptr;
    }
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The header's lengths follow every write, so the file reads back whole with what was written
    // however the process ends.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return std::unique_ptr<WavFile>(new WavFile(file, path));
  }

  WavFile(const WavFile&) = delete;
  WavFile& operator=(const WavFile&) = delete;
  ~WavFile() {
    if (file_ != nullptr) sf_close(file_);
  }

  bool Write(const float* samples, std::size_t count, std::string& error) {
    auto frames = static_cast<sf_count_t>(count);
    errno = 0;
    if (sf_writef_float(file_, samples, frames) != frames) {
      error = "cannot write " + path_ + ": " + Reason(file_);
      return false;
    }
    return true;
  }

  // Brings the header's lengths up to date so that the file reads back whole as it is.
  void UpdateHeader() {
    sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_write_sync(file_);
  }

  bool Close(std::string& error) {
    int status = sf_close(file_);
    file_ = nullptr;
    if (status != 0 && error.empty())
      error = "cannot finish " + path_ + ": " + sf_error_number(status);
    return error.empty();
  }

 private:
  WavFile(SNDFILE* file, std::string path) : file_(file), path_(std::move(path)) {}

  SNDFILE* file_;
  std::string path_;
};

// --- The sound device ------------------------------------------------------------------------

class Speaker::PcmOutput {
 public:
  static std::unique_ptr<PcmOutput> Open(const std::string& device, int rate, std::string& error) {
    std::call_once(quietAlsaOnce, [] { snd_lib_error_set_handler(&QuietAlsa); });
    snd_pcm_t* pcm = nullptr;
    // Non-blocking: the speaker writes from the device clock's thread and must never wait.
    int status = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (status < 0) {
      error = "no sound device: cannot open \"" + device + "\": " + snd_strerror(status);
      return nullptr;
    }
    status = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                static_cast<unsigned>(rate), 1, kPlaybackLatencyUs);
    if (status < 0) {
      snd_pcm_close(pcm);
      error = "no sound device: cannot set up \"" + device + "\" for " + std::to_string(rate) +
              " Hz: " + snd_strerror(status);
      return nullptr;
    }
    return std::unique_ptr<PcmOutput>(new PcmOutput(pcm));
  }

  PcmOutput(const PcmOutput&) = delete;
  PcmOutput& operator=(const PcmOutput&) = delete;
  ~PcmOutput() {
    snd_pcm_drop(pcm_);  // the speaker falls quiet at once
    snd_pcm_close(pcm_);
  }

  // Hands samples to the device; returns how many it took. What does not fit is dropped (the
  // device's clock runs slow against device time); after an underrun the stream restarts.
  std::int64_t Write(const float* samples, std::size_t count) {
    buffer_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      double v = std::clamp(static_cast<double>(samples[i]), -1.0, 1.0) * kPcmFullScale;
      buffer_[i] = static_cast<std::int16_t>(std::lround(v));
    }
    auto frames = static_cast<snd_pcm_uframes_t>(count);
    snd_pcm_sframes_t written = snd_pcm_writei(pcm_, buffer_.data(), frames);
    if (written == -EAGAIN) return 0;
    if (written < 0) {
      if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) return 0;
      written = snd_pcm_writei(pcm_, buffer_.data(), frames);
      if (written < 0) return 0;
    }
    return written;
  }

 private:
  explicit PcmOutput(snd_pcm_t* pcm) : pcm_(pcm) {}

  snd_pcm_t* pcm_;
  std::vector<std::int16_t> buffer_;
};

// The clock's playback timers reach the speaker through this, so that none of them keeps the
// speaker alive and the destructor can wait for one that is running.
struct Speaker::PlaybackLink {
  std::mutex mutex;
  Speaker* speaker = nullptr;  // null once the speaker is going away
};

// --- The speaker -----------------------------------------------------------------------------

Speaker::Speaker(std::shared_ptr<DeviceClock> clock, std::shared_ptr<const Pit8254> timer)
    : clock_(std::move(clock)), timer_(std::move(timer)), link_(std::make_shared<PlaybackLink>()) {
  link_->speaker = this;
}

Speaker::~Speaker() {
  {
    std::lock_guard unlink(link_->mutex);
    link_->speaker = nullptr;
  }
  StopRenderer();
  std::lock_guard lock(mutex_);
  StopPlaybackLocked();
  std::string ignored;
  FinishRecording(ignored);
}

void Speaker::Connect(std::shared_ptr<Signal> timerOut, std::shared_ptr<Signal> dataEnable) {
  timerOut_ = std::move(timerOut);
  dataEnable_ = std::move(dataEnable);
  timerOut_->Subscribe(weak_from_this());
  dataEnable_->Subscribe(weak_from_this());
  std::lock_guard lock(inputMutex_);
  dataEnabled_ = dataEnable_->LevelAt(clock_->Now());
}

bool Speaker::DataEnabled() const {
  std::lock_guard lock(inputMutex_);
  return dataEnabled_;
}

void Speaker::BeforeChange(const Signal& signal, DeviceTime) {
  if (&signal == timerOut_.get()) NoteChange(false, false);
}

void Speaker::Changed(const Signal& signal, DeviceTime at) {
  if (&signal == dataEnable_.get()) NoteChange(true, signal.LevelAt(at));
}

// On the thread making the change: a note of how the signal ran up to now, for the renderer.
void Speaker::NoteChange(bool dataChanges, bool dataEnabled) {
  std::unique_lock lock(inputMutex_);
  if (streaming_) {
    if (noteCount_ == kMaxNotes) {
      // The renderer has fallen behind by a whole queue: render here, in order.
      lock.unlock();
      {
        std::lock_guard stream(mutex_);
        RenderNotes();
      }
      lock.lock();
    }
    if (streaming_ && noteCount_ < kMaxNotes) {
      notes_[noteCount_++] = {clock_->Now(), timer_->OutWaveform(kTimerChannel), dataEnabled_};
      notesQueued_.notify_one();
    }
  }
  if (dataChanges) dataEnabled_ = dataEnabled;
}

void Speaker::RunRenderer() {
  std::unique_lock lock(inputMutex_);
  for (;;) {
    notesQueued_.wait(lock, [this] { return stopping_ || noteCount_ != 0; });
    if (stopping_) return;
    lock.unlock();
    {
      std::lock_guard stream(mutex_);
      RenderNotes();
    }
    lock.lock();
  }
}

void Speaker::StopRenderer() {
  {
    std::lock_guard lock(inputMutex_);
    stopping_ = true;
  }
  notesQueued_.notify_all();
  if (renderer_.joinable()) renderer_.join();
}

DeviceTime Speaker::SampleStart(std::int64_t n) const {
  // Whole seconds apart, so that n * 1e9 cannot overflow however long the stream runs.
  const std::int64_t rate = rate_;
  return origin_ + DeviceTime{(n / rate) * kNsPerSecond + (n % rate) * kNsPerSecond / rate};
}

void Speaker::BeginStream(int sampleRate) {
  {
    std::lock_guard lock(inputMutex_);
    streaming_ = true;
    noteCount_ = 0;
  }
  rate_ = sampleRate;
  origin_ = clock_->Now();
  nextSample_ = 0;
  renderedUntil_ = origin_;
  accumulated_ = 0;
  ready_.clear();
  if (!renderer_.joinable()) renderer_ = std::thread([this] { RunRenderer(); });
}

void Speaker::RenderNotes() {
  std::size_t count = 0;
  {
    std::lock_guard lock(inputMutex_);
    count = noteCount_;
    std::copy_n(notes_.begin(), count, rendering_.begin());
    noteCount_ = 0;
  }
  if (!streaming_) return;
  for (std::size_t i = 0; i < count; ++i) {
    RenderSpan(rendering_[i].end, rendering_[i].out, rendering_[i].dataEnabled);
  }
  Deliver();
}

void Speaker::RenderToNow() {
  if (!streaming_) return;
  RenderNotes();
  DeviceTime now;
  Pit8254::Waveform out;
  bool dataEnabled = false;
  {
    // Taken together, so that no change falls between the time and the copy of the timer.
    std::lock_guard lock(inputMutex_);
    if (noteCount_ != 0) return;  // a change came meanwhile: its note takes the span up to it
    now = clock_->Now();
    out = timer_->OutWaveform(kTimerChannel);
    dataEnabled = dataEnabled_;
  }
  RenderSpan(now, out, dataEnabled);
}

// Renders [renderedUntil_, until) with OUT running as out and the data line at dataEnabled.
void Speaker::RenderSpan(DeviceTime until, const Pit8254::Waveform& out, bool dataEnabled) {
  while (renderedUntil_ < until) {
    const DeviceTime sampleEnd = SampleStart(nextSample_ + 1);
    const DeviceTime end = std::min(sampleEnd, until);
    if (dataEnabled) {
      double high = out.HighFraction(renderedUntil_, end);
      accumulated_ +=
          kAmplitude * (2 * high - 1) * static_cast<double>((end - renderedUntil_).count());
    }
    renderedUntil_ = end;
    if (end < sampleEnd) break;
    const DeviceTime length = sampleEnd - SampleStart(nextSample_);
    ready_.push_back(static_cast<float>(accumulated_ / static_cast<double>(length.count())));
    accumulated_ = 0;
    ++nextSample_;
    if (ready_.size() >= kDeliverChunk) Deliver();
  }
}

void Speaker::Deliver() {
  if (ready_.empty()) return;
  if (wav_ && wavError_.empty()) wav_->Write(ready_.data(), ready_.size(), wavError_);
  if (pcm_) played_ += pcm_->Write(ready_.data(), ready_.size());
  ready_.clear();
}

// The file ends at the moment the recording stops, inside a sample: that sample is the average
// over the part that was rendered.
void Speaker::WritePartSample() {
  const DeviceTime start = SampleStart(nextSample_);
  if (renderedUntil_ <= start || !wavError_.empty()) return;
  auto value =
      static_cast<float>(accumulated_ / static_cast<double>((renderedUntil_ - start).count()));
  wav_->Write(&value, 1, wavError_);
}

bool Speaker::StartRecording(const std::string& path, std::string& error, int sampleRate) {
  std::lock_guard lock(mutex_);
  if (wav_) {
    error = "a recording is already running";
    return false;
  }
  if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate) {
    error = "sample rate " + std::to_string(sampleRate) + " Hz is outside " +
            std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) + " Hz";
    return false;
  }
  if (pcm_ && sampleRate != rate_) {
    error = "playback runs at " + std::to_string(rate_) + " Hz; cannot record at " +
            std::to_string(sampleRate) + " Hz";
    return false;
  }
  std::unique_ptr<WavFile> file = WavFile::Create(path, sampleRate, error);
  if (!file) return false;
  if (streaming_) {
    // Playback goes on; the stream restarts now so that the file begins exactly now. The part
    // of a sample rendered so far goes to the sound device as a whole sample.
    RenderToNow();
    if (renderedUntil_ > SampleStart(nextSample_)) {
      ready_.push_back(static_cast<float>(
          accumulated_ / static_cast<double>((renderedUntil_ - SampleStart(nextSample_)).count())));
    }
    Deliver();
  }
  BeginStream(sampleRate);
  wav_ = std::move(file);
  wavError_.clear();
  return true;
}

bool Speaker::Recording() const {
  std::lock_guard lock(mutex_);
  return wav_ != nullptr;
}

void Speaker::Flush() {
  std::lock_guard lock(mutex_);
  RenderToNow();
  Deliver();
  if (wav_) wav_->UpdateHeader();
}

bool Speaker::FinishRecording(std::string& error) {
  if (!wav_) return true;
  RenderToNow();
  Deliver();
  WritePartSample();
  error = wavError_;
  bool ok = wav_->Close(error);
  wav_.reset();
  wavError_.clear();
  SetStreaming(pcm_ != nullptr);
  return ok;
}

bool Speaker::StopRecording(std::string& error) {
  std::lock_guard lock(mutex_);
  return FinishRecording(error);
}

void Speaker::StopRecording() {
  std::string ignored;
  StopRecording(ignored);
}

bool Speaker::StartPlayback(std::string& error, const std::string& device) {
  std::lock_guard lock(mutex_);
  if (pcm_) return true;
  const int rate = streaming_ ? rate_ : kDefaultSampleRate;
  std::unique_ptr<PcmOutput> output = PcmOutput::Open(device, rate, error);
  if (!output) return false;
  if (streaming_) {
    RenderToNow();
    Deliver();  // what was rendered before playback began belongs to the file only
  } else {
    BeginStream(rate);
  }
  pcm_ = std::move(output);
  played_ = 0;
  SchedulePlayback();
  return true;
}

void Speaker::SchedulePlayback() {
  const std::uint64_t generation = ++playbackGeneration_;
  std::weak_ptr<PlaybackLink> link = link_;
  playbackTimer_ = clock_->Schedule(clock_->Now() + kPlaybackPeriod, [link, generation] {
    auto held = link.lock();
    if (!held) return;
    std::lock_guard alive(held->mutex);
    if (held->speaker != nullptr) held->speaker->OnPlaybackTimer(generation);
  });
}

void Speaker::OnPlaybackTimer(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (!pcm_ || generation != playbackGeneration_) return;
  RenderToNow();
  Deliver();
  SchedulePlayback();
}

bool Speaker::Playing() const {
  std::lock_guard lock(mutex_);
  return pcm_ != nullptr;
}

void Speaker::StopPlaybackLocked() {
  if (!pcm_) return;
  RenderToNow();
  Deliver();
  ++playbackGeneration_;  // a timer that has already started finds itself outdated
  clock_->Cancel(playbackTimer_);
  pcm_.reset();
  SetStreaming(wav_ != nullptr);
}

void Speaker::StopPlayback() {
  std::lock_guard lock(mutex_);
  StopPlaybackLocked();
}

std::int64_t Speaker::SamplesRendered() const {
  std::lock_guard lock(mutex_);
  const_cast<Speaker*>(this)->RenderNotes();
  return streaming_ ? nextSample_ : 0;
}

void Speaker::SetStreaming(bool streaming) {
  std::lock_guard lock(inputMutex_);
  streaming_ = streaming;
  noteCount_ = 0;
}

std::int64_t Speaker::SamplesPlayed() const {
  std::lock_guard lock(mutex_);
  return played_;
}

int Speaker::SampleRate() const {
  std::lock_guard lock(mutex_);
  return streaming_ ? rate_ : 0;
}

}  // namespace sim
