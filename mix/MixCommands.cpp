/*
 * Runs the song screen's mix commands and the file dialogs they use. MixFolders picks where each
 * dialog starts and remembers the folder of each chosen file. AskFile wraps the platform dialog,
 * leaves the current directory unchanged, and returns the path and, for exports, the chosen type.
 * Saving writes the mix's track and takes the new name only on success. Exporting turns the
 * writable audio formats into dialog filters and runs an AudioExport behind a progress dialog
 * until it ends.
 */
#include "mix/MixCommands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "mix/ExportProgressDialog.h"
#include "mix/MixDialogs.h"
#include "mix/MixFile.h"
#include "mix/TakeJournal.h"
#include "platform/Services.h"
#include "song/Song.h"

namespace fs = std::filesystem;

// Example: "A|*.a|B|*.b||" splits at "|" into A, *.a, B, *.b and an empty part, which gives two
// pairs. An empty description ends the list, and an unpaired last part is dropped.
std::vector<platform::FileDialog::Filter> FilterPairs(std::string_view filter) {
  std::vector<platform::FileDialog::Filter> pairs;
  if (filter.empty()) return pairs;
  const char separator = filter.back();
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = filter.find(separator, start);
    if (end == std::string_view::npos) break;
    parts.emplace_back(filter.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
    pairs.push_back({parts[i], parts[i + 1]});
  }
  return pairs;
}

std::filesystem::path MixFolders::Start() {
  std::error_code error;
  // Tried in order: the last folder chosen, a subfolder of the music folder (created when
  // missing), home, the current directory and finally ".". Each is used only if it is an existing
  // directory.
  if (!last_.empty() && fs::is_directory(last_, error)) return last_;
  if (const auto music = config_.Music(); music && fs::is_directory(*music, error)) {
    const fs::path ours = fs::path(*music) / kMusicSubfolder;
    // A failed creation goes into `error` and is judged by the directory check that follows.
    fs::create_directory(ours, error);
    if (fs::is_directory(ours, error)) return ours;
  }
  if (const fs::path home = Home(); !home.empty() && fs::is_directory(home, error)) return home;
  const fs::path current = fs::current_path(error);
  return error ? fs::path(".") : current;
}

std::filesystem::path MixFolders::OpenStart(bool mixOpen) {
  std::error_code error;
  const fs::path takes = Takes();
  // With no named mix open, the takes folder comes first when it exists.
  if (!mixOpen && !takes.empty() && fs::is_directory(takes, error)) return takes;
  return Start();
}

std::filesystem::path MixFolders::Takes() {
  return TakeJournal::FolderFor(config_);
}

std::filesystem::path MixFolders::Home() {
  const auto home = config_.Home();
  return home ? fs::path(*home) : fs::path();
}

namespace {

bool AskFile(platform::DialogLayer& dialogs, MixFolders& folders, platform::FileDialog::Mode mode,
             std::vector<platform::FileDialog::Filter> filters, std::string_view caption,
             std::string& path, const fs::path& start, int* type = nullptr) {
  std::error_code error;
  // If current_path fails, the saved path is empty and the directory is not restored afterwards.
  const fs::path saved = fs::current_path(error);
  platform::FileDialog dialog(dialogs, mode, std::string(caption), std::move(filters), start,
                              folders.Home());
  const bool chosen = dialogs.RunModal(dialog) == platform::Dialog::kOk;
  // The dialog browses without moving the current directory; it is put back all the same.
  if (!saved.empty()) fs::current_path(saved, error);
  if (chosen) {
    path = dialog.Chosen().string();
    folders.Chose(dialog.Chosen());
    // The index of the selected type filter, in the order the filters were given.
    if (type) *type = dialog.Item(platform::FileDialog::kTypes).selected;
  }
  return chosen;
}

}  // namespace

bool AskOpenFile(platform::DialogLayer& dialogs, MixFolders& folders, std::string_view filter,
                 std::string_view caption, std::string& path, bool mixOpen) {
  return AskFile(dialogs, folders, platform::FileDialog::Mode::open, FilterPairs(filter), caption,
                 path, folders.OpenStart(mixOpen));
}

bool AskSaveFile(platform::DialogLayer& dialogs, MixFolders& folders, std::string_view filter,
                 std::string_view caption, std::string& path) {
  return AskFile(dialogs, folders, platform::FileDialog::Mode::save, FilterPairs(filter), caption,
                 path, folders.Start());
}

bool AskSaveFile(platform::DialogLayer& dialogs, MixFolders& folders,
                 std::vector<platform::FileDialog::Filter> filters, std::string_view caption,
                 std::string& path, int& type) {
  return AskFile(dialogs, folders, platform::FileDialog::Mode::save, std::move(filters), caption,
                 path, folders.Start(), &type);
}

void MixCommands::Box(const std::string& text, const std::string& caption) {
  platform::ShowBox(text, caption, platform::BoxButtons::Ok, owner_);
}

void MixCommands::TempoDialog() {
  TempoPresetDialog dialog(dialogs_, song_);
  dialogs_.RunModal(dialog);
}

void MixCommands::EffectsDialog() {
  EffectsPresetDialog dialog(dialogs_, song_);
  dialogs_.RunModal(dialog);
}

void MixCommands::OpenMix() {
  std::string path;
  // The mix counts as open only when it has both a track and a file name.
  if (!AskOpenFile(dialogs_, folders_, kOpenFilter, kOpenCaption, path,
                   song_.mix.Track() != nullptr && !song_.mix.fileName.empty())) {
    return;
  }
  const MixOpen result = OpenMixFile(song_.mix, path);
  if (result != MixOpen::ok) {
    const MixMessage message = MixOpenMessage(result, path);
    Box(message.text, message.caption);
  }
}

void MixCommands::ClearMix() {
  MixSlot& mix = song_.mix;
  // Confirmation is asked only when there is a mix; the cleared message shows in both cases.
  if (mix.Track()) {
    if (platform::ShowBox("Erase your current mix?", "", platform::BoxButtons::YesNo, nullptr) ==
        platform::BoxAnswer::No) {
      return;
    }
    mix.Clear();
    mix.modified = 0;
  }
  platform::ShowBox("Your mix track has been cleared.", "", platform::BoxButtons::Ok, nullptr);
}

bool MixCommands::DemoMix() {
  // A demo track with a loop length of 0 counts as no demo mix.
  if (song_.demoMixTrack.loopLength == 0) {
    Box("This song has no Demo mix!", kCaption);
    return false;
  }
  Box("Demo mix loaded.", kCaption);
  song_.mix.UseDemo(song_.demoMixTrack);
  return true;
}

bool MixCommands::HasMix() {
  if (song_.mix.Track()) return true;
  platform::ShowBox("Your mix track is empty!", kCaption, platform::BoxButtons::Ok, nullptr);
  return false;
}

void MixCommands::SaveMix() {
  const fs::path file = song_.mix.fileName;
  const fs::path takes = folders_.Takes();
  // A mix whose file is a take in the takes folder is treated like an unnamed one, and Save asks
  // for a name.
  const bool take = !takes.empty() && file.parent_path() == takes &&
                    TakeJournal::IsTakeName(file.filename().string());
  Save(file.empty() || take, kSaveFilter);
}

void MixCommands::SaveMixAs() {
  Save(true, kSaveAsFilter);
}

void MixCommands::Save(bool ask, const char* filter) {
  if (!HasMix()) return;
  std::string path = song_.mix.fileName;
  if (ask && !AskSaveFile(dialogs_, folders_, filter, kSaveCaption, path)) return;
  // The writer replaces a file only by a complete new one: a mix without events, or a disk
  // that refuses the write, leaves the old file as it was. Only a file that was written
  // becomes the mix's: a failed name is not tried again by the next save.
  errno = 0;
  // errno was cleared above, so a failure that sets none reports the empty-mix text instead.
  if (song_.mix.Track()->SaveData(path) != 0) {
    Box(WriteFailureText(path, errno), "File Write Error");
    return;
  }
  song_.mix.NameFile(path);
}

void MixCommands::ExportAudio(const ExportRender& render) {
  if (!HasMix()) return;
  const std::vector<AudioFormatInfo> formats = WritableAudioFormats();
  std::vector<platform::FileDialog::Filter> filters;
  for (const AudioFormatInfo& format : formats) {
    filters.push_back({format.description, std::string("*") + format.extension});
  }
  std::string path;
  int type = 0;
  if (!AskSaveFile(dialogs_, folders_, filters, kExportCaption, path, type)) return;
  // There is one filter per format in the same order, so the type index picks the format; a
  // negative index falls back to the first.
  const AudioFormatInfo& format = formats.at(type >= 0 ? static_cast<std::size_t>(type) : 0);
  // The type chosen decides the format; a name without its extension gets it.
  if (AudioFormatForPath(path) != format.format &&
      !(format.format == AudioFormat::wav24 && AudioFormatForPath(path) == AudioFormat::wav16)) {
    // Example: the name "song" with a type whose extension is ".wav" becomes "song.wav". The
    // dialog judged the name without the extension, so replacing is asked here. A wav24 choice
    // keeps a path that already maps to wav16.
    path += format.extension;
    std::error_code error;
    if (fs::exists(path, error) &&
        platform::Ask(dialogs_, path + " already exists.\nDo you want to replace it?",
                      kExportCaption, platform::BoxButtons::YesNo) != platform::BoxAnswer::Yes) {
      return;
    }
  }
  // The constructor starts the render thread at once.
  AudioExport job(render, path, format.format);
  ExportProgressDialog progress(job, fs::path(path).filename().string());
  dialogs_.RunModal(progress);
  // A progress dialog closed any other way than by the export's end stops it.
  if (job.Current() == AudioExport::State::running) job.Cancel();
  // After Wait the state is final; a cancelled export ends without a message.
  job.Wait();
  if (job.Current() == AudioExport::State::failed) {
    Box("The mix was not exported.\n" + job.Error(), kExportCaption);
  }
}

std::string WriteFailureText(std::string_view path, int error) {
  std::string text(path);
  text += "\n";
  // An error of 0 means the write failed without setting errno, and is read as a mix with no
  // events.
  text += error ? std::strerror(error) : "The mix holds no events.";
  return text;
}
