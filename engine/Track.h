#pragma once

#include <cstdint>

#include "document/archive/Object.h"
#include "memory/Pools.h"
#include "midi/MemMidiFile.h"
#include "midi/MidiEvent.h"

// Values of a track's playState.
enum PlayState : std::int16_t {
  kStartRequested = 0,
  kPlaying = 1,
  kSilent = 4,
  kLeadIn = 6,  // direction tracks: the companion sounds, the loop has not yet emitted
  kStopRequested = 7,
};

// A MIDI event sequence in memory plus a play head that follows the song clock.
class CTrack : public CObject, public InSongPool {
  DRAVIK_DECLARE_CLASS(CTrack)

 public:
  static constexpr int kNoteSlots = 6;
  static constexpr std::uint8_t kFreeSlot = 0x80;
  static constexpr std::uint32_t kEndOfData = 0x7FFFFFF;

  CTrack() { Reset(); }

  // All members to their defaults: silent, looping, no data.
  void Reset();

  // The stored form: the MIDI data, then the play settings when the data could be held.
  void Persist(CArchive& archive) override;
  // Whether the last load got the track's data and settings.
  bool TrackLoaded() const { return trackLoaded; }

  CMemMidiFile midiData;
  CMidiEvent event;
  std::uint32_t curTicks;
  std::uint8_t pending[3];
  std::uint32_t beatsPerBar;
  struct ActiveNote {
    std::uint8_t note;
    std::uint8_t channel;
  } activeNotes[kNoteSlots];
  std::uint8_t activeCount;
  std::uint32_t baseTick;
  std::uint32_t loopLength;
  std::uint32_t chanOverride;
  std::uint8_t midiChan;
  std::int16_t playState;
  std::uint32_t loops;
  std::uint16_t endOfData;
  std::int16_t velocityOffset;
  std::uint32_t ringOnNoteOff;
  std::uint32_t ringOnStop;
  bool trackLoaded = false;
};
