#include "soundlib/Mixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sos {

namespace {

constexpr uint64_t kOne = uint64_t{1} << 32;
// Rates above 256 times the output rate play at 256 times: it keeps every position sum
// inside 64 bits.
constexpr uint64_t kMaxStep = kOne * 256;
constexpr float kFraction = 1.0f / 4294967296.0f;

// A sample value as a float on the 16-bit scale's units; 8-bit samples are scaled by their
// voice's gain instead (x 256) to save a multiply per value.
template <bool kEight>
inline float Value(const uint8_t* data, int64_t index) {
  if constexpr (kEight) {
    return static_cast<float>(static_cast<int>(data[index]) - 128);
  } else {
    int16_t v;
    std::memcpy(&v, data + 2 * index, 2);
    return static_cast<float>(v);
  }
}

// The same, zero outside the sample.
template <bool kEight>
inline float ValueOrZero(const uint8_t* data, uint32_t frames, int64_t index) {
  return index < 0 || index >= static_cast<int64_t>(frames) ? 0.0f : Value<kEight>(data, index);
}

// Catmull-Rom (4-point cubic Hermite) through xm1, x0, x1, x2 at t in [0, 1).
inline float Hermite(float xm1, float x0, float x1, float x2, float t) {
  const float c1 = 0.5f * (x1 - xm1);
  const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
  const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
  return ((c3 * t + c2) * t + c1) * t + x0;
}

inline float Fraction(uint64_t position) {
  return static_cast<float>(static_cast<int64_t>(position & 0xFFFFFFFFu)) * kFraction;
}

// The interpolated value at `pos`, neighbours outside the data taken as zero.
template <bool kEight, bool kCubic>
inline float InterpolateChecked(const uint8_t* data, uint32_t length, uint64_t pos) {
  const int64_t k = static_cast<int64_t>(pos >> 32);
  const float t = Fraction(pos);
  if constexpr (kCubic) {
    return Hermite(ValueOrZero<kEight>(data, length, k - 1), ValueOrZero<kEight>(data, length, k),
                   ValueOrZero<kEight>(data, length, k + 1),
                   ValueOrZero<kEight>(data, length, k + 2), t);
  } else {
    const float x0 = ValueOrZero<kEight>(data, length, k);
    return x0 + (ValueOrZero<kEight>(data, length, k + 1) - x0) * t;
  }
}

// What the tight loops read of a voice.
struct VoiceRun {
  const uint8_t* data;
  uint64_t step;
  float gainLeft;
  float gainRight;
};

// The tight loops, both of one shape: `n` frames from `pos`, every one with its four
// neighbours inside the data and none fading, added into `acc` at the voice's gains; each
// answers the position after them.

// One frame at a time, cubic or linear.
template <int kChannels, bool kEight, bool kCubic>
uint64_t MixInsideScalar(const VoiceRun& v, uint64_t pos, float* acc, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t k = static_cast<int64_t>(pos >> 32);
    float y;
    if constexpr (kCubic) {
      y = Hermite(Value<kEight>(v.data, k - 1), Value<kEight>(v.data, k),
                  Value<kEight>(v.data, k + 1), Value<kEight>(v.data, k + 2), Fraction(pos));
    } else {
      const float x0 = Value<kEight>(v.data, k);
      y = x0 + (Value<kEight>(v.data, k + 1) - x0) * Fraction(pos);
    }
    acc[0] += y * v.gainLeft;
    if constexpr (kChannels == 2) acc[1] += y * v.gainRight;
    acc += kChannels;
    pos += v.step;
  }
  return pos;
}

#if defined(__SSE2__)
// Cubic, two frames at a time. Per frame: the four neighbours times the four Hermite weights, a
// polynomial in t evaluated for all four at once. Two frames share the horizontal sums and make
// one stereo pair of pairs.
template <int kChannels, bool kEight>
uint64_t MixInsideCubicSse2(const VoiceRun& v, uint64_t pos, float* acc, uint32_t n) {
  const __m128 a = _mm_setr_ps(-0.5f, 1.5f, -1.5f, 0.5f);
  const __m128 b = _mm_setr_ps(1.0f, -2.5f, 2.0f, -0.5f);
  const __m128 c = _mm_setr_ps(-0.5f, 0.0f, 0.5f, 0.0f);
  const __m128 d = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
  const auto products = [&](uint64_t at) {
    const uint8_t* p = v.data + (at >> 32) * (kEight ? 1 : 2);
    __m128 x;
    if constexpr (kEight) {
      uint32_t raw;
      std::memcpy(&raw, p - 1, 4);
      const __m128i zero = _mm_setzero_si128();
      const __m128i b8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(raw)), zero);
      x = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(b8, zero)), _mm_set1_ps(128.0f));
    } else {
      int64_t raw;
      std::memcpy(&raw, p - 2, 8);
      const __m128i w = _mm_cvtsi64_si128(raw);
      x = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
    }
    const __m128 t = _mm_set1_ps(Fraction(at));
    const __m128 w =
        _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a, t), b), t), c), t), d);
    return _mm_mul_ps(w, x);
  };
  const __m128 gains = _mm_setr_ps(v.gainLeft, v.gainRight, v.gainLeft, v.gainRight);
  uint32_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128 pa = products(pos);
    const __m128 pb = products(pos + v.step);
    pos += 2 * v.step;
    // [a0+a2, a1+a3, b0+b2, b1+b3], then [ya, ya, yb, yb].
    const __m128 half = _mm_add_ps(_mm_shuffle_ps(pa, pb, _MM_SHUFFLE(1, 0, 1, 0)),
                                   _mm_shuffle_ps(pa, pb, _MM_SHUFFLE(3, 2, 3, 2)));
    const __m128 y = _mm_add_ps(half, _mm_shuffle_ps(half, half, _MM_SHUFFLE(2, 3, 0, 1)));
    if constexpr (kChannels == 2) {
      _mm_storeu_ps(acc, _mm_add_ps(_mm_loadu_ps(acc), _mm_mul_ps(y, gains)));
    } else {
      const __m128 two = _mm_mul_ps(_mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 0, 2, 0)), gains);
      // Two floats in and out; acc is only float aligned.
      const __m128 o = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<__m128i_u*>(acc)));
      _mm_storel_epi64(reinterpret_cast<__m128i_u*>(acc), _mm_castps_si128(_mm_add_ps(o, two)));
    }
    acc += 2 * kChannels;
  }
  if (i < n) {
    const __m128 p = products(pos);
    const __m128 half = _mm_add_ps(p, _mm_movehl_ps(p, p));
    const float y = _mm_cvtss_f32(_mm_add_ss(half, _mm_shuffle_ps(half, half, 1)));
    acc[0] += y * v.gainLeft;
    if constexpr (kChannels == 2) acc[1] += y * v.gainRight;
    pos += v.step;
  }
  return pos;
}
#endif

// The cubic frames take the vector loop where there is one.
template <int kChannels, bool kEight, bool kCubic>
uint64_t MixInside(const VoiceRun& v, uint64_t pos, float* acc, uint32_t n) {
#if defined(__SSE2__)
  if constexpr (kCubic) return MixInsideCubicSse2<kChannels, kEight>(v, pos, acc, n);
#endif
  return MixInsideScalar<kChannels, kEight, kCubic>(v, pos, acc, n);
}

}  // namespace

int64_t SteadyClock::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Mixer::Mixer(const MixerConfig& config, Clock* clock)
    : config_(config),
      clock_(clock != nullptr ? clock : &steadyClock_),
      frameClock_(config.outputRate),
      dueClock_(config.outputRate) {
  if (config_.channels != 1) config_.channels = 2;
  if (config_.outputRate == 0) config_.outputRate = kSongRate;
  fadeFrames_ = std::max<uint32_t>(1, config_.outputRate / 1000);
  latencyFrames_ = static_cast<uint32_t>(
      config_.blockFrames + uint64_t{config_.outputRate} * config_.lateMicroseconds / 1000000);
  keyFrames_ =
      config_.keyFrames == MixerConfig::kOneBlock ? config_.blockFrames : config_.keyFrames;
  for (auto& r : released_) r.store(0, std::memory_order_relaxed);
}

void Mixer::Stamp(Command& c) {
  c.due = stamp_ != kNoStamp;
  c.stamp = c.due ? stamp_ : config_.blockFrames != 0 ? clock_->NowNs() : kNoStamp;
}

bool Mixer::Busy(int voice) const {
  return released_[voice].load(std::memory_order_acquire) != generation_[voice];
}

SosError Mixer::Start(const SampleDesc& sample, int* voice) {
  if (sample.data == nullptr || sample.rate == 0 || sample.bytes == 0 ||
      (!config_.eightBit && sample.bytes % 2 != 0)) {
    return SOS_ERR_BAD_RECORD;
  }
  int slot = 0;
  while (slot < kVoices && Busy(slot)) ++slot;
  if (slot == kVoices) return SOS_ERR_NO_VOICE;

  Command c;
  c.type = Command::kStart;
  c.voice = static_cast<uint8_t>(slot);
  c.generation = generation_[slot] + 1;
  Stamp(c);
  c.data = static_cast<const uint8_t*>(sample.data);
  c.frames = config_.eightBit ? sample.bytes : sample.bytes / 2;
  c.step = std::min(kMaxStep, (uint64_t{sample.rate} << 32) / config_.outputRate);
  float left = static_cast<float>(sample.volume & 0xFFFF) / 32767.0f;
  float right = static_cast<float>(sample.volume >> 16) / 32767.0f;
  if (config_.channels == 1) left = right = 0.5f * (left + right);
  if (config_.eightBit) left *= 256.0f, right *= 256.0f;
  c.gainLeft = left;
  c.gainRight = right;
  if (!queue_.Push(c)) return SOS_ERR_QUEUE_FULL;
  generation_[slot] = c.generation;
  playing_[slot] = true;
  if (voice != nullptr) *voice = slot;
  return SOS_OK;
}

SosError Mixer::Stop(int voice) {
  if (voice < 0 || voice >= kVoices) return SOS_ERR_BAD_HANDLE;
  if (!playing_[voice] || !Busy(voice)) {
    playing_[voice] = false;
    return SOS_OK;
  }
  Command c;
  c.type = Command::kStop;
  c.voice = static_cast<uint8_t>(voice);
  c.generation = generation_[voice];
  Stamp(c);
  if (!queue_.Push(c)) return SOS_ERR_QUEUE_FULL;
  playing_[voice] = false;
  return SOS_OK;
}

SosError Mixer::StopAll() {
  bool any = false;
  for (int v = 0; v < kVoices; ++v) any = any || (playing_[v] && Busy(v));
  if (any) {
    Command c;
    c.type = Command::kStopAll;
    Stamp(c);
    if (!queue_.Push(c)) return SOS_ERR_QUEUE_FULL;
  }
  playing_.fill(false);
  return SOS_OK;
}

uint32_t Mixer::Playing() const {
  uint32_t n = 0;
  for (int v = 0; v < kVoices; ++v) n += playing_[v] && Busy(v);
  return n;
}

void Mixer::Render(int16_t* out, uint32_t frames) {
  if (frames == 0) return;
  const bool device = config_.blockFrames != 0;
  if (device) frameClock_.Update(clock_->NowNs(), rendered_, frames);
  RenderPlaced({out}, frames, device);
}

void Mixer::RenderAt(int16_t* out, uint32_t frames, int64_t time) {
  if (frames == 0) return;
  frameClock_.Pin(time, rendered_, frames);
  RenderPlaced({out}, frames, true);
}

void Mixer::RenderFloatAt(float* left, float* right, uint32_t frames, int64_t time,
                          double frameNs) {
  if (frames == 0) return;
  frameClock_.Pin(time, rendered_, frames, frameNs);
  RenderPlaced({nullptr, left, right}, frames, true);
}

void Mixer::RenderFloatAt(float* left, float* right, uint32_t frames, int64_t time, double frameNs,
                          int64_t dueTime, double dueFrameNs) {
  if (frames == 0) return;
  frameClock_.Pin(time, rendered_, frames, frameNs);
  dueClock_.Pin(dueTime, rendered_, frames, dueFrameNs);
  dueOwnMap_ = true;
  RenderPlaced({nullptr, left, right}, frames, true);
  dueOwnMap_ = false;
}

Mixer::Output Mixer::Output::After(uint32_t frames, int channels) const {
  if (pcm != nullptr) return {pcm + static_cast<size_t>(frames) * channels};
  return {nullptr, left + frames, right + frames};
}

void Mixer::RenderPlaced(const Output& out, uint32_t frames, bool mapped) {
  // New commands join the pending ones with their frames; a frame already rendered becomes
  // the block's first, and no command goes before one called earlier.
  Command c;
  while (pendingCount_ < kQueue && queue_.Pop(c)) {
    int64_t frame = rendered_;
    if (mapped && c.stamp != kNoStamp) {
      // A command due at a time may come late; one due now (a key) never does, and sounds
      // its constant distance after the call, or as soon as the block allows.
      const FrameClock& clock = c.due && dueOwnMap_ ? dueClock_ : frameClock_;
      frame = std::llround(clock.FrameAt(c.stamp)) + (c.due ? latencyFrames_ : keyFrames_);
    }
    if (c.due && frame < rendered_) {
      ++stats_.late;
      stats_.mostLate = std::max(stats_.mostLate, rendered_ - frame);
    }
    ++stats_.placed;
    frame = std::max({frame, lastFrame_, rendered_});
    const size_t slot = (pendingHead_ + pendingCount_++) % kQueue;
    pending_[slot] = c;
    pendingFrame_[slot] = lastFrame_ = frame;
  }

  const int channels = config_.channels;
  const int64_t end = rendered_ + frames;
  int64_t done = rendered_;
  while (done < end) {
    while (pendingCount_ > 0 && pendingFrame_[pendingHead_] <= done) {
      Apply(pending_[pendingHead_]);
      pendingHead_ = (pendingHead_ + 1) % kQueue;
      --pendingCount_;
    }
    const int64_t until = pendingCount_ > 0 ? std::min(end, pendingFrame_[pendingHead_]) : end;
    MixSegment(out.After(static_cast<uint32_t>(done - rendered_), channels),
               static_cast<uint32_t>(until - done));
    done = until;
  }
  rendered_ = end;
}

void Mixer::Apply(const Command& c) {
  switch (c.type) {
    case Command::kStart: {
      Voice& v = voices_[c.voice];
      v.data = c.data;
      v.frames = c.frames;
      v.position = 0;
      v.step = c.step;
      v.gainLeft = c.gainLeft;
      v.gainRight = c.gainRight;
      v.generation = c.generation;
      v.fadeLeft = 0;
      v.fading = false;
      v.active = true;
      break;
    }
    case Command::kStop: {
      Voice& v = voices_[c.voice];
      if (v.active && v.generation == c.generation && !v.fading) {
        v.fading = true;
        v.fadeLeft = fadeFrames_;
      }
      break;
    }
    case Command::kStopAll:
      for (Voice& v : voices_) {
        if (v.active && !v.fading) {
          v.fading = true;
          v.fadeLeft = fadeFrames_;
        }
      }
      break;
  }
}

void Mixer::Release(Voice& voice) {
  voice.active = false;
  released_[&voice - voices_.data()].store(voice.generation, std::memory_order_release);
}

void Mixer::MixSegment(Output out, uint32_t frames) {
  const int channels = config_.channels;
  constexpr float kFloatScale = 1.0f / 32768.0f;
  while (frames > 0) {
    const uint32_t n = std::min(frames, kChunkFrames);
    float* acc = acc_.data();
    std::fill_n(acc, static_cast<size_t>(n) * channels, 0.0f);
    for (Voice& v : voices_) {
      if (v.active) RenderVoice(v, acc, n);
    }
    if (out.pcm != nullptr) {
      for (size_t i = 0, end = static_cast<size_t>(n) * channels; i < end; ++i) {
        const float s = std::clamp(acc[i], -32768.0f, 32767.0f);
#if defined(__SSE2__)
        out.pcm[i] = static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(s)));  // rounds to nearest
#else
        out.pcm[i] = static_cast<int16_t>(std::lrint(s));
#endif
      }
    } else if (channels == 2) {
      for (uint32_t i = 0; i < n; ++i) {
        out.left[i] = acc[2 * i] * kFloatScale;
        out.right[i] = acc[2 * i + 1] * kFloatScale;
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) out.left[i] = out.right[i] = acc[i] * kFloatScale;
    }
    out = out.After(n, channels);
    frames -= n;
  }
}

void Mixer::RenderVoice(Voice& voice, float* acc, uint32_t frames) {
  const bool cubic = config_.interpolation == Interpolation::kCubic;
  const bool stereo = config_.channels == 2;
  const bool eight = config_.eightBit;
  if (stereo) {
    if (eight) {
      cubic ? RenderVoiceAs<2, true, true>(voice, acc, frames)
            : RenderVoiceAs<2, true, false>(voice, acc, frames);
    } else {
      cubic ? RenderVoiceAs<2, false, true>(voice, acc, frames)
            : RenderVoiceAs<2, false, false>(voice, acc, frames);
    }
  } else {
    if (eight) {
      cubic ? RenderVoiceAs<1, true, true>(voice, acc, frames)
            : RenderVoiceAs<1, true, false>(voice, acc, frames);
    } else {
      cubic ? RenderVoiceAs<1, false, true>(voice, acc, frames)
            : RenderVoiceAs<1, false, false>(voice, acc, frames);
    }
  }
}

// Renders until `frames` frames are done or the voice ends. Frames whose four neighbours lie
// inside the data and that are not fading go through the tight loops of MixInside; the rest
// (the first frame, the last two, the fade) one at a time, checked.
template <int kChannels, bool kEight, bool kCubic>
void Mixer::RenderVoiceAs(Voice& v, float* acc, uint32_t frames) {
  const uint8_t* data = v.data;
  const uint32_t length = v.frames;
  const uint64_t step = v.step;
  uint64_t pos = v.position;
  const uint64_t fastEnd = length >= 3 ? uint64_t{length - 2} << 32 : 0;
  const VoiceRun run{data, step, v.gainLeft, v.gainRight};

  while (frames > 0) {
    if ((pos >> 32) >= length) {
      v.position = pos;
      Release(v);
      return;
    }
    if (!v.fading && pos >= kOne && pos < fastEnd) {
      const uint64_t fit = (fastEnd - pos + step - 1) / step;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(fit, frames));
      pos = MixInside<kChannels, kEight, kCubic>(run, pos, acc, n);
      acc += static_cast<size_t>(n) * kChannels;
      frames -= n;
      continue;
    }

    float y = InterpolateChecked<kEight, kCubic>(data, length, pos);
    if (v.fading) {
      if (v.fadeLeft == 0) {
        v.position = pos;
        Release(v);
        return;
      }
      // Linear fade: the first faded frame is just below full level, the last just above 0.
      y *= static_cast<float>(v.fadeLeft) / static_cast<float>(fadeFrames_ + 1);
      --v.fadeLeft;
    }
    acc[0] += y * v.gainLeft;
    if constexpr (kChannels == 2) acc[1] += y * v.gainRight;
    acc += kChannels;
    pos += step;
    --frames;
  }
  v.position = pos;
  if (v.fading && v.fadeLeft == 0) Release(v);
}

}  // namespace sos
