#pragma once

// What the song screen's hit tests answer besides virtual-key codes: the dialogs and mix
// commands the shell runs, and the exit button, which the shell posts as a key. The
// values lie above every virtual-key code (32773 is none of them).
enum class ScreenCommand : int {
  tempoDialog = 32769,
  effectsDialog = 32770,
  openMix = 32771,
  saveMix = 32772,
  saveMixAs = 32774,
  exitButton = 32775,
  exportAudio = 32776,
  clearMix = 32777,
  demoMix = 32778,
};

// The value a hit test answers for `command`, beside the virtual-key codes it answers.
constexpr int Code(ScreenCommand command) {
  return static_cast<int>(command);
}
