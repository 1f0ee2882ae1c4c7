#pragma once

// What the song screen's release test answers besides virtual-key codes: the dialogs and
// mix-file commands the shell runs, and the exit button, which the shell posts as a key.
enum ScreenCommand : int {
  kTempoDialog = 32769,
  kEffectsDialog = 32770,
  kOpenMix = 32771,
  kSaveMix = 32772,
  kSaveMixAs = 32774,
  kExitButtonKey = 32775,
};
