// Maps the system clock to output frames from the earliest audio callbacks. A callback never
// comes before the device has room for its block, only late (its thread woke late, the device
// reports in bursts), so the lower edge of the callbacks' times is the device's own clock: a
// line whose rate is fitted robustly (the median slope of per-second lows) and whose phase is
// the lowest point within the last 30 s. Late stretches leave the map alone; a small step of
// the device's clock (a server that re-anchored its cycle) is absorbed, so the notes stay even
// in the output, until the steps add up to half a millisecond; a move of over a millisecond
// (an underrun) is followed within 16 blocks.
#ifndef DRAVIK_SOUNDLIB_FRAMEENVELOPE_H
#define DRAVIK_SOUNDLIB_FRAMEENVELOPE_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace sos {

class FrameEnvelope {
 public:
  explicit FrameEnvelope(uint32_t rate);

  void Reset();
  // The callback of the block that starts at `frame` came at `now` (ns).
  void Add(int64_t now, int64_t frame);
  // Whether the map holds: half a second of callbacks after the device's first burst.
  bool Ready() const { return ready_; }
  // The frame (with its fraction) at `time`; only when Ready.
  double FrameAt(int64_t time) const;
  // Moves of the map: underruns followed, and small steps once they added up.
  uint32_t moves() const { return moves_; }

 private:
  // A point of the lower edge: frames since the reference, ns after the nominal line through
  // the reference, and when it came.
  struct Point {
    double x = 0;
    double y = 0;
    int64_t at = 0;
  };
  // The second-lowest point of a stretch of callbacks: one callback alone cannot pull the edge.
  struct Lowest {
    Point low, second;
    int64_t since = 0;
    int count = 0;
    void Add(const Point& p);
  };
  template <class T, std::size_t N>
  struct Ring {
    std::array<T, N> items{};
    std::size_t head = 0;
    std::size_t count = 0;
    T& operator[](std::size_t i) { return items[(head + i) % N]; }
    const T& operator[](std::size_t i) const { return items[(head + i) % N]; }
    void Push(const T& item);
    void PopFront();
  };

  void CloseSecond(int64_t now);
  void CloseGroup(int64_t now);
  void FitSlope();
  double Median(std::size_t n);

  double nominalNs_;
  double rate_;
  bool started_ = false;
  bool ready_ = false;
  int64_t startNs_ = 0;
  int64_t refNs_ = 0;  // the reference: a callback's time and frame
  int64_t refFrame_ = 0;
  bool referenced_ = false;
  double slope_ = 0;     // ns per frame off the nominal frame length
  double phase_ = 0;     // the edge's height at the reference
  double absorbed_ = 0;  // the device's steps, taken out of every point since
  double followed_ = 0;  // the part of them the map follows
  uint32_t moves_ = 0;
  Lowest group_, second_;
  std::array<double, 16> errors_{};
  uint32_t errorCount_ = 0;
  static constexpr std::size_t kSeconds = 60;
  Ring<Point, 1024> points_;      // group lows of the last 30 s
  std::array<Point, 4> early_{};  // group lows far under the edge, held back
  std::size_t earlyCount_ = 0;
  Ring<Point, kSeconds> seconds_;
  Ring<double, kSeconds> steps_;  // each second's rise over the one before, ns per frame
  std::array<double, kSeconds*(kSeconds - 1) / 2> scratch_{};
};

}  // namespace sos

#endif
