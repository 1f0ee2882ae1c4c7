#pragma once

#include <cstdint>

#include <string_view>

#include "archive/Object.h"
#include "engine/PassBuffer.h"
#include "engine/PlayState.h"
#include "memory/Pools.h"
#include "midi/MemMidiFile.h"
#include "midi/MidiEvent.h"
#include "midi/MidiStatus.h"

// What a track's pass answers.
enum PlayResult : int {
  kDataEnded = -1,  // data that does not loop has ended; the track is silent
  kSentNone = 0,
  kSentOne = 1,
  kSentSeveral = 2,
  kThroughCapture = 3,  // direction tracks: the capture track plays, nothing is sent from here
};

// Whether the pass sent messages.
constexpr bool Sent(PlayResult result) {
  return result == kSentOne || result == kSentSeveral;
}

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

  // Starts the data again at song tick `base`: no notes tracked, the first event pending.
  // Data without events makes the track non-looping and ended.
  void Rewind(std::uint32_t base);
  // No note is tracked any more.
  void ForgetNotes();
  // Starts the data again a loop length later. A note whose note-off the data does not hold
  // lasts a round: the notes started before the round that ends here began end now (their
  // note-offs go to `buffer`, due at the pass; answers their count); the later ones stay
  // tracked until their note-off, the next wrap or the track's stop.
  int Wrap(PassBuffer& buffer);
  // Reads the next event into the pending message, with the velocity rules applied.
  void Advance();
  void SetLoop(std::uint16_t bars, std::uint16_t beats);
  // The loop length becomes the whole bars within `ticks`.
  void AlignLoopToBar(std::uint32_t ticks);
  // The song tick of the next note-on.
  std::uint32_t NextNoteOnTime();
  // Appends the messages due up to `tick` (stopping once the buffer holds more than `limit`
  // bytes); a track asked to stop sends note-offs for its sounding notes instead. Answers how
  // many messages it sent, or kDataEnded when data that does not loop has ended (data of no
  // loop length plays once).
  PlayResult Play(std::uint32_t tick, PassBuffer& buffer, int limit = PassBuffer::kLimit);
  // Note-offs for every tracked note, in slot order; answers their count.
  int AllNotesOff(PassBuffer& buffer);
  // Tracks a note-on, started at song tick `tick`, in the first free slot (the seventh is not
  // tracked); a note-off frees the first slot with its note, whatever the channel.
  void TrackNote(const std::uint8_t message[3], std::uint32_t tick = 0);
  bool HasData() const { return midiData.Size() > 4; }
  // The data becomes an empty track of format 0 at kDivision ticks per quarter note.
  void ClearData();
  // Writes the data as a Standard MIDI File: 0, or -1.
  int SaveData(std::string_view path) { return midiData.WriteMidiFile(path); }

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
    std::uint32_t since;  // the song tick it started at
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

 protected:
  // The data's first event becomes pending, at song tick `base` and after.
  void ReadFrom(std::uint32_t base);
  // The pending message, ready to emit: on midiChan when the channel is overridden.
  void PendingMessage(std::uint8_t out[3]) const;
};

// A note-off velocity that lets the sound ring on instead of cutting it.
constexpr std::uint8_t kRingOn = 128;

// The answer for a pass that sent `messages` messages.
inline PlayResult ResultOf(int messages) {
  return messages == 0 ? kSentNone : messages == 1 ? kSentOne : kSentSeveral;
}
