#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SpscRing.h"

namespace platform {

// Up to three bytes of MIDI as a port delivered them. A longer message comes in pieces of
// three; the reader parses them as one stream.
struct MidiBytes {
  std::uint8_t size = 0;
  std::uint8_t data[3] = {};
};

// A MIDI input port. The port's own thread hands its bytes over through a lock-free ring and
// then calls the wake function; the main thread takes them with Poll. Nothing else is shared
// between the two threads.
class MidiInput {
 public:
  static constexpr std::size_t kRingSize = 1024;

  virtual ~MidiInput() = default;

  // Opens the first input port whose name contains `port`, or the first input port when
  // `port` is empty. `wake` is called on the port's thread after bytes arrive (it must be
  // thread-safe). False with `error` saying why when no port could be opened.
  virtual bool Open(std::string_view port, std::function<void()> wake, std::string& error) = 0;
  // The name of the open port; empty when none is open.
  virtual std::string PortName() const = 0;

  // Main thread: the next bytes that arrived; false when none wait.
  bool Poll(MidiBytes& bytes) { return ring_.Pop(bytes); }
  // Bytes lost because the main thread did not take them in time.
  std::uint32_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 protected:
  // The port's thread: queues one message (in pieces of three bytes) and wakes the reader.
  void Deliver(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at < size; at += 3) {
      MidiBytes piece;
      piece.size = static_cast<std::uint8_t>(size - at < 3 ? size - at : 3);
      for (std::size_t i = 0; i < piece.size; ++i) piece.data[i] = data[at + i];
      if (!ring_.Push(piece)) dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    if (wake_) wake_();
  }
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

 private:
  SpscRing<MidiBytes, kRingSize> ring_;
  std::atomic<std::uint32_t> dropped_{0};
  std::function<void()> wake_;
};

// MIDI input through RtMidi (the ALSA sequencer and JACK).
std::unique_ptr<MidiInput> MakeRtMidiInput();

}  // namespace platform
