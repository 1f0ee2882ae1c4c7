/*
 * Plays a track's in-memory MIDI data against the song clock. Rewind or Wrap sets a base tick
 * through ReadFrom, and ReadFrom loads the first event into pending through Advance. Play then
 * sends each pending message whose song tick curTicks has been reached, calling Advance after each
 * one. The notes it sends are tracked in six slots, so that Wrap, a stop or AllNotesOff can end
 * notes still sounding. The direction track's constructor sets up its note memories as
 * single-track data at kDivision.
 */
#include "engine/Track.h"

#include "document/SongShape.h"
#include "engine/BreakTrack.h"
#include "engine/DirectionTrack.h"

DRAVIK_IMPLEMENT_CLASS(CTrack, CObject, 9)
DRAVIK_IMPLEMENT_CLASS(CBreakTrack, CTrack, 9)
DRAVIK_IMPLEMENT_CLASS(CDirectionTrack, CTrack, 9)

void CTrack::Reset() {
  curTicks = 0;
  pending[0] = pending[1] = pending[2] = 0;
  beatsPerBar = 4;
  for (ActiveNote& slot : activeNotes) slot = {kFreeSlot, 0, 0};
  activeCount = 0;
  baseTick = 0;
  loopLength = 0;
  chanOverride = 1;
  midiChan = 0;
  playState = kSilent;
  loops = 1;
  endOfData = 1;
  velocityOffset = 0;
  ringOnNoteOff = 0;
  ringOnStop = 0;
}

void CTrack::ForgetNotes() {
  for (ActiveNote& slot : activeNotes) slot = {kFreeSlot, 0, 0};
  activeCount = 0;
}

void CTrack::Rewind(std::uint32_t base) {
  ForgetNotes();
  ReadFrom(base);
}

int CTrack::Wrap(PassBuffer& buffer) {
  int count = 0;
  for (ActiveNote& slot : activeNotes) {
    // A slot whose since is below baseTick holds a note that began before the round ending here,
    // so it ends now; notes of this round keep sounding into the next round.
    if (slot.note == kFreeSlot || slot.since >= baseTick) continue;
    const std::uint8_t off[3] = {midi::Status(midi::kNoteOff, slot.channel), slot.note, 64};
    count += buffer.Append(off);
    slot = {kFreeSlot, 0, 0};
    --activeCount;
  }
  ReadFrom(baseTick + loopLength);
  return count;
}

void CTrack::ReadFrom(std::uint32_t base) {
  baseTick = base;
  if (midiData.BeginRead() != CMemMidiFile::kOk) {
    loops = 0;
    endOfData = 1;
    curTicks = kEndOfData;
    return;
  }
  endOfData = 0;
  Advance();
}

void CTrack::Advance() {
  std::uint32_t time;
  if (midiData.ReadEvent(time, pending) != CMemMidiFile::kOk) {
    curTicks = kEndOfData;
    endOfData = 1;
    return;
  }
  endOfData = 0;
  curTicks = baseTick + time;
  // Example: velocity 100 with offset 40 gives 140, which is held at 127. A sum of 0 becomes 1, so
  // a velocity of 0 is never sent.
  int velocity = (pending[2] + velocityOffset) & 0xFF;
  if (velocity == 0) velocity = 1;
  if (velocity > 127) velocity = 127;
  pending[2] = static_cast<std::uint8_t>(velocity);
  // This comes after the clamp, so the velocity 128 arises only here.
  if (ringOnNoteOff == 1 && midi::IsNoteOff(pending[0])) pending[2] = kRingOn;
}

void CTrack::SetLoop(std::uint16_t bars, std::uint16_t beats) {
  beatsPerBar = beats;
  // Example: 2 bars of 4 beats at 480 ticks per quarter note give 3840 ticks.
  loopLength = std::uint32_t{bars} * static_cast<std::uint16_t>(midiData.GetPpq()) * beats;
}

void CTrack::AlignLoopToBar(std::uint32_t ticks) {
  const std::uint32_t division = static_cast<std::uint16_t>(midiData.GetPpq());
  // Without a division or a bar there are no whole bars to keep.
  if (division == 0 || beatsPerBar == 0) {
    loopLength = 0;
    return;
  }
  // Integer division rounds down to whole bars: 5000 ticks at 480 with 4 beats give 10 beats,
  // which is 2 bars, or 3840 ticks.
  loopLength = ticks / division / beatsPerBar * beatsPerBar * division;
}

std::uint32_t CTrack::NextNoteOnTime() {
  // Otherwise the answer is the data's first note-on, placed from this round's baseTick.
  if (midi::IsNoteOn(pending[0])) return curTicks;
  return baseTick + midiData.FirstNoteOnTime();
}

void CTrack::PendingMessage(std::uint8_t out[3]) const {
  out[0] = chanOverride == 1
               ? midi::Status(midi::Kind(pending[0]), static_cast<std::uint8_t>(midiChan))
               : pending[0];
  out[1] = pending[1];
  out[2] = pending[2];
}

PlayResult CTrack::Play(std::uint32_t tick, PassBuffer& buffer, int limit) {
  buffer.Clear();
  int wrapped = 0;  // note-offs of the notes that ended at the wrap
  if (endOfData == 1) {
    // Data of no loop length would start again at the same tick in every pass: it plays once,
    // as data that does not loop. A stop is still served at the end, so that the notes left
    // sounding there end.
    if (loops != 1 || loopLength == 0) {
      if (playState != kStopRequested) {
        playState = kSilent;
        return kDataEnded;
      }
    } else {
      wrapped = Wrap(buffer);
    }
  }
  if (playState == kStopRequested) {
    playState = kSilent;
    // first marks where the stop's note-offs begin, so ringOnStop changes only their velocities
    // and leaves the wrap's note-offs as they are.
    const int first = buffer.Length();
    const int count = AllNotesOff(buffer);
    if (ringOnStop == 1) {
      for (int i = first; i < buffer.Length(); i += 3) buffer.Data()[i + 2] = kRingOn;
    }
    return ResultOf(wrapped + count);
  }
  int count = wrapped;
  // The end of the data stops the walk: its mark is a tick the clock reaches after 39 hours.
  while (endOfData == 0 && curTicks <= tick) {
    // A silent track still reads through its data, so its play head keeps pace with the clock.
    if (playState != kSilent) {
      // On a break, Advance is skipped, so the event stays pending and goes out in a later pass.
      if (buffer.Length() > limit) break;
      std::uint8_t message[3];
      PendingMessage(message);
      if (!buffer.Append(message, curTicks)) break;
      ++count;
      TrackNote(message, curTicks);
    }
    Advance();
  }
  return ResultOf(count);
}

int CTrack::AllNotesOff(PassBuffer& buffer) {
  int count = 0;
  for (ActiveNote& slot : activeNotes) {
    if (slot.note == kFreeSlot) continue;
    const std::uint8_t off[3] = {midi::Status(midi::kNoteOff, slot.channel), slot.note, 64};
    // Every freed slot is counted, whether or not Append took its message.
    buffer.Append(off);
    slot = {kFreeSlot, 0, 0};
    --activeCount;
    ++count;
  }
  return count;
}

void CTrack::TrackNote(const std::uint8_t message[3], std::uint32_t tick) {
  if (midi::IsNoteOn(message[0])) {
    for (ActiveNote& slot : activeNotes) {
      if (slot.note != kFreeSlot) continue;
      // The channel comes from the status byte as sent, after any override.
      slot = {message[1], static_cast<std::uint8_t>(message[0] & 0x0F), tick};
      ++activeCount;
      return;
    }
  } else if (midi::IsNoteOff(message[0])) {
    for (ActiveNote& slot : activeNotes) {
      if (slot.note != message[1] || slot.note == kFreeSlot) continue;
      slot = {kFreeSlot, 0, 0};
      --activeCount;
      return;
    }
  }
}

void CTrack::ClearData() {
  midiData.BeginWrite(0, 1, kDivision);
}

CDirectionTrack::CDirectionTrack() {
  for (CMemMidiFile& memory : noteMemory) {
    memory.SetNtrks(1);
    memory.SetPpq(kDivision);
  }
}
