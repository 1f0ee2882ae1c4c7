// A MIDI controller's messages: parsing the byte stream, translating messages into song events,
// the mapping files, and learning a binding.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/TomlNesting.h"
#include "platform/fake/FakeConfigDirectories.h"
#include "shell/MidiMap.h"
#include "shell/MidiMapFile.h"
#include "shell/MidiPads.h"

namespace {

namespace fs = std::filesystem;

// Uses a new parser on each call, so running status never carries from one table row to the next;
// each completed message is flattened to status, data1, data2 for easy comparison.
std::vector<std::vector<int>> Parse(const std::vector<std::uint8_t>& bytes) {
  MidiParser parser;
  std::vector<std::vector<int>> messages;
  for (std::uint8_t byte : bytes) {
    MidiMessage message;
    // Feed fills `message` and returns true only when a byte completes a message; bytes that only
    // start a message, or are skipped, return false.
    if (parser.Feed(byte, message)) {
      messages.push_back({message.status, message.data1, message.data2});
    }
  }
  return messages;
}

// Each row feeds its bytes through a fresh parser. For example, in the running-status row the
// bytes 36 0 reuse the earlier 0x99 and become {0x99, 36, 0}. Program change (0xC*) and channel
// pressure (0xD*) take one data byte, so 5 and 6 become two messages, each with data2 0. System
// exclusive (0xF0) and song position (0xF2) clear the running status, so the data bytes after them
// are dropped until a new status arrives.
TEST(MidiParser, KeepsTheRunningStatusAndSkipsWhatIsNoChannelMessage) {
  using Messages = std::vector<std::vector<int>>;
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Messages messages;
  } cases[] = {
      {"whole messages", {0x90, 36, 100, 0x80, 36, 0}, {{0x90, 36, 100}, {0x80, 36, 0}}},
      {"running status: a press and its release as a velocity 0",
       {0x99, 36, 100, 36, 0, 37, 90},
       {{0x99, 36, 100}, {0x99, 36, 0}, {0x99, 37, 90}}},
      {"real-time bytes between the bytes of a message",
       {0x90, 0xF8, 36, 0xFE, 100, 0xFA, 37, 100},
       {{0x90, 36, 100}, {0x90, 37, 100}}},
      {"program change and channel pressure carry one byte",
       {0xC0, 5, 6, 0xD1, 7, 0xB0, 64, 127},
       {{0xC0, 5, 0}, {0xC0, 6, 0}, {0xD1, 7, 0}, {0xB0, 64, 127}}},
      {"system exclusive ends the running status",
       {0x90, 36, 100, 0xF0, 0x7E, 0x01, 0xF7, 37, 100, 0x90, 38, 100},
       {{0x90, 36, 100}, {0x90, 38, 100}}},
      {"a song position ends it too", {0xB0, 1, 2, 0xF2, 3, 4, 5, 6}, {{0xB0, 1, 2}}},
      {"data before any status", {36, 100, 0x90, 40, 1}, {{0x90, 40, 1}}},
      {"a new status in the middle of a message starts over",
       {0x90, 36, 0x80, 37, 0},
       {{0x80, 37, 0}}},
  };
  // `what` names the failing row, since one test covers every case.
  for (const auto& c : cases) EXPECT_EQ(Parse(c.bytes), c.messages) << c.what;
}

// Default binds notes 36 to 51 to loops 0 to 15 (36 gives 0, 40 gives 4, 51 gives 15), notes 52 to
// 57 to song events, and control 64 to latch. A control value of 64 or more is a press; 63 or less
// is a release.
TEST(MidiMap, TranslatesPadsIntoTheKeysEventsAndDirections) {
  MidiMap map = MidiMap::Default();
  using Event = std::optional<PadEvent>;
  const Event none;
  const struct {
    const char* what;
    MidiMessage message;
    Event event;
  } cases[] = {
      {"the first pad presses loop 0", {0x90, 36, 100}, PadEvent{0, KeyDirection::kDown}},
      {"velocity 0 releases", {0x90, 36, 0}, PadEvent{0, KeyDirection::kUp}},
      {"a note-off releases, whatever its velocity",
       {0x80, 51, 64},
       PadEvent{15, KeyDirection::kUp}},
      {"any channel by default", {0x99, 40, 1}, PadEvent{4, KeyDirection::kDown}},
      {"latch", {0x90, 52, 127}, PadEvent{SongEvent::kLatch, KeyDirection::kDown}},
      {"break", {0x80, 53, 0}, PadEvent{SongEvent::kBreak, KeyDirection::kUp}},
      {"bank", {0x90, 54, 127}, PadEvent{SongEvent::kBank, KeyDirection::kDown}},
      {"pitch shift", {0x90, 55, 127}, PadEvent{SongEvent::kPitchShift, KeyDirection::kDown}},
      {"start acts on the press, as Return",
       {0x90, 56, 127},
       PadEvent{SongEvent::kStart, KeyDirection::kDown}},
      {"and its release is a tick", {0x80, 56, 0}, PadEvent{SongEvent::kTick, KeyDirection::kUp}},
      {"stop acts on the release, as Escape",
       {0x80, 57, 0},
       PadEvent{SongEvent::kStop, KeyDirection::kUp}},
      {"and its press is a tick", {0x90, 57, 127}, PadEvent{SongEvent::kTick, KeyDirection::kDown}},
      {"a control above 63 presses",
       {0xB0, 64, 64},
       PadEvent{SongEvent::kLatch, KeyDirection::kDown}},
      {"at 63 it releases", {0xB0, 64, 63}, PadEvent{SongEvent::kLatch, KeyDirection::kUp}},
      {"a note nothing is bound to", {0x90, 60, 100}, none},
      {"a control nothing is bound to", {0xB0, 1, 127}, none},
      {"pitch bend", {0xE0, 0, 64}, none},
      {"polyphonic aftertouch", {0xA0, 36, 100}, none},
  };
  // Translate answers no event for unbound notes or controls, and for message kinds it ignores,
  // such as pitch bend (0xE*) and polyphonic aftertouch (0xA*).
  for (const auto& c : cases) EXPECT_EQ(map.Translate(c.message), c.event) << c.what;

  // A channel filter hears its channel only (channel 10 is status nibble 9).
  map.channel = 10;
  // 0x99 and 0x89 carry nibble 9, which is channel 10, so they pass the filter.
  EXPECT_EQ(map.Translate({0x99, 36, 100}), (PadEvent{0, KeyDirection::kDown}));
  EXPECT_EQ(map.Translate({0x89, 36, 0}), (PadEvent{0, KeyDirection::kUp}));
  // 0x90 is channel 1 and 0xBA is channel 11, so both are ignored once the filter is set.
  EXPECT_EQ(map.Translate({0x90, 36, 100}), none);
  EXPECT_EQ(map.Translate({0xBA, 64, 127}), none);
}

TEST(MidiMapFile, AGoodFileChangesWhatItNamesAndReadsBackItsOwnText) {
  std::string error;
  // Takes the text, a name used in error messages and an error string that is filled on failure;
  // it returns an empty optional when the file is refused.
  const auto file = ParseMidiMapFile(
      "# a controller on channel 10\n"
      "channel = 10\n"
      "[notes]\n"
      "60 = \"loop1\"\n"
      "36 = \"none\"\n"
      "37 = \"stop\"\n"
      "[controls]\n"
      "20 = \"bank\"\n",
      "pads.toml", error);
  ASSERT_TRUE(file) << error;
  MidiMap map = MidiMap::Default();
  // ApplyTo rebinds only the entries the file names; "none" unbinds a pad (kUnbound), and the
  // channel is replaced.
  file->ApplyTo(map);
  EXPECT_EQ(map.channel, 10);
  // Loop names count from 1 while codes count from 0, so "loop1" becomes code 0.
  EXPECT_EQ(map.Code({MidiPad::note, 60}), 0);
  EXPECT_EQ(map.Code({MidiPad::note, 36}), MidiMap::kUnbound);
  EXPECT_EQ(map.Code({MidiPad::note, 37}), SongEvent::kStop);
  EXPECT_EQ(map.Code({MidiPad::control, 20}), SongEvent::kBank);
  EXPECT_EQ(map.Code({MidiPad::note, 38}), 2) << "what the file does not name stays";
  EXPECT_EQ(map.Code({MidiPad::control, 64}), SongEvent::kLatch);

  // Round trip: Text() must write something that parses back to the same channel and bindings.
  const auto again = ParseMidiMapFile(file->Text(), "again.toml", error);
  ASSERT_TRUE(again) << error << "\n" << file->Text();
  EXPECT_EQ(again->channel, file->channel);
  EXPECT_EQ(again->bindings, file->bindings);
}

TEST(MidiMapFile, ABadFileIsRefusedWithItsNameAndLine) {
  const struct {
    const char* text;
    const char* where;
    const char* says;
  } cases[] = {
      {"[notes]\n36 = \"loop1\"\n37 = loop2\n", "pads.toml:3:", ""},
      {"[notes]\n36 = \"loop17\"\n", "pads.toml:2:", "note 36: the function must be"},
      {"[notes]\n36 = 5\n", "pads.toml:2:", "note 36"},
      {"\n[controls]\n128 = \"latch\"\n", "pads.toml:3:", "\"128\" is no control number"},
      {"[notes]\nC3 = \"latch\"\n", "pads.toml:2:", "\"C3\" is no note number"},
      {"channel = 17\n", "pads.toml:1:", "channel must be"},
      {"channel = \"ten\"\n", "pads.toml:1:", "channel must be"},
      {"\n\nchanel = 10\n", "pads.toml:3:", "unknown entry \"chanel\""},
      {"notes = 5\n", "pads.toml:1:", "unknown entry \"notes\""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseMidiMapFile(c.text, "pads.toml", error)) << c.text;
    // rfind(where, 0) == 0 checks that the error begins with "name:line:".
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << c.text << " -> " << error;
    // An empty `says` matches any error, so the first row checks only the position.
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
  }
}

// The parser recurses into dotted keys and nested values: a deep file is refused before it is
// parsed, by its size or its nesting (40,000 levels overflowed the stack).
TEST(MidiMapFile, ADeepOrLargeFileIsRefusedBeforeItIsParsed) {
  // Builds a dotted key with `levels` segments: dotted(3) is "a.a.a".
  auto dotted = [](int levels) {
    std::string key = "a";
    for (int i = 1; i < levels; ++i) key += ".a";
    return key;
  };
  // The first text is about 80,000 bytes, more than the 65536 limit, so the size error, which has
  // no line number, comes before any nesting count. Each of the other texts goes past 64 levels on
  // the line the error names, even the last one, which never closes its brackets.
  const struct {
    std::string text;
    const char* says;
  } cases[] = {
      {"[" + dotted(40000) + "]\n", "pads.toml: larger than 65536 bytes"},
      {"\n[" + dotted(100) + "]\n", "pads.toml:2: nested deeper than 64 levels"},
      {"[notes]\n" + dotted(100) + " = 1\n", "pads.toml:2: nested deeper than 64 levels"},
      {"x = " + std::string(100, '[') + std::string(100, ']') + "\n",
       "pads.toml:1: nested deeper than 64 levels"},
      {"x = [\n" + std::string(30, '{') + "a = {b." + dotted(40) + " = 1}",
       "pads.toml:2: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseMidiMapFile(c.text, "pads.toml", error));
    // The whole message is compared, not just its start.
    EXPECT_EQ(error, c.says) << c.text.substr(0, 40);
  }
  // Dots in values, strings and comments are no nesting.
  std::string error;
  EXPECT_TRUE(ParseMidiMapFile("# " + dotted(100) + "\n[notes] # a.b.c\n36 = \"loop1\"\n",
                               "pads.toml", error))
      << error;
  // TomlNestingWithin reports through `line` where it went too deep; this call is expected to stay
  // within the limit, so `line` is not checked.
  std::size_t line = 0;
  // The limit is 4: the table [a.b] and the key c.d under it reach four levels, while the dots
  // inside floats, strings and multi-line strings add none.
  EXPECT_TRUE(TomlNestingWithin("x = [1.5, 2.5, 3.5, 4.5]\ny = \"" + dotted(100) + "\"\nz = '''\n" +
                                    dotted(100) + "'''\n[a.b]\nc.d = 1\n",
                                4, line));
}

// A scratch folder with a song's mapping and the user's.
class MidiPadsTest : public ::testing::Test {
 protected:
  // The folder name includes the process id, so test processes running at the same time do not
  // share files.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravik-midi-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    songMapping = (dir / "song.midi.toml").string();
    userMapping =
        (dir / "config" / "Dravik Technologies, Inc." / "Dravik Demo" / "midi.toml").string();
  }
  // Removes both mapping files and everything else made under the scratch folder.
  void TearDown() override { fs::remove_all(dir); }

  static void Write(const std::string& path, const std::string& text) {
    // Creates the parent folders first, because the user's mapping lies several folders deep.
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before any Load.
    std::ofstream(path) << text;
  }
  static std::string Read(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  }
  // Loads the mapping and answers what it wrote on standard error.
  std::string Load() {
    // Captures standard error around LoadMapping alone, so each test can compare exactly what
    // loading reported.
    testing::internal::CaptureStderr();
    pads.LoadMapping(songMapping, userMapping);
    return testing::internal::GetCapturedStderr();
  }

  fs::path dir;
  std::string songMapping, userMapping;
  MidiPads pads;
};

TEST_F(MidiPadsTest, TheSongsFileOverridesTheDefaultAndTheUsersFileOverridesBoth) {
  // Files that do not exist are silent: nothing is printed and the default applies.
  EXPECT_EQ(Load(), "");
  EXPECT_EQ(pads.map.Code({MidiPad::note, 36}), 0) << "no files: the default";

  Write(songMapping, "[notes]\n36 = \"break\"\n37 = \"bank\"\n");
  Write(userMapping, "[notes]\n37 = \"latch\"\n");
  EXPECT_EQ(Load(), "");
  EXPECT_EQ(pads.map.Code({MidiPad::note, 36}), SongEvent::kBreak);
  EXPECT_EQ(pads.map.Code({MidiPad::note, 37}), SongEvent::kLatch);
  EXPECT_EQ(pads.map.Code({MidiPad::note, 38}), 2);

  // A bad file is named with its line, and left out.
  Write(songMapping, "[notes]\n36 = \"break\"\n40 = \"brake\"\n");
  // The message starts with the program's prefix, then path:line:, then the reason; "brake" is not
  // an event name.
  EXPECT_EQ(Load().rfind("dravik: " + songMapping + ":3: note 40: the function must be", 0), 0u);
  // Each load starts again from the default: the song's earlier "break" on note 36 is gone along
  // with the refused file, while the user's file still applies.
  EXPECT_EQ(pads.map.Code({MidiPad::note, 36}), 0);
  EXPECT_EQ(pads.map.Code({MidiPad::note, 37}), SongEvent::kLatch);
}

// A mapping that is a folder or a FIFO is left out with its reason; the program starts.
TEST_F(MidiPadsTest, AFolderOrAFifoIsNoMappingFile) {
  // The user's mapping is made a FIFO. Opening one for reading waits for a writer, so the loader
  // has to turn it away by its file type for the test to finish.
  fs::create_directories(songMapping);
  fs::create_directories(fs::path(userMapping).parent_path());
  ASSERT_EQ(::mkfifo(userMapping.c_str(), 0600), 0);
  const std::string said = Load();
  EXPECT_NE(said.find(songMapping + ": a folder, not a file"), std::string::npos) << said;
  EXPECT_NE(said.find(userMapping + ": not a regular file"), std::string::npos) << said;
  EXPECT_EQ(pads.map.Code({MidiPad::note, 36}), 0) << "the default mapping";
}

TEST_F(MidiPadsTest, LearnBindsTheNextPadPressedAndSavesItInTheUsersFile) {
  Write(userMapping, "[controls]\n20 = \"stop\"\n");
  Load();
  pads.Learn(SongEvent::kBank);
  // While learning, only a press binds, and messages that are not presses return no event.
  EXPECT_EQ(pads.Take({0x80, 60, 0}), std::nullopt) << "a release does not bind";
  EXPECT_EQ(pads.Take({0xE0, 0, 64}), std::nullopt) << "nor does pitch bend";
  EXPECT_EQ(pads.Learning(), std::optional<std::int16_t>(SongEvent::kBank));
  // The press binds and plays nothing, nor does its release.
  EXPECT_EQ(pads.Take({0x90, 60, 100}), std::nullopt);
  EXPECT_EQ(pads.Learning(), std::nullopt);
  // A note-on with velocity 0 is the release of the binding press, and it is consumed too.
  EXPECT_EQ(pads.Take({0x90, 60, 0}), std::nullopt);
  EXPECT_EQ(pads.Take({0x90, 60, 100}), (PadEvent{SongEvent::kBank, KeyDirection::kDown}));
  EXPECT_EQ(pads.Take({0x80, 60, 0}), (PadEvent{SongEvent::kBank, KeyDirection::kUp}));

  // The file keeps what it had, with the new binding; no temporary file is left beside it.
  MidiPads fresh;
  // An empty song path leaves only the user's file to load.
  fresh.LoadMapping("", userMapping);
  EXPECT_EQ(fresh.map.Code({MidiPad::note, 60}), SongEvent::kBank);
  EXPECT_EQ(fresh.map.Code({MidiPad::control, 20}), SongEvent::kStop);
  // The folder holds exactly one entry, the mapping itself, so nothing temporary is left beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(userMapping).parent_path()),
                          fs::directory_iterator()),
            1);

  // A user's file with errors is not written over: the binding holds for this run only.
  Write(userMapping, "[notes\n");
  Load();
  // Code 0 is loop 0, the same code that "loop1" produces.
  pads.Learn(0);
  testing::internal::CaptureStderr();
  pads.Take({0x90, 61, 100});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("the new binding is not saved"),
            std::string::npos);
  // The binding holds in memory even though saving was refused.
  EXPECT_EQ(pads.map.Code({MidiPad::note, 61}), 0);
  // The broken text stays byte for byte as it was.
  EXPECT_EQ(Read(userMapping), "[notes\n");
}

// Presses are tracked per pad: a second press while the pad is down gives a tick, and only a
// release re-arms the pad for a real press.
TEST_F(MidiPadsTest, APressOfAPadThatIsDownIsATick) {
  Load();
  EXPECT_EQ(pads.Take({0xB0, 64, 100}), (PadEvent{SongEvent::kLatch, KeyDirection::kDown}));
  EXPECT_EQ(pads.Take({0xB0, 64, 127}), (PadEvent{SongEvent::kTick, KeyDirection::kDown}));
  EXPECT_EQ(pads.Take({0xB0, 64, 0}), (PadEvent{SongEvent::kLatch, KeyDirection::kUp}));
  EXPECT_EQ(pads.Take({0xB0, 64, 127}), (PadEvent{SongEvent::kLatch, KeyDirection::kDown}));
}

TEST(MidiPaths, BesideTheSongAndBelowTheUsersConfiguration) {
  // Swaps the .sng extension for .midi.toml and keeps the folder.
  EXPECT_EQ(SongMidiMappingPath("songs/mine.sng"), "songs/mine.midi.toml");
  EXPECT_EQ(SongMidiMappingPath("dravik.sng"), "dravik.midi.toml");
  platform::FakeConfigDirectories config;
  EXPECT_EQ(UserMidiMappingPath(config),
            "/home/player/.config/Dravik Technologies, Inc./Dravik Demo/midi.toml");
  // With no user configuration folder, the user's mapping path is empty.
  config.user.reset();
  EXPECT_EQ(UserMidiMappingPath(config), "");
}

}  // namespace
