// How a loop joins the music: the plain type with its companion modes, the note-memory types
// that re-sound their last notes on entry, and the phrase types that play the current phrase
// from the capture track.

#include "engine/DirectionTrack.h"

void CDirectionTrack::EmptyMemory() {
  for (CMemMidiFile& memory : noteMemory) memory.BeginWrite(0, 1, kDivision);
}

void CDirectionTrack::RewindLoop(std::uint32_t base) {
  EmptyMemory();
  Rewind(base);
}

std::uint32_t CDirectionTrack::GridDistance(std::uint32_t tick) const {
  return quantum - tick % quantum;
}

void CDirectionTrack::BeginWait(std::uint32_t tick, std::uint32_t distance) {
  savedDistance = distance;
  waitStart = tick;
  waiting = 1;
}

template <class Handle>
void CDirectionTrack::OwnEvents(std::uint32_t tick, Handle handle) {
  while (endOfData == 0 && curTicks <= tick) {
    pending[0] = midi::Status(midi::Kind(pending[0]), static_cast<std::uint8_t>(midiChan));
    if (!handle()) return;
    Advance();
  }
}

bool CDirectionTrack::Emit(PassBuffer& out, int limit, int& count) {
  if (out.Length() > limit) return false;
  TrackNote(pending, curTicks);
  if (out.Append(pending, curTicks)) ++count;
  if (playState == PlayState::startRequested) playState = PlayState::playing;
  return true;
}

bool CDirectionTrack::EndsOwnNote() const {
  if (!midi::IsNoteOff(pending[0])) return false;
  for (const ActiveNote& slot : activeNotes) {
    if (slot.note != kFreeSlot && slot.note == pending[1]) return true;
  }
  return false;
}

int CDirectionTrack::EndNotes(CTrack& track, PassBuffer& out) const {
  const int first = out.Length();
  const int count = track.AllNotesOff(out);
  if (ringOnStop == 1) {
    for (int i = first; i < out.Length(); i += 3) out.Data()[i + 2] = kRingOn;
  }
  return count;
}

void CDirectionTrack::CompanionSilent(std::uint32_t tick, CTrack& companion, PassBuffer& out,
                                      int limit, int& count) {
  // The notes it sounded end as it falls silent: its note-offs would be discarded with the rest.
  count += companion.AllNotesOff(out);
  companion.playState = PlayState::silent;
  PassBuffer discarded;
  companion.Play(tick, discarded, limit);
}

void CDirectionTrack::CompanionSounding(std::uint32_t tick, CTrack& companion, PassBuffer& out,
                                        int limit, int& count, Owed owed) {
  companion.playState = PlayState::playing;
  PassBuffer batch;
  const PlayResult result = companion.Play(tick, batch, limit);
  // A batch that does not fit is dropped for this pass.
  if (Sent(result) && out.Length() + batch.Length() <= limit) {
    // The remembered notes end only when the companion has something to send: a pass in which
    // it is quiet leaves them sounding through the skip window.
    if (owed == Owed::kPayFirst) PayOwedNoteOffs(out, count);
    // So that the loop's stop also ends the companion's note.
    TrackNote(batch.Data(), batch.TickAt(0));
    count += out.AppendAll(batch);
  }
}

void CDirectionTrack::PayOwedNoteOffs(PassBuffer& out, int& count) {
  if (!memoryPlaying) return;
  count += PlayMemory(1, out);
  memoryPlaying = 0;
}

void CDirectionTrack::RememberNote(std::uint32_t tick) {
  if (IsChordMemory(trackType)) {
    if (tick - lastMemoryReset > chordWindow) {
      lastMemoryReset = tick;
      EmptyMemory();
    }
  } else {
    EmptyMemory();
  }
  const std::uint8_t off[3] = {midi::Status(midi::kNoteOff, pending[0]), pending[1], pending[2]};
  noteMemory[0].AddMessage(0, pending);
  noteMemory[1].AddMessage(0, off);
}

int CDirectionTrack::PlayMemory(int which, PassBuffer& out) {
  CMemMidiFile& memory = noteMemory[which];
  if (memory.Size() < 4) return 0;  // never written
  memory.EndWrite();
  if (memory.BeginRead() != CMemMidiFile::kOk) return 0;
  int count = 0;
  std::uint32_t time;
  std::uint8_t message[3];
  while (memory.ReadEvent(time, message) == CMemMidiFile::kOk) count += out.Append(message);
  return count;
}

PlayResult CDirectionTrack::PlayLoopTrack(std::uint32_t tick, PassBuffer& out, int limit,
                                          CTrack& companion, CTrack& capture) {
  out.Clear();
  if (endOfData == 1) {
    if (loops != 1) {
      // Data that does not loop has ended and the loop falls silent: it stops as its key's
      // release would stop it, for no release reaches a silent loop.
      if (playState != PlayState::silent) StopStep(out, companion, capture);
      playState = PlayState::silent;
      return PlayResult::dataEnded;
    }
    // A loop of no length would start again at the same tick in every pass: it plays its data
    // once and rests at the end, where its key, its companion and its memory go on as before.
    if (loopLength != 0) {
      // Notes re-sounded on the wrap's own line, or after it, belong to the new round: they
      // live until the loop's next note-on or its stop, and the memory stays to end them.
      // Otherwise the wrap empties the memory, and the notes it re-sounded end first, or
      // nothing would end them.
      if (!memoryPlaying || startTick < baseTick + loopLength) {
        int owed = 0;
        PayOwedNoteOffs(out, owed);
        EmptyMemory();
      }
      Wrap(out);
    }
  }
  const PlayResult result = Step(tick, out, limit, companion, capture);
  // Note-offs sent on the way (owed at the wrap, of a silent companion, of a capture whose
  // phrase ends) count with the rest; a capture that plays says so.
  return result == PlayResult::throughCapture || out.Length() == 0 ? result
                                                                   : ResultOf(out.Messages());
}

PlayResult CDirectionTrack::Step(std::uint32_t tick, PassBuffer& out, int limit, CTrack& companion,
                                 CTrack& capture) {
  if (playState == PlayState::stopRequested) return StopStep(out, companion, capture);
  if (IsPhrase(trackType)) return PhraseStep(tick, out, limit, companion, capture);
  if (IsMemory(trackType)) return MemoryStep(tick, out, limit, companion);
  return PlainStep(tick, out, limit, companion);
}

PlayResult CDirectionTrack::StopStep(PassBuffer& out, CTrack& companion, CTrack& capture) {
  playState = PlayState::silent;
  waiting = 0;  // a stopped loop waits for no grid line; the next press measures afresh
  int count = AllNotesOff(out);
  PayOwedNoteOffs(out, count);
  if (HasCompanion(companionMode)) count += companion.AllNotesOff(out);
  // A looping phrase stops with the loop; a one-shot plays its phrase to the end.
  if (IsPhrase(trackType) && !IsOneShot(trackType)) capture.playState = PlayState::stopRequested;
  if (ringOnStop == 1) {
    for (int i = 0; i < out.Length(); i += 3) {
      if (midi::IsNoteOff(out.Data()[i])) out.Data()[i + 2] = kRingOn;
    }
  }
  return ResultOf(count);
}

PlayResult CDirectionTrack::PlainStep(std::uint32_t tick, PassBuffer& out, int limit,
                                      CTrack& companion) {
  if (playState == PlayState::silent) {
    OwnEvents(tick, [] { return true; });
    int count = 0;
    CompanionSilent(tick, companion, out, limit, count);
    return ResultOf(count);
  }
  // A mode without a name plays nothing; the loop's events stay pending.
  if (!IsCompanionMode(companionMode)) return PlayResult::sentNone;
  return SoundingPass(tick, out, limit, companion, Rule::kPlain);
}

PlayResult CDirectionTrack::SoundingPass(std::uint32_t tick, PassBuffer& out, int limit,
                                         CTrack& companion, Rule rule) {
  int count = 0;
  const bool memory = rule == Rule::kMemory;
  const Owed owed = memory ? Owed::kPayFirst : Owed::kKeep;
  // Each own event due goes through `then` while the buffer has room. Under the memory rule an
  // own note-on first ends the remembered notes that sound, then becomes the memory itself.
  auto take = [&](auto then) {
    return [&, then] {
      if (out.Length() > limit) return false;
      if (memory && midi::IsNoteOn(pending[0])) {
        PayOwedNoteOffs(out, count);
        RememberNote(tick);
      }
      return then();
    };
  };
  auto emit = take([&] { return Emit(out, limit, count); });
  // Own events that do not sound still end the notes the loop sounds.
  auto consume = [&] { return !EndsOwnNote() || Emit(out, limit, count); };

  switch (companionMode) {
    case CompanionMode::kNoCompanion:
      OwnEvents(tick, emit);
      break;
    case CompanionMode::kCompanionBeside:
      OwnEvents(tick, emit);
      if (latched) {
        CompanionSilent(tick, companion, out, limit, count);
      } else {
        CompanionSounding(tick, companion, out, limit, count, owed);
      }
      break;
    case CompanionMode::kCompanionInstead:
      if (latched) {
        CompanionSounding(tick, companion, out, limit, count);
        OwnEvents(tick, consume);
      } else {
        OwnEvents(tick, emit);
        CompanionSilent(tick, companion, out, limit, count);
      }
      break;
    default: {
      // A lead-in: the companion sounds from the start request until the loop's own first
      // event, which ends the companion's notes.
      const bool wasLeadIn = playState == PlayState::leadIn;
      OwnEvents(tick, take([&] {
                  if (playState == PlayState::leadIn) {
                    count += companion.AllNotesOff(out);
                    playState = PlayState::playing;
                  }
                  return Emit(out, limit, count);
                }));
      if (playState == PlayState::startRequested) playState = PlayState::leadIn;
      if (playState == PlayState::leadIn) {
        // In every pass until the loop's first event, not only in the one that started it.
        CompanionSounding(tick, companion, out, limit, count, owed);
      } else if (!(memory && wasLeadIn)) {
        // A note-memory loop leaves the companion alone in the pass in which its lead-in ends.
        CompanionSilent(tick, companion, out, limit, count);
      }
      break;
    }
  }
  return ResultOf(count);
}

PlayResult CDirectionTrack::MemoryStart(std::uint32_t tick, PassBuffer& out) {
  // A loop started again while it sounds ends its notes, and the notes it re-sounded, first.
  int count = AllNotesOff(out);
  PayOwedNoteOffs(out, count);
  startTick = tick;
  count += PlayMemory(0, out);
  memoryPlaying = 1;
  playState =
      companionMode == CompanionMode::kCompanionLeadIn ? PlayState::leadIn : PlayState::playing;
  return ResultOf(count);
}

PlayResult CDirectionTrack::MemoryStep(std::uint32_t tick, PassBuffer& out, int limit,
                                       CTrack& companion) {
  switch (playState) {
    case PlayState::startRequested: {
      if (!IsQuantised(trackType) || quantum == 0) return MemoryStart(tick, out);
      const std::uint32_t d = GridDistance(tick);
      if (waiting) {
        if (!GridReached(tick)) return PlayResult::sentNone;
        waiting = 0;
        return MemoryStart(tick, out);
      }
      if (NextNoteOnTime() - curTicks <= d) {
        playState = PlayState::playing;  // the loop's own next note comes first
        return PlayResult::sentNone;
      }
      if (companionMode == CompanionMode::kCompanionBeside ||
          companionMode == CompanionMode::kCompanionLeadIn) {
        if (companion.NextNoteOnTime() - curTicks <= d) {
          playState = PlayState::leadIn;
          return PlayResult::sentNone;
        }
        return MemoryStart(tick, out);
      }
      if (d == quantum) return MemoryStart(tick, out);
      BeginWait(tick, d);
      return PlayResult::sentNone;
    }
    case PlayState::playing:
    case PlayState::leadIn:
      // Within the skip window the loop's own events give way to the re-sounded memory; the
      // note-offs of notes the loop still sounds go out all the same.
      if (memoryPlaying && tick - startTick < skipWindow) {
        int ended = 0;
        OwnEvents(tick, [&] { return !EndsOwnNote() || Emit(out, limit, ended); });
      }
      return SoundingPass(tick, out, limit, companion, Rule::kMemory);
    default:
      // Silent: the memory follows the song, so it always holds the latest note or chord.
      OwnEvents(tick, [&] {
        if (midi::IsNoteOn(pending[0])) RememberNote(tick);
        return true;
      });
      int count = 0;
      if (HasCompanion(companionMode)) CompanionSilent(tick, companion, out, limit, count);
      return ResultOf(count);
  }
}

PlayResult CDirectionTrack::PhraseStep(std::uint32_t tick, PassBuffer& out, int limit,
                                       CTrack& companion, CTrack& capture) {
  int count = 0;  // note-offs sent from here: notes of the capture or the companion that end
  if (firstCapture || (endOfData == 0 && curTicks <= tick)) {
    // Capture the phrase that begins here: every event up to the first gap of phraseGap.
    phraseStart = phraseLast = curTicks;
    firstCapture = 0;
    // The capture's notes end with its phrase; a capture still playing when its phrase is
    // replaced falls silent until the loop starts it again, rather than read the new phrase
    // against the old one's start.
    count += EndNotes(capture, out);
    if (capture.playState != PlayState::stopRequested) capture.playState = PlayState::silent;
    capture.midiData.BeginWrite(0, 1, kDivision);
    while (endOfData == 0 && curTicks - phraseLast < phraseGap) {
      pending[0] = midi::Status(midi::Kind(pending[0]), static_cast<std::uint8_t>(midiChan));
      capture.midiData.AddMessage(curTicks - phraseStart, pending);
      phraseLast = curTicks;
      Advance();
    }
    capture.midiData.EndWrite();
    capture.loopLength = phraseLast - phraseStart;
    if (playState == PlayState::playing) {
      capture.baseTick = tick;
      playState = PlayState::startRequested;  // a new phrase restarts the playing loop
    }
  }
  if (HasCompanion(companionMode) && !latched) CompanionSilent(tick, companion, out, limit, count);

  switch (playState) {
    case PlayState::startRequested:
      if (IsQuantised(trackType) && quantum != 0) {
        if (!waiting) {
          // Always the next line, a whole quantum away when this is one: a held loop that
          // restarted on a line passes it again at the same tick.
          BeginWait(tick, GridDistance(tick));
          return PlayResult::sentNone;
        }
        if (!GridReached(tick)) return PlayResult::sentNone;
        waiting = 0;
      }
      // A quantised one-shot still playing stops on this line and starts on the next one.
      if (IsOneShot(trackType) && IsQuantised(trackType) && quantum != 0 && ringOnStop == 0 &&
          capture.playState == PlayState::playing) {
        capture.playState = PlayState::stopRequested;
        return PlayResult::throughCapture;
      }
      // Any other start ends the notes the capture sounds and plays the phrase from here, in
      // this pass.
      count += EndNotes(capture, out);
      capture.playState = PlayState::playing;
      capture.Rewind(tick);
      // Quantised phrases stay requested to start again at the next grid line; without a grid
      // they would start again in every pass, so they start once, like the others.
      if (!IsQuantised(trackType) || quantum == 0) playState = PlayState::playing;
      return PlayResult::throughCapture;
    case PlayState::playing:
      if (latched && HasCompanion(companionMode)) {
        CompanionSounding(tick, companion, out, limit, count, Owed::kPayFirst);
        return ResultOf(count);
      }
      return PlayResult::throughCapture;
    default:
      return PlayResult::sentNone;
  }
}
