#include "midi/MixCommands.h"

#include <filesystem>
#include <system_error>

#include "document/Song.h"
#include "midi/MixDialogs.h"
#include "midi/MixFile.h"
#include "platform/Services.h"

namespace fs = std::filesystem;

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

namespace {

bool AskFile(platform::DialogLayer& dialogs, platform::FileDialog::Mode mode,
             std::string_view filter, std::string_view caption, std::string& path) {
  std::error_code error;
  const fs::path saved = fs::current_path(error);
  platform::FileDialog dialog(dialogs, mode, std::string(caption), FilterPairs(filter),
                              error ? fs::path(".") : saved);
  const bool chosen = dialogs.RunModal(dialog) == platform::Dialog::kOk;
  // The dialog browses without moving the current directory; it is put back all the same.
  if (!saved.empty()) fs::current_path(saved, error);
  if (chosen) path = dialog.Chosen().string();
  return chosen;
}

}  // namespace

bool AskOpenFile(platform::DialogLayer& dialogs, std::string_view filter, std::string_view caption,
                 std::string& path) {
  return AskFile(dialogs, platform::FileDialog::Mode::open, filter, caption, path);
}

bool AskSaveFile(platform::DialogLayer& dialogs, std::string_view filter, std::string_view caption,
                 std::string& path) {
  return AskFile(dialogs, platform::FileDialog::Mode::save, filter, caption, path);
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
  if (!AskOpenFile(dialogs_, kOpenFilter, kOpenCaption, path)) return;
  const MixOpen result = OpenMixFile(song_.mix, path);
  if (result != MixOpen::ok) {
    const MixMessage message = MixOpenMessage(result, path);
    Box(message.text, message.caption);
  }
}

void MixCommands::SaveMix() {
  Save(song_.mix.fileName.empty(), kSaveFilter);
}

void MixCommands::SaveMixAs() {
  Save(true, kSaveAsFilter);
}

void MixCommands::Save(bool ask, const char* filter) {
  // The song screen offers saving only with a mix and says so itself; without one there is
  // nothing to write.
  if (!song_.mix.Track()) {
    platform::ShowBox("Your mix track is empty!", "Dravik");
    return;
  }
  if (ask) {
    std::string path;
    if (!AskSaveFile(dialogs_, filter, kSaveCaption, path)) return;
    song_.mix.NameFile(path);
  }
  // The writer replaces a file only by a complete new one: a mix without events, or a disk
  // that refuses the write, leaves the old file as it was.
  if (song_.mix.Track()->SaveData(song_.mix.fileName) != 0)
    Box(song_.mix.fileName, "File Write Error");
}
