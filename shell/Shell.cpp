#include "shell/Shell.h"

#include "song/SongLoader.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "archive/Exceptions.h"
#include "audio/SoundSystem.h"
#include "memory/Pools.h"
#include "mix/MixCommands.h"
#include "mix/MixRender.h"
#include "platform/Framebuffer.h"
#include "platform/Path.h"
#include "platform/Services.h"
#include "screens/PixelText.h"
#include "song/Song.h"

namespace {

// When a song could not be loaded for want of memory, the heap is asked to compact itself for
// this many bytes: more than the 4 MiB song pool, so that the next try finds room for the pool
// and the song's pictures. Its answer is not used.
constexpr std::size_t kCompactRequest = 6000000;
// At or below this much extended memory (kilobytes above the first megabyte) the start-up warns
// of less than 16 megabytes: a round figure under the 15360 KB that 16 megabytes hold there.
constexpr std::uint64_t kLeastExtendedMemoryKb = 15000;

}  // namespace

ProgramFiles FilesForSong(const std::filesystem::path& song,
                          const std::filesystem::path& installedDrivers) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path drivers = song.parent_path() / "drivers";
  if (!fs::is_regular_file(drivers / "credits.bmp", error) ||
      !fs::is_regular_file(drivers / "dravik.bmp", error)) {
    drivers = installedDrivers;
  }
  return {song.string(), (drivers / "credits.bmp").string(), (drivers / "dravik.bmp").string()};
}

int FileExists(std::string_view path) {
  // A drive-qualified path names nothing on this system.
  if (path.size() > 1 && path[1] == ':') return 0;
  CFile file;
  return file.Open(path, CFile::Mode::read) ? 1 : 0;
}

int LoadPictureFile(std::string_view path, CGraphicRaw& picture, int x, int y) {
  picture.x = static_cast<std::uint16_t>(x);
  picture.y = static_cast<std::uint16_t>(y);
  return picture.LoadFromFile(path) == CGraphicRaw::kOk ? 1 : 0;
}

int EnoughPhysicalMemory(Host& host, std::uint64_t thresholdKb) {
  return host.ExtendedMemoryKb() > thresholdKb ? 1 : 0;
}

Shell::~Shell() {
  midiClock_.reset();
  midi.Close();  // its thread wakes the window
  if (songLoaded || currentSong) SongCleanUp();
}

void Shell::Box(std::string_view text, const char* caption) {
  platform::ShowBox(text, caption, platform::BoxButtons::Ok, window_.get());
}

bool Shell::Fail(std::string_view text, const std::string& path) {
  Box(text);
  std::fprintf(stderr, "dravik: %.*s (%s)\n", static_cast<int>(text.size()), text.data(),
               platform::NativePath(path).c_str());
  return Abandon();
}

bool Shell::Abandon() {
  CloseDown();
  return false;
}

void Shell::CloseDown() {
  midi.Close();
  dialogs_.reset();
  window_.reset();
}

bool Shell::StartUp() {
  if (!OpenWindow()) return false;
  // The journal's writer thread starts with the program, not with the object: a shell made
  // before a fork runs in the child.
  if (const auto folder = mixFolders_.Takes(); !folder.empty()) {
    takes_ = std::make_unique<TakeJournal>(folder, platform::SystemFileOperations());
  }
  std::error_code error;
  savedDirectory_ = std::filesystem::current_path(error);
  if (!CheckMachine()) return false;
  // The checks may have moved the current directory; every file name is relative to the one
  // at entry.
  if (!savedDirectory_.empty()) std::filesystem::current_path(savedDirectory_, error);

  if (!startupPool.ReserveMemoryPool(kStartupPoolSize)) {
    Box("Not enough physical memory to load this demo.\nQuit other applications or re-boot and "
        "try again.");
    startupPool.ReleaseMemoryPool();
    return Abandon();
  }
  if (!FileExists(files_.song)) return Fail("Can't find Song File", files_.song);
  if (!ReadStartPicture(
          files_.credits, creditsPicture,
          "Invalid installation (drivers\\credits.bmp not foudn).  Run 'install.bat'.",
          "Trouble loading drivers\\credits.bmp.") ||
      !ReadStartPicture(files_.loading, loadingPicture, "Can't find Loading Graphics File",
                        "Trouble loading drivers\\dravik.bmp.")) {
    return false;
  }
  loadingPicture->UsePalette(window_->Surface());
  loadingPicture->DrawCentred(window_->Surface());
  window_->PresentNow();  // the load blocks the loop

  if (LoadSong(files_.song.c_str()) != 1) return Fail("Error Loading Song File", files_.song);
  songLoaded = 1;
  window_->Surface().Fill(0);
  window_->PostMessage({platform::Message::paint});
  OpenMidi();
  shared_ = SharedSession(host_.CreateLinkSession());
  if (joinSession) ToggleSession();
  if (midiClock || !midiClockPort.empty()) OpenMidiClock();
  return true;
}

void Shell::OpenMidi() {
  midi.LoadMapping(SongMidiMappingPath(files_.song), midiSettings_.userMapping);
  platform::Window* window = window_.get();
  midi.Open(host_.CreateMidiInput(), midiSettings_.port, [window] { window->Wake(); });
  currentSong->screen.ShowPanelLine(PortLine());
}

std::string Shell::PortLine() const {
  // Clicks reach the pads the panel leaves in sight; the keys reach every one.
  if (midi.PortName().empty()) return "MIDI: none";
  return "MIDI learn: press a pad key or click stop";
}

bool Shell::LearnClick(int x, int y) {
  if (midi.PortName().empty()) return false;
  const int target = currentSong->screen.LearnTest(x, y);
  if (target < 0) return false;
  Learn(static_cast<std::int16_t>(target));
  return true;
}

bool Shell::LearnKey(std::int16_t code) {
  // While the panel is up the song is stopped: the key of a loop pad or an indicator chooses
  // what the next pad pressed on the controller plays.
  const bool pad = (code >= 0 && code < kLoops) || code == SongEvent::kLatch ||
                   code == SongEvent::kBreak || code == SongEvent::kPitchShift ||
                   code == SongEvent::kBank;
  if (!pad || !currentSong->screen.overlayShown || midi.PortName().empty()) return false;
  Learn(code);
  return true;
}

void Shell::Learn(std::int16_t code) {
  midi.Learn(code);
  currentSong->screen.ShowPanelLine("MIDI learn: press a pad for " +
                                    std::string(PadFunctionName(code)));
}

bool Shell::OpenWindow() {
  if (!host_.RegisterWindowClass()) {
    platform::ShowBox("RegisterClass failure", kWindowCaption);
    return false;
  }
  window_ = host_.CreateMainWindow();
  if (!window_) {
    platform::ShowBox("CreateWindow failure", kWindowCaption);
    return false;
  }
  return true;
}

bool Shell::CheckMachine() {
  std::string report;
  window_->PresentNow();  // the black window behind the sound-card question
  if (!host_.ValidateSoundCard(report)) {
    report +=
        "\nThere is a problem with your sound card's DirectSound driver.\nDravik will not be "
        "able to run.\nDo you want to try anyway?";
    if (platform::ShowBox(report, kProgramCaption, platform::BoxButtons::YesNo, window_.get()) ==
        platform::BoxAnswer::No) {
      return Abandon();
    }
  }
  if (!EnoughPhysicalMemory(host_, kLeastExtendedMemoryKb)) {
    Box("You have less than 16 Megabytes of RAM.\nYou may experience performance problems.");
  }
  return true;
}

bool Shell::ReadStartPicture(const std::string& path, std::unique_ptr<CGraphicRaw>& picture,
                             std::string_view missing, std::string_view unreadable) {
  if (!FileExists(path)) return Fail(missing, path);
  picture = std::make_unique<CGraphicRaw>();
  if (!LoadPictureFile(path, *picture, 0, 0)) return Fail(unreadable, path);
  return true;
}

void Shell::SongCleanUp() {
  delete currentSong;  // before the pool it lives in is released
  songPool.ReleaseMemoryPool();
  currentSong = nullptr;
  songLoaded = 0;
}

int Shell::LoadSong(const char* fileName) {
  bool waiting = false;
  const SongRead read = ReadSongFile(fileName, currentSong, [&] {
    window_->SetWaitCursor(true);
    waiting = true;
  });
  if (read.outcome != SongRead::loaded) {
    // The box comes while the wait cursor is still up; then the clean-up.
    Box(read.text, read.caption.c_str());
    if (read.outcome == SongRead::poolRefused) {
      songPool.ReleaseMemoryPool();
      currentSong = nullptr;
      songLoaded = 0;
    } else {
      SongCleanUp();
    }
    if (read.compactHeap) platform::services().memory->Compact(kCompactRequest);
    if (waiting) window_->SetWaitCursor(false);
    return 0;
  }
  currentSong->AttachScreen(window_->Surface());
  SongView* view = &currentSong->screen;
  if (!eventTrace.empty()) {
    if (std::FILE* out = std::fopen(platform::NativePath(eventTrace).c_str(), "w")) {
      trace_ = std::make_unique<EventTrace>(out, currentSong->screen, host_.Clock());
      view = trace_.get();
    } else {
      std::fprintf(stderr, "dravik: %s cannot be written; no events are traced\n",
                   eventTrace.c_str());
    }
  }
  currentSong->Attach(host_.Clock(), *view, programKeys_);
  if (takes_) {
    takes_->SetSong(std::filesystem::path(platform::NativePath(fileName)).stem().string());
    currentSong->mix.KeepTakes(takes_.get(), currentSong->beatsPerBar);
  }
  currentSong->ShowSong();
  window_->SetWaitCursor(false);
  return 1;
}

int Shell::IdleProcess() {
  if (!songLoaded) return 1;
  DispatchSongEvent(SongEvent::kTick, KeyDirection::kNone);
  if (currentSong) WatchSound();
  if (currentSong) FollowSession();
  if (currentSong) TellMidiClock();
  if (currentSong && !currentSong->running) ReportTakes();
  return 1;
}

void Shell::OpenMidiClock() {
  std::unique_ptr<platform::MidiOutput> out = host_.CreateMidiOutput();
  std::string error = "no MIDI system";
  if (!out || !out->Open(midiClockPort, kClockPortName, error)) {
    std::fprintf(stderr, "dravik: no MIDI clock is sent: %s\n", error.c_str());
    return;
  }
  midiClock_ =
      std::make_unique<MidiClock>(std::move(out), currentSong->songTrack.midiData.GetPpq());
}

void Shell::TellMidiClock() {
  if (!midiClock_) return;
  CSong& song = *currentSong;
  if (!song.running) {
    if (clockRunning_) midiClock_->Stop();
    clockRunning_ = false;
    return;
  }
  const Performance& p = song.performance;
  const std::uint32_t tick = song.CurrentTick();
  // The slope over a long span, so that the own clock's rounding to the nanosecond is lost.
  constexpr std::uint32_t kSpan = 48000;
  const double nsPerTick = static_cast<double>(p.DueNs(tick + kSpan) - p.DueNs(tick)) / kSpan;
  if (nsPerTick <= 0) return;
  const std::int64_t heard = p.DueNs(tick) + song.synth.Sound().HeardAfterNs();
  if (clockRunning_) {
    midiClock_->Follow(tick, heard, nsPerTick);
  } else {
    midiClock_->Start(tick, heard, nsPerTick);
    clockRunning_ = true;
  }
}

void Shell::ToggleSession() {
  if (!shared_.Available()) {
    std::fprintf(stderr, "dravik: no shared session can be joined on this machine\n");
    return;
  }
  shared_.Toggle(*currentSong);
  DrawFootLine();
}

void Shell::FollowSession() {
  CSong& song = *currentSong;
  const std::int64_t now = host_.Clock().Nanoseconds();
  const float tempo = song.tempo;
  const SharedSession::Action action = shared_.Poll(song, now, song.synth.Sound().HeardAfterNs());
  if (trace_ && song.tempo != tempo) trace_->Tempo(song.tempo);
  switch (action) {
    case SharedSession::Action::start:
      if (!song.running) {
        song.screen.ClosePanel();
        StartSong();
      }
      break;
    case SharedSession::Action::stop:
      DispatchSongEvent(SongEvent::kStop, KeyDirection::kUp);
      break;
    case SharedSession::Action::none:
      break;
  }
  if (currentSong && shared_.FootLine() != footLine_) DrawFootLine();
}

void Shell::DrawFootLine() {
  if (!window_ || !songLoaded) return;
  const std::string line = shared_.FootLine();
  if (line.empty() && !footLine_.empty()) {
    // Left: the screen is drawn again without it.
    footLine_.clear();
    window_->PostMessage({platform::Message::paint});
    return;
  }
  footLine_ = line;
  if (footLine_.empty()) return;
  platform::Framebuffer& surface = window_->Surface();
  constexpr int kWidth = 160, kMargin = 2;
  const int top = surface.Height() - kTextLineHeight - kMargin;
  if (top < 0 || surface.Width() < kWidth + kMargin) return;
  const platform::MemoryImage picture(
      TextLine(footLine_, kWidth, platform::Rgb{200, 200, 200}, platform::Rgb{0, 0, 0}));
  surface.Blit(picture, {0, 0, picture.Width(), picture.Height()},
               {kMargin, top, kMargin + kWidth, top + kTextLineHeight});
}

void Shell::ReportTakes() {
  if (!takes_) return;
  for (const std::string& report : takes_->TakeReports()) {
    std::fprintf(stderr, "dravik: %s\n", report.c_str());
    currentSong->screen.ShowPanelLine(report);
  }
}

void Shell::WatchSound() {
  const bool lost = currentSong->running && currentSong->synth.Sound().OutputLost();
  if (lost == soundLost_) return;
  soundLost_ = lost;
  currentSong->screen.ShowPanelLine(lost ? kSoundLostLine : PortLine());
}

int Shell::DispatchSongEvent(std::int16_t code, std::int16_t direction) {
  try {
    currentSong->HandleEvent(code, direction);
  } catch (const CException&) {
    Box("An unknown problem occurred while playing this song (Out of Memory?).");
    if (window_) window_->PostMessage({platform::Message::close});
    return 0;
  }
  return 1;
}

void Shell::Shutdown() {
  creditsPicture.reset();
  loadingPicture.reset();
  startupPool.ReleaseMemoryPool();
  if (songLoaded) SongCleanUp();
  CloseDown();
  quit = true;
}

void Shell::PostKey(platform::Message::Kind kind, int key) {
  platform::Message message;
  message.kind = kind;
  message.key = key;
  window_->PostMessage(message);
}

void Shell::StartSong() {
  CSong& song = *currentSong;
  if (song.InitSound(window_->Id(), kDriverDirectory, 2) != 0) {
    char text[CSynth::kErrorTextSize];
    song.synth.GetErrorText(text);
    Box(text, "Trouble initializing audio hardware.");
    window_->PostMessage({platform::Message::close});
    return;
  }
  const std::int64_t heardAfter = song.synth.Sound().HeardAfterNs();
  if (shared_.Joined()) {
    shared_.StartSong(song, host_.Clock().Nanoseconds(), heardAfter);
  } else {
    song.StartPerformance();
  }
  if (!trace_) return;
  trace_->Started();
  if (song.performance.Following()) {
    trace_->StartsOnBeat(song.performance.StartBeat(), song.performance.DueNs(0) + heardAfter);
  }
}

void Shell::HandleMessage(const platform::Message& message) {
  using platform::Message;
  switch (message.kind) {
    case Message::paint:
      Paint();
      break;
    case Message::close:
      Shutdown();
      break;
    case Message::quit:
      quit = true;
      break;
    case Message::keyDown:
      if (creditsShowing || !songLoaded) break;
      KeyDown(message.key, (message.keyData & Message::kRepeatBit) != 0);
      break;
    case Message::keyUp:
      // Without a song only Y maps, and its code acts only with a song.
      if (creditsShowing || !songLoaded) break;
      KeyUp(message.key);
      break;
    case Message::buttonDown:
      if (creditsShowing || !songLoaded) break;
      if (LearnClick(message.x, message.y)) break;
      ButtonDown(message.x, message.y);
      break;
    case Message::buttonUp:
      if (creditsShowing) {
        window_->PostMessage({Message::close});
        break;
      }
      if (!songLoaded) break;
      ButtonUp(message.x, message.y);
      break;
    case Message::doubleClick:
      if (!songLoaded) break;
      PostClickKey(Message::keyUp, currentSong->screen.DoubleClickTest(message.x, message.y));
      break;
    case Message::midi:
      if (creditsShowing || !songLoaded) break;
      Pad(message);
      break;
  }
}

void Shell::Pad(const platform::Message& message) {
  SongScreen& screen = currentSong->screen;
  // Learning belongs to the panel: closed, it ends.
  if (midi.Learning() && !screen.overlayShown) {
    midi.StopLearning();
    screen.ShowPanelLine(PortLine());
  }
  const MidiMessage pad{message.midiBytes[0], message.midiBytes[1], message.midiBytes[2]};
  const std::optional<std::int16_t> learning = midi.Learning();
  const std::optional<PadEvent> event = midi.Take(pad);
  if (learning && !midi.Learning()) {
    const MidiPad bound = MidiMap::Touch(pad)->pad;
    screen.ShowPanelLine(
        "MIDI learn: " + std::string(bound.kind == MidiPad::note ? "note " : "control ") +
        std::to_string(bound.number) + " = " + std::string(PadFunctionName(*learning)) +
        (midi.BindingSaved() ? ", saved" : ", not saved"));
  }
  if (!event) return;
  if (event->direction == KeyDirection::kDown) {
    EventDown(event->code, false);
  } else {
    EventUp(event->code);
  }
}

void Shell::Paint() {
  if (creditsShowing) {
    creditsPicture->UsePalette(window_->Surface());
    creditsPicture->DrawCentred(window_->Surface());
  } else if (songLoaded) {
    currentSong->screen.Repaint();
    if (!footLine_.empty()) DrawFootLine();
  }
}

void Shell::KeyDown(int key, bool repeated) {
  if (key == kLinkKey) {
    if (!repeated) ToggleSession();
    return;
  }
  const std::int16_t code = keys.MapKeyToEvent(key, KeyDirection::kDown, currentSong->BankActive());
  if (!repeated && LearnKey(code)) return;
  EventDown(code, repeated);
}

void Shell::KeyUp(int key) {
  if (key == kLinkKey) return;
  EventUp(keys.MapKeyToEvent(key, KeyDirection::kUp, currentSong->BankActive()));
}

void Shell::EventDown(std::int16_t code, bool repeated) {
  if (currentSong->running) {
    // An auto-repeated key is only a tick.
    if (repeated) {
      DispatchSongEvent(SongEvent::kTick, KeyDirection::kNone);
    } else {
      DispatchSongEvent(code, KeyDirection::kDown);
    }
  } else if (code == SongEvent::kStart) {
    // The panel belongs to the stopped song: the start key closes it, as its play button does.
    currentSong->screen.ClosePanel();
    StartSong();
  }
}

void Shell::EventUp(std::int16_t code) {
  if (currentSong->running) {
    DispatchSongEvent(code, KeyDirection::kUp);
  } else if (code == SongEvent::kStop) {
    currentSong->screen.ClosePanel();  // Escape closes the panel
  } else if (code == SongEvent::kAbout) {
    Box("Dravik Demo");
  } else if (code == SongEvent::kCredits) {
    creditsPicture->DrawCentred(window_->Surface());
    creditsShowing = 1;
  }
}

void Shell::ButtonDown(int x, int y) {
  const int result = currentSong->screen.PressTest(x, y);
  if (result != Code(ScreenCommand::demoMix)) {
    PostClickKey(platform::Message::keyDown, result);
    return;
  }
  // The demo mix acts at its press, and starts the song from the main face with play lit.
  std::optional<MixCommands> commands = Commands();
  if (!commands || !commands->DemoMix()) return;
  currentSong->screen.ClosePanel();
  currentSong->screen.LightPlay();
  PostClickKey(platform::Message::keyDown, SongScreen::kReturnKey);
}

void Shell::ButtonUp(int x, int y) {
  const int result = currentSong->screen.ReleaseTest(x, y);
  switch (result) {
    case Code(ScreenCommand::clearMix):
      // Clearing leaves the panel up.
      if (std::optional<MixCommands> commands = Commands()) commands->ClearMix();
      break;
    case Code(ScreenCommand::tempoDialog):
    case Code(ScreenCommand::effectsDialog):
    case Code(ScreenCommand::openMix):
    case Code(ScreenCommand::saveMix):
    case Code(ScreenCommand::saveMixAs):
    case Code(ScreenCommand::exportAudio):
      MixCommand(static_cast<ScreenCommand>(result));
      break;
    default:
      PostClickKey(platform::Message::keyUp, result);
  }
}

void Shell::PostClickKey(platform::Message::Kind kind, int key) {
  PostKey(kind, key);
  // A click on a loop's pad is its key together with the latch key.
  if (IsLoopLetterKey(key)) PostKey(kind, ' ');
}

void Shell::MixCommand(ScreenCommand command) {
  // The panel that offers these commands belongs to the stopped song; a performance started
  // from the keyboard while it is up leaves it on the screen. Then the commands do nothing: a
  // modal dialog would stall the engine's clock, and a new mix would pull the playing one away.
  if (currentSong->running) return;
  std::optional<MixCommands> made = Commands();
  if (!made) return;
  MixCommands& commands = *made;
  switch (command) {
    case ScreenCommand::tempoDialog:
      commands.TempoDialog();
      shared_.TempoSet(currentSong->tempo);
      break;
    case ScreenCommand::effectsDialog:
      commands.EffectsDialog();
      break;
    case ScreenCommand::openMix:
      commands.OpenMix();
      break;
    case ScreenCommand::saveMix:
      commands.SaveMix();
      break;
    case ScreenCommand::saveMixAs:
      commands.SaveMixAs();
      break;
    case ScreenCommand::exportAudio:
      // The progress dialog is modal: while the mix renders on the export's worker, this
      // thread runs no engine pass, takes no key and loads no song, and the song is stopped.
      commands.ExportAudio(MixRender(*currentSong, host_.Clock(),
                                     trace_ ? static_cast<SongView&>(*trace_) : currentSong->screen,
                                     programKeys_));
      break;
    case ScreenCommand::exitButton:
    case ScreenCommand::clearMix:
    case ScreenCommand::demoMix:
      break;  // posted as a key, or done at once instead
  }
  // The command is done: the panel closes, and the song screen, which the dialogs covered in
  // part, is drawn again whole.
  currentSong->screen.ClosePanel();
  window_->PostMessage({platform::Message::paint});
}

std::optional<MixCommands> Shell::Commands() {
  if (!dialogs_) dialogs_ = host_.CreateDialogLayer(*window_);
  if (!dialogs_) return std::nullopt;
  return std::optional<MixCommands>(std::in_place, *currentSong, *dialogs_, window_.get(),
                                    mixFolders_);
}

bool Shell::PeekMessage() {
  midi.Drain(*window_);
  return window_->PeekMessage();
}

int Shell::Run() {
  while (!quit) {
    if (PeekMessage()) {
      HandleMessage(window_->GetMessage());
      if (window_) window_->Present();
      continue;
    }
    IdleProcess();
    if (quit || !window_) break;
    window_->Present();
    if (!window_->HasQueued()) window_->WaitForMessage(WaitNs());
  }
  return 0;
}

std::int64_t Shell::WaitNs() {
  // Asleep until a message comes, unless the next engine pass is due, a change waits to be
  // shown, or the level meter falls before then.
  std::int64_t wait = -1;
  auto until = [&wait](std::int64_t ns) {
    if (ns >= 0 && (wait < 0 || ns < wait)) wait = ns;
  };
  until(window_->PresentDueNs());
  if (shared_.Joined()) until(kSessionPollNs);
  if (songLoaded && currentSong->running) {
    const std::int64_t due = currentSong->NextPassNs();
    const std::int64_t pass =
        due == CSong::kNoPass ? -1 : std::max<std::int64_t>(0, due - host_.Clock().Nanoseconds());
    until(pass);
    // The meter's next lamp goes out then; a frame is the soonest the screen shows it. A pass
    // due within a frame after that draws the meter too, so the loop wakes once for both.
    const std::int64_t falls = currentSong->screen.meter.FallsInMs();
    if (falls >= 0) {
      const std::int64_t frameNs = std::int64_t{window_->FrameMs()} * 1000000;
      const std::int64_t meter = std::max<std::int64_t>(falls * 1000000, frameNs);
      if (pass < 0 || pass - meter > frameNs) until(meter);
    }
  }
  return wait;
}
