#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "document/Graphic.h"
#include "engine/ProgramKeys.h"
#include "mix/MixCommands.h"
#include "mix/TakeJournal.h"
#include "platform/Window.h"
#include "shell/EventTrace.h"
#include "shell/Host.h"
#include "shell/KeyMap.h"
#include "shell/MidiClock.h"
#include "shell/MidiPads.h"
#include "shell/SharedSession.h"
#include "song/ProgramCaption.h"

class CSong;

// Where the song and the two start-up pictures are read from: by default the fixed names,
// relative to the current directory.
struct ProgramFiles {
  std::string song = "dravik.sng";
  std::string credits = "drivers\\credits.bmp";
  std::string loading = "drivers\\dravik.bmp";
};

// The program's backbone: start-up checks in their fixed order, the window's messages, the
// main loop that drives the engine from idle time, song loading, and shutdown. It owns the
// window, the song and the start-up pictures.
class Shell {
 public:
  static constexpr const char* kDriverDirectory = "drivers\\";
  static constexpr std::uint32_t kStartupPoolSize = 16384;
  // The screen's status while the sound's server is gone (the sound library says it on
  // standard error too).
  static constexpr const char* kSoundLostLine =
      "Sound: the JACK server is gone; trying again every second";
  // Joins or leaves the shared session of players (H: no key of the song's map, and beside
  // neither ring of loop keys).
  static constexpr int kLinkKey = 'H';
  // How often the loop looks at the shared session while joined, for its starts, stops and
  // tempo, in nanoseconds.
  static constexpr std::int64_t kSessionPollNs = 10000000;

  explicit Shell(Host& host, ProgramFiles files = {}, MidiSettings midi = {})
      : host_(host),
        files_(std::move(files)),
        midiSettings_(std::move(midi)),
        mixFolders_(host.Config()) {}
  ~Shell();

  // Start-up; false when the program ends at once (after its message).
  bool StartUp();
  // The main loop, until the window is closed: the exit code.
  int Run();
  // Whether a message waits; what the MIDI controller sent is queued first.
  bool PeekMessage();
  // One message of the window.
  void HandleMessage(const platform::Message& message);
  int IdleProcess();
  // How long the loop may sleep before its next pass, in nanoseconds; negative for until the
  // next message. The main loop, and tests that drive it, wait this long.
  std::int64_t WaitNs();
  // The song's event handler behind the exception boundary: 0 after a failure, which closes
  // the program.
  int DispatchSongEvent(std::int16_t code, std::int16_t direction);
  // Reads a song into the song pool: 1, or 0 after its own message.
  int LoadSong(const char* fileName);

  platform::Window* MainWindow() const { return window_.get(); }
  // Gives the shell its window without the rest of start-up (tests of the loader).
  void UseWindow(std::unique_ptr<platform::Window> window) { window_ = std::move(window); }
  CSong* currentSong = nullptr;
  std::uint32_t songLoaded = 0;
  std::uint32_t creditsShowing = 0;
  std::unique_ptr<CGraphicRaw> creditsPicture;
  std::unique_ptr<CGraphicRaw> loadingPicture;
  KeyMap keys;
  MidiPads midi;
  // A file the song's events are written to as JSON lines (see EventTrace); empty for none.
  std::string eventTrace;
  // Join the shared session once the song is loaded.
  bool joinSession = false;
  // Send MIDI clock: through the output port whose name contains midiClockPort, or through a
  // virtual port (kClockPortName) when that is empty.
  bool midiClock = false;
  std::string midiClockPort;
  static constexpr const char* kClockPortName = "dravik clock";
  const MidiClock* Clock() const { return midiClock_.get(); }
  const SharedSession& Shared() const { return shared_; }
  bool quit = false;

 private:
  void Box(std::string_view text, const char* caption = kProgramCaption);
  // Start-up in steps; each answers false when the program ends, after its message.
  bool OpenWindow();
  // The sound card (the user may go on without it) and the installed memory.
  bool CheckMachine();
  // A start-up picture: the file must exist and read, else `missing` or `unreadable` fails.
  bool ReadStartPicture(const std::string& path, std::unique_ptr<CGraphicRaw>& picture,
                        std::string_view missing, std::string_view unreadable);
  // A start-up failure: its box, a line on standard error naming `path`, and the window gone.
  bool Fail(std::string_view text, const std::string& path);
  // Start-up ends here: the window goes; always false.
  bool Abandon();
  void CloseDown();
  void Shutdown();
  void SongCleanUp();
  void StartSong();
  void PostKey(platform::Message::Kind kind, int key);
  // A key the song screen's hit test answered, then the latch key for a loop's pad.
  void PostClickKey(platform::Message::Kind kind, int key);
  // The window's messages, once the screen they belong to is known to be up.
  void Paint();
  void KeyDown(int key, bool repeated);
  void KeyUp(int key);
  // A key's or a pad's song event: dispatched while the song plays, else start, about or
  // credits.
  void EventDown(std::int16_t code, bool repeated);
  void EventUp(std::int16_t code);
  void Pad(const platform::Message& message);
  // The MIDI input and its mapping, once the song is loaded.
  void OpenMidi();
  // Shows on the screen's status when the sound output is lost, and when it is back.
  void WatchSound();
  // Joins or leaves the shared session, and shows it at the screen's foot.
  void ToggleSession();
  // The shared session's starts, stops and timeline, every pass; its line at the foot.
  void FollowSession();
  void DrawFootLine();
  // The MIDI clock's port, once the song is loaded.
  void OpenMidiClock();
  // Where the performance's ticks are heard, for the MIDI clock; its start and stop.
  void TellMidiClock();
  // What went wrong writing a take, once the performance is over: on standard error and the
  // panel's line.
  void ReportTakes();
  // The panel's line about the MIDI port: its name, or none.
  std::string PortLine() const;
  // A click on a pad or function while the panel is up: the next pad pressed on the controller
  // is bound to it. False for a click elsewhere.
  bool LearnClick(int x, int y);
  // The same for the key of a loop pad, latch, break, pitch shift or bank while the panel is
  // up: the pads under the panel are reached so. False for any other key or moment.
  bool LearnKey(std::int16_t code);
  void Learn(std::int16_t code);
  void ButtonDown(int x, int y);
  void ButtonUp(int x, int y);
  // The song screen's tempo, effects and mix-file commands (its release test's command values).
  void MixCommand(ScreenCommand command);
  // The mix commands on the current song, with the dialog layer made on first use; none
  // without one.
  std::optional<MixCommands> Commands();

  Host& host_;
  ProgramFiles files_;
  MidiSettings midiSettings_;
  std::unique_ptr<platform::Window> window_;
  // Made with the first dialog; it draws on the window, so it goes before it.
  std::unique_ptr<platform::DialogLayer> dialogs_;
  std::filesystem::path savedDirectory_;
  std::unique_ptr<EventTrace> trace_;
  MixFolders mixFolders_;    // where the mix dialogs start, remembered for the whole run
  ProgramKeys programKeys_;  // what the keys leave for every song of the run
  // Every recording kept as a take; none without a data folder. It outlives the songs.
  std::unique_ptr<TakeJournal> takes_;
  bool soundLost_ = false;
  SharedSession shared_{nullptr};
  std::string footLine_;  // the line drawn at the screen's foot
  std::unique_ptr<MidiClock> midiClock_;
  bool clockRunning_ = false;  // the MIDI clock was told of the performance that runs
};

// The files for a song named on the command line: the song itself, and the pictures from the
// "drivers" folder beside it when that holds both, else from `installedDrivers`.
ProgramFiles FilesForSong(const std::filesystem::path& song,
                          const std::filesystem::path& installedDrivers);

// 1 when the file can be opened for reading. A path with a drive letter cannot exist here.
int FileExists(std::string_view path);
// Reads a bitmap file into `picture` at (x, y): 1, or 0.
int LoadPictureFile(std::string_view path, CGraphicRaw& picture, int x, int y);
// 1 when the machine has more than `thresholdKb` kilobytes above the first megabyte.
int EnoughPhysicalMemory(Host& host, std::uint64_t thresholdKb);
