#pragma once

// What the keys leave behind for the whole program, across performances and songs. The
// program owns one and hands it to every song it plays.
struct ProgramKeys {
  // A second break key was pressed while one was held: its release is skipped.
  bool breakReleaseSkip = false;
};
