// The mixer core: up to 32 voices, each a sample played from memory at its own rate and
// volume, resampled to the output rate with 4-point cubic Hermite (or linear) interpolation,
// summed in float and clipped only when written as 16-bit output.
//
// Threads: Start, Stop, StopAll and Playing belong to one control thread; Render belongs to
// one audio thread. Commands pass through a preallocated lock-free ring; Render takes no lock
// and allocates nothing. The control thread keeps its own voice table so that Playing is
// exact: the audio thread reports a voice it has let go (ran to its end, or faded out after a
// stop) by storing that voice's start generation in an atomic, and only then may the slot be
// started again.
//
// Timing: every command carries a stamp, its due time on the system's monotonic clock (given
// by SetStamp), or else the clock at the call. A frame clock maps time to output frames, and
// a command sounds on the frame of its due time plus one constant latency: one handed over
// late, by less than the latency less one block, still lands on its frame. A command stamped
// at its call (a key) is never late and sounds keyFrames after it (one block unless the device
// says otherwise), or at the next block's first frame when that is later. With a block
// size set (a device), Render feeds the frame clock with the time of every callback, filtered so
// that the callback's jitter does not move the frames. RenderAt renders a block whose time
// the caller knows (offline, on the caller's own time line, or a device that tells the time of
// each cycle, in float for it: RenderFloatAt). Render without a block size
// (offline, untimed) applies commands at the first frame of the next block.
#ifndef DRAVIK_SOUNDLIB_MIXER_H
#define DRAVIK_SOUNDLIB_MIXER_H

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/SpscRing.h"
#include "soundlib/FrameClock.h"
#include "soundlib/Rates.h"
#include "soundlib/sos.h"

namespace sos {

// Monotonic time in nanoseconds; tests put in their own to place a stamp at a known time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowNs() = 0;
};

class SteadyClock final : public Clock {
 public:
  int64_t NowNs() override;
};

enum class Interpolation { kLinear, kCubic };

struct MixerConfig {
  uint32_t outputRate = kSongRate;
  int channels = 2;       // 1: mono output, 2: interleaved stereo
  bool eightBit = false;  // samples are 8-bit unsigned; otherwise 16-bit signed little-endian
  Interpolation interpolation = Interpolation::kCubic;
  // Frames of one audio callback; 0 for offline rendering.
  uint32_t blockFrames = 0;
  // What a command due at a time may come late and still land on its frame; it sounds one
  // block and this much after its due time (see latencyFrames).
  uint32_t lateMicroseconds = 0;
  // Frames from a key's stamp (a command stamped at its call) to its frame on a device; one
  // block when left at kOneBlock.
  static constexpr uint32_t kOneBlock = UINT32_MAX;
  uint32_t keyFrames = kOneBlock;
};

// One sample to play: mono PCM in the mixer's sample format.
struct SampleDesc {
  const void* data = nullptr;
  uint32_t bytes = 0;
  uint32_t rate = 0;    // frames per second
  uint32_t volume = 0;  // left level in the low 16 bits, right in the high; 0x7FFF = unity
};

class Mixer {
 public:
  static constexpr int kVoices = SOS_MAX_VOICES;
  static constexpr uint32_t kChunkFrames = 256;  // frames mixed at once in the float buffer

  // `clock` must outlive the mixer; null uses the steady clock.
  explicit Mixer(const MixerConfig& config, Clock* clock = nullptr);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  static constexpr int64_t kNoStamp = INT64_MIN;

  // Control thread. The due time (ns) of the commands that follow, which sound the latency
  // after it; kNoStamp stamps each with the clock at its call, to sound one block later (a
  // device), or with the next block's first frame (offline).
  void SetStamp(int64_t stamp) { stamp_ = stamp; }
  // Start gives the voice at once; SOS_ERR_NO_VOICE when all 32 are taken.
  SosError Start(const SampleDesc& sample, int* voice);
  // Stopping a voice that has already ended is not an error.
  SosError Stop(int voice);
  SosError StopAll();
  uint32_t Playing() const;

  // Audio thread: renders `frames` frames of 16-bit output (interleaved when stereo).
  void Render(int16_t* out, uint32_t frames);
  // The same for a block whose first frame is at `time` on the stamps' time line.
  void RenderAt(int16_t* out, uint32_t frames, int64_t time);
  // The same in float, one buffer per output channel (full scale 1.0, not clipped): `left`
  // and `right` for stereo; mono output goes into both. `frameNs` is the length of one frame
  // as the device measures it (0: the nominal rate's).
  void RenderFloatAt(float* left, float* right, uint32_t frames, int64_t time, double frameNs = 0);
  // The same, with due commands placed on a time line of their own: on it the block starts at
  // `dueTime`, its frames `dueFrameNs` long. Commands stamped at their call (keys) keep the
  // block's `time` and `frameNs`.
  void RenderFloatAt(float* left, float* right, uint32_t frames, int64_t time, double frameNs,
                     int64_t dueTime, double dueFrameNs);

  const MixerConfig& config() const { return config_; }
  // Frames from a due command's stamp to the frame it sounds on: the block and the lateness
  // allowed.
  uint32_t latencyFrames() const { return latencyFrames_; }
  // Frames from a key's stamp to the frame it sounds on, at least (MixerConfig::keyFrames).
  uint32_t keyFrames() const { return keyFrames_; }

  // What the placement did, for a look at live timing (audio thread; read it once the audio
  // has stopped).
  struct Stats {
    uint64_t placed = 0;
    uint64_t late = 0;     // due commands whose frame had been rendered already: sounded at once
    int64_t mostLate = 0;  // frames
  };
  const Stats& stats() const { return stats_; }
  const FrameClock& frameClock() const { return frameClock_; }
  uint32_t fadeFrames() const { return fadeFrames_; }

 private:
  struct Command {
    enum Type : uint8_t { kStart, kStop, kStopAll } type = kStart;
    uint8_t voice = 0;
    uint32_t generation = 0;
    int64_t stamp = 0;
    bool due = false;  // stamped with a due time, not with the moment of the call
    const uint8_t* data = nullptr;
    uint32_t frames = 0;
    uint64_t step = 0;
    float gainLeft = 0;
    float gainRight = 0;
  };

  // Audio-thread state of one voice. Positions are 32.32 fixed point in sample frames.
  struct Voice {
    const uint8_t* data = nullptr;
    uint32_t frames = 0;
    uint64_t position = 0;
    uint64_t step = 0;
    float gainLeft = 0;
    float gainRight = 0;
    uint32_t generation = 0;
    uint32_t fadeLeft = 0;
    bool active = false;
    bool fading = false;
  };

  // Where a block goes: interleaved 16-bit frames, or one float buffer per channel.
  struct Output {
    int16_t* pcm = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    // The same output `frames` frames further on.
    Output After(uint32_t frames, int channels) const;
  };

  static constexpr size_t kQueue = 256;

  bool Busy(int voice) const;
  // Stamps a command with the due time set, or with the moment of the call.
  void Stamp(Command& command);
  // Takes the queued commands with the frame each sounds on, then renders the block.
  void RenderPlaced(const Output& out, uint32_t frames, bool mapped);
  void Apply(const Command& command);
  void Release(Voice& voice);
  void MixSegment(Output out, uint32_t frames);
  void RenderVoice(Voice& voice, float* acc, uint32_t frames);
  template <int kChannels, bool kEight, bool kCubic>
  void RenderVoiceAs(Voice& voice, float* acc, uint32_t frames);

  MixerConfig config_;
  SteadyClock steadyClock_;
  Clock* clock_;
  uint32_t fadeFrames_;
  uint32_t latencyFrames_;
  uint32_t keyFrames_;

  // Control thread.
  int64_t stamp_ = kNoStamp;
  std::array<uint32_t, kVoices> generation_{};
  std::array<bool, kVoices> playing_{};

  // Shared: written by the audio thread, read by the control thread.
  std::array<std::atomic<uint32_t>, kVoices> released_{};

  platform::SpscRing<Command, kQueue> queue_;

  // Audio thread.
  std::array<Voice, kVoices> voices_{};
  FrameClock frameClock_;
  FrameClock dueClock_;     // due commands' own map, for the block that has one
  bool dueOwnMap_ = false;  // whether the block being rendered has it
  int64_t rendered_ = 0;    // frames rendered so far: the next block starts here
  // Commands taken from the queue that sound in a later block, in call order with their
  // frames, which never decrease.
  std::array<Command, kQueue> pending_{};
  std::array<int64_t, kQueue> pendingFrame_{};
  size_t pendingHead_ = 0;
  size_t pendingCount_ = 0;
  int64_t lastFrame_ = 0;
  Stats stats_;
  alignas(16) std::array<float, kChunkFrames * 2> acc_{};
};

}  // namespace sos

#endif
