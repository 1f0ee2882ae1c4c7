/*
 * Loads MIDI pad bindings, moves controller bytes into the window's queue and learns new bindings.
 * LoadMapping rebuilds the map from the default, then applies the song's file and then the user's,
 * keeping the user's file for later saves. Drain feeds the port's bytes through parser_ and posts
 * each complete message, and Take later turns one into a pad event. Take tracks which pads are
 * down and swallows the learning press and its release. Bind rewrites the user's file from
 * userFile_, so LoadMapping must run before any learning.
 */
#include "shell/MidiPads.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/ConfigDirectories.h"
#include "platform/ReplaceFile.h"

namespace {

// The user's mapping lies beside the installation marker's folder.
constexpr const char* kUserMapping = "midi.toml";

}  // namespace

std::string SongMidiMappingPath(const std::string& song) {
  return std::filesystem::path(song).replace_extension(".midi.toml").string();
}

std::string UserMidiMappingPath(platform::ConfigDirectories& config) {
  const std::optional<std::string> user = config.User();
  // Empty when there is no user directory; LoadMapping then skips it and Bind saves nothing.
  return user ? *user + "/" + platform::kProgramConfigFolder + "/" + kUserMapping : std::string();
}

void MidiPads::LoadMapping(const std::string& songMapping, const std::string& userMapping) {
  // Starting from the default means a second load does not keep bindings from the previous song's
  // file.
  map = MidiMap::Default();
  userMapping_ = userMapping;
  userFile_ = MidiMapFile{};
  std::error_code missing;
  for (const std::string* path : {&songMapping, &userMapping}) {
    // A file that is absent, or whose existence cannot be checked, is skipped without a message;
    // only files that exist but fail to parse are reported.
    if (path->empty() || !std::filesystem::exists(*path, missing)) continue;
    std::string error;
    std::optional<MidiMapFile> file = ReadMidiMapFile(*path, error);
    if (!file) {
      std::fprintf(stderr, "dravik: %s; the mapping file is left out\n", error.c_str());
    } else {
      file->ApplyTo(map);
    }
    // userFile_ keeps even an empty result, so Bind refuses to overwrite a broken file. A missing
    // user file leaves the empty MidiMapFile, so learning creates one.
    if (path == &userMapping) userFile_ = std::move(file);
  }
}

void MidiPads::Open(std::unique_ptr<platform::MidiInput> input, const std::string& port,
                    std::function<void()> wake) {
  // The old port closes first, so a failed open leaves no input rather than the previous one.
  input_.reset();
  if (!input) {
    std::fprintf(stderr, "dravik: no MIDI input: no MIDI system\n");
    return;
  }
  std::string error;
  if (!input->Open(port, std::move(wake), error)) {
    std::fprintf(stderr, "dravik: no MIDI input: %s\n", error.c_str());
    return;
  }
  input_ = std::move(input);
  std::fprintf(stderr, "dravik: MIDI input: %s\n", input_->PortName().c_str());
}

void MidiPads::Close() {
  input_.reset();
}

void MidiPads::Drain(platform::Window& window) {
  if (!input_) return;
  platform::MidiBytes bytes;
  while (input_->Poll(bytes)) {
    // A message may be split across polls; parser_ keeps its state between them, and Feed reports
    // only complete messages.
    for (int i = 0; i < bytes.size; ++i) {
      MidiMessage message;
      if (!parser_.Feed(bytes.data[i], message)) continue;
      platform::Message queued;
      queued.kind = platform::Message::midi;
      queued.midiBytes[0] = message.status;
      queued.midiBytes[1] = message.data1;
      queued.midiBytes[2] = message.data2;
      window.PostMessage(queued);
    }
  }
}

std::optional<PadEvent> MidiPads::Take(const MidiMessage& message) {
  const std::optional<PadTouch> touch = MidiMap::Touch(message);
  if (!touch || !map.Hears(message)) return std::nullopt;
  const bool wasDown = down_[Index(touch->pad)];
  // The down state is recorded before learning, so the learned pad's next press is not taken for a
  // repeat.
  down_[Index(touch->pad)] = touch->down;
  if (learning_ && touch->down) {
    Bind(touch->pad, *learning_);
    learning_.reset();
    learnedPad_ = touch->pad;
    return std::nullopt;
  }
  if (learnedPad_ && *learnedPad_ == touch->pad && !touch->down) {
    learnedPad_.reset();
    return std::nullopt;
  }
  std::optional<PadEvent> event = map.Translate(message);
  // A second press with no release between, such as a repeated note-on, plays only a tick.
  if (event && touch->down && wasDown) event->code = SongEvent::kTick;
  return event;
}

void MidiPads::Bind(MidiPad pad, std::int16_t code) {
  map.Bind(pad, code);
  // The flag stays false unless the file is actually written below.
  bindingSaved_ = false;
  if (userMapping_.empty()) return;
  if (!userFile_) {
    std::fprintf(stderr, "dravik: %s has errors; the new binding is not saved\n",
                 userMapping_.c_str());
    return;
  }
  userFile_->Set(pad, code);
  const std::string text = userFile_->Text();
  std::error_code error;
  // A failure to create the folder is ignored here; ReplaceFile's result decides whether the
  // binding counts as saved.
  std::filesystem::create_directories(std::filesystem::path(userMapping_).parent_path(), error);
  bindingSaved_ = platform::ReplaceFile(userMapping_, text.data(), text.size());
  if (!bindingSaved_) {
    std::fprintf(stderr, "dravik: %s cannot be written; the new binding is not saved\n",
                 userMapping_.c_str());
  }
}
