#pragma once

#include <string>

#include "document/SongShape.h"
#include "engine/LoopTypes.h"
#include "engine/Track.h"

// A loop's track: its type decides how the loop joins the music when its key is pressed and
// how it stops; its companion track plays beside it, instead of it or ahead of it.
class CDirectionTrack : public CTrack {
  DRAVIK_DECLARE_CLASS(CDirectionTrack)

 public:
  CDirectionTrack();

  // Rewinds the loop to song tick `base` and empties its note memory.
  void RewindLoop(std::uint32_t base);
  // One engine pass of the loop with its companion and capture tracks: like Play, plus
  // PlayResult::throughCapture when the capture track plays. Whatever the answer, the buffer's
  // messages are to be sent: with PlayResult::throughCapture or PlayResult::dataEnded they are
  // note-offs that end notes.
  PlayResult PlayLoopTrack(std::uint32_t tick, PassBuffer& buffer, int limit, CTrack& companion,
                           CTrack& capture);

  // The track's form, then, when it loaded, the loop settings.
  void Persist(CArchive& archive) override;

  CMemMidiFile noteMemory[2];  // remembered note-ons, and their note-offs
  std::uint8_t memoryPlaying = 0;
  std::uint32_t lastMemoryReset = 0;
  std::uint32_t startTick = 0;
  std::uint32_t phraseLast = 0;
  std::uint32_t phraseStart = 0;
  CMidiEvent scratchEvent;
  std::uint32_t savedDistance = 0;
  std::uint32_t waitStart = 0;  // song tick at which the wait for the grid began
  std::string name = "unnamed";
  std::uint16_t loopIndex = 0;
  TrackType trackType = TrackType::kPlainLoop;
  std::uint16_t reserved1 = 0;  // stored, no behaviour
  std::uint16_t reserved2 = 0;  // stored, no behaviour
  CompanionMode companionMode = CompanionMode::kNoCompanion;
  std::uint32_t skipWindow = 240;
  std::uint32_t quantum = 240;
  std::uint32_t chordWindow = 120;
  std::uint32_t phraseGap = 960;
  std::uint16_t stopGroup[kLoops] = {};  // StopGroupBits for each other loop
  std::uint32_t latched = 0;
  std::uint32_t firstCapture = 1;
  std::uint32_t waiting = 0;

 private:
  // The pass by play state and type, after the wrap.
  PlayResult Step(std::uint32_t tick, PassBuffer& out, int limit, CTrack& companion,
                  CTrack& capture);
  PlayResult StopStep(PassBuffer& out, CTrack& companion, CTrack& capture);
  PlayResult PlainStep(std::uint32_t tick, PassBuffer& out, int limit, CTrack& companion);
  PlayResult MemoryStep(std::uint32_t tick, PassBuffer& out, int limit, CTrack& companion);
  // How a sounding note-memory loop differs from a plain one: an own note-on first ends the
  // remembered notes and becomes the memory, the note-offs owed for them go out just before
  // the companion's bytes, and the pass in which a lead-in ends leaves the companion alone.
  enum class Rule { kPlain, kMemory };
  // A sounding loop's pass with its companion, by companion mode: the companion beside the
  // loop, instead of it while latched, or as a lead-in ahead of its first event.
  PlayResult SoundingPass(std::uint32_t tick, PassBuffer& out, int limit, CTrack& companion,
                          Rule rule);
  PlayResult MemoryStart(std::uint32_t tick, PassBuffer& out);
  PlayResult PhraseStep(std::uint32_t tick, PassBuffer& out, int limit, CTrack& companion,
                        CTrack& capture);

  // Walks the own events due up to `tick`, each on midiChan; `handle` answers false to stop
  // collecting, which leaves the event pending.
  template <class Handle>
  void OwnEvents(std::uint32_t tick, Handle handle);
  // Appends the pending message unless the buffer holds more than `limit` bytes already.
  bool Emit(PassBuffer& out, int limit, int& count);
  // The companion falls silent: it keeps in time, its notes end, and nothing else is sent.
  void CompanionSilent(std::uint32_t tick, CTrack& companion, PassBuffer& out, int limit,
                       int& count);
  // Whether the pending message is the note-off of a note the loop sounds.
  bool EndsOwnNote() const;
  // Note-offs for the notes `track` sounds, ringing on when the loop rings on at its stop.
  int EndNotes(CTrack& track, PassBuffer& out) const;
  // Whether the note-offs owed for remembered notes go out just before the companion's bytes.
  enum class Owed { kKeep, kPayFirst };
  void CompanionSounding(std::uint32_t tick, CTrack& companion, PassBuffer& out, int limit,
                         int& count, Owed owed = Owed::kKeep);
  // Plays the note-offs owed for remembered notes that sounded.
  void PayOwedNoteOffs(PassBuffer& out, int& count);
  void RememberNote(std::uint32_t tick);
  int PlayMemory(int which, PassBuffer& out);
  void EmptyMemory();
  // The distance from `tick` to the next line of the quantum grid.
  std::uint32_t GridDistance(std::uint32_t tick) const;
  // Starts waiting for the grid line `distance` ticks after `tick`.
  void BeginWait(std::uint32_t tick, std::uint32_t distance);
  // Whether the grid line waited for has been reached. Measured from the wait's start rather
  // than by the distance growing again, so a wait that begins on a line lasts a whole quantum
  // and a pass that comes late still finds the line passed.
  bool GridReached(std::uint32_t tick) const { return tick - waitStart >= savedDistance; }
};
