#pragma once

#include <cstdint>

// The stored settings that decide how a loop (a direction track) plays. They are kept in
// 16-bit fields: any stored value can occur, and the ones without a
// name below have their own meaning (a type above 8 plays as a plain loop).

// How a loop joins the music when its key is pressed. A note-memory loop re-sounds the last
// note (or chord) its data reached; a phrase loop plays the phrase the song has reached from
// its capture track. A quantised loop waits for the next line of its quantum grid; a one-shot
// phrase plays once instead of looping.
enum class TrackType : std::uint16_t {
  kPlainLoop = 0,
  kNoteMemory = 1,
  kQuantisedNoteMemory = 2,
  kChordMemory = 3,
  kQuantisedChordMemory = 4,
  kPhraseLoop = 5,
  kQuantisedPhraseLoop = 6,
  kOneShotPhrase = 7,
  kQuantisedOneShotPhrase = 8,
};

constexpr bool IsMemory(TrackType type) {
  return type >= TrackType::kNoteMemory && type <= TrackType::kQuantisedChordMemory;
}
constexpr bool IsPhrase(TrackType type) {
  return type >= TrackType::kPhraseLoop && type <= TrackType::kQuantisedOneShotPhrase;
}
// The memory collects every note-on within the chord window, not only the last one.
constexpr bool IsChordMemory(TrackType type) {
  return type == TrackType::kChordMemory || type == TrackType::kQuantisedChordMemory;
}
constexpr bool IsOneShot(TrackType type) {
  return type == TrackType::kOneShotPhrase || type == TrackType::kQuantisedOneShotPhrase;
}
constexpr bool IsQuantised(TrackType type) {
  return type == TrackType::kQuantisedNoteMemory || type == TrackType::kQuantisedChordMemory ||
         type == TrackType::kQuantisedPhraseLoop || type == TrackType::kQuantisedOneShotPhrase;
}

// What the loop's companion track does: nothing; play beside the loop while the loop is not
// latched; play instead of the loop while it is latched; or lead in, from the key press until
// the loop's own first event. kCompanionLeadInPlain leads in before plain loops only. Other
// values: a plain loop plays nothing, a note-memory loop plays as with kCompanionLeadInPlain.
enum class CompanionMode : std::uint16_t {
  kNoCompanion = 0,
  kCompanionBeside = 1,
  kCompanionInstead = 2,
  kCompanionLeadIn = 4,
  kCompanionLeadInPlain = 5,
};

constexpr bool HasCompanion(CompanionMode mode) {
  return mode != CompanionMode::kNoCompanion;
}
constexpr bool IsLeadIn(CompanionMode mode) {
  return mode == CompanionMode::kCompanionLeadIn || mode == CompanionMode::kCompanionLeadInPlain;
}
// One of the modes named above.
constexpr bool IsCompanionMode(CompanionMode mode) {
  return mode <= CompanionMode::kCompanionInstead || IsLeadIn(mode);
}

// The bits of a loop's stop-group word for another loop: the other loop is stopped when this
// one starts, and, once it has been, whether it was latched, so that this loop's release can
// start it again as it was.
struct StopGroupBits {
  static constexpr std::uint16_t kInStopGroup = 1;
  static constexpr std::uint16_t kStoppedUnlatched = 2;
  static constexpr std::uint16_t kStoppedLatched = 4;
  static constexpr std::uint16_t kStoppedEither = kStoppedUnlatched | kStoppedLatched;
};

// The 16-bit value a type or mode is stored as.
constexpr std::uint16_t Stored(TrackType type) {
  return static_cast<std::uint16_t>(type);
}
constexpr std::uint16_t Stored(CompanionMode mode) {
  return static_cast<std::uint16_t>(mode);
}
