// Small signal helpers for the sound library's tests and benchmark: test tones and the
// measures taken on rendered output (frequency, THD+N).
#ifndef DRAVIK_TESTS_SOUNDLIB_SIGNAL_H
#define DRAVIK_TESTS_SOUNDLIB_SIGNAL_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace sostest {

// A 16-bit sine of `frequency` Hz at `rate` frames per second.
inline std::vector<int16_t> Sine(double frequency, uint32_t rate, size_t frames,
                                 double amplitude = 16000.0) {
  std::vector<int16_t> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    s[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * frequency * i / rate)));
  }
  return s;
}

// One channel of interleaved 16-bit audio as doubles.
inline std::vector<double> Channel(const std::vector<int16_t>& interleaved, int channels,
                                   int channel, size_t first, size_t count) {
  std::vector<double> x(count);
  for (size_t i = 0; i < count; ++i) x[i] = interleaved[(first + i) * channels + channel];
  return x;
}

// Frequency from the first and last rising zero crossings (interpolated between frames).
inline double Frequency(const std::vector<double>& x, double rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

// THD+N in dB: the power left after a least-squares fit of a sine of the given frequency
// (with offset) against the power of the fitted sine.
inline double ThdPlusNoiseDb(const std::vector<double>& x, double frequency, double rate) {
  double m[3][4] = {};
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * M_PI * frequency * i / rate;
    const double b[3] = {std::sin(w), std::cos(w), 1.0};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
      m[r][3] += b[r] * x[i];
    }
  }
  for (int p = 0; p < 3; ++p) {  // Gauss-Jordan; the matrix is well conditioned
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double f = m[r][p] / m[p][p];
      for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
    }
  }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
  double residual = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * M_PI * frequency * i / rate;
    const double e = x[i] - (a * std::sin(w) + b * std::cos(w) + c);
    residual += e * e;
  }
  const double signal = 0.5 * (a * a + b * b) * x.size();
  return 10 * std::log10(residual / signal);
}

}  // namespace sostest

#endif
