// The tempo, effects and mix-file commands through the fake dialog layer, as a user would
// drive them.

#include "mix/MixCommands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mix/MixDialogs.h"
#include "mix/MixFile.h"
#include "platform/fake/FakeConfigDirectories.h"
#include "platform/fake/FakeDialogs.h"
#include "platform/fake/FakeMessageBoxes.h"
#include "platform/fake/FaultyFileOperations.h"
#include "song/Song.h"
#include "tests/support/SongPoolFixture.h"

namespace {

namespace fs = std::filesystem;
using platform::Dialog;
using platform::FakeDialogs;
using platform::FileDialog;
using Bytes = std::vector<char>;

const fs::path kMidiCorpus = fs::path(DRAVIK_SOURCE_DIR) / "fuzz" / "corpus" / "midi";

Bytes FileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A song without tracks in a fresh folder, which is the current directory.
class MixCommandsTest : public SongPoolTest {
 protected:
  std::uint32_t PoolSize() const override { return 1 << 20; }
  void SetUp() override {
    SongPoolTest::SetUp();
    saved = fs::current_path();
    dir = fs::temp_directory_path() / ("dravik-mixcommands-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "mixes");
    fs::current_path(dir);
    song.reset(new CSong);
    song->baseTempo = song->tempo = 120.0f;
    song->songTrack.midiData.SetPpq(480);
  }
  void TearDown() override {
    song.reset();
    fs::current_path(saved);
    fs::remove_all(dir);
    SongPoolTest::TearDown();
  }

  MixCommands Commands() { return MixCommands(*song, layer, nullptr, folders); }
  // A mix of two notes, owned by the song.
  void Record() {
    auto* track = new CTrack;
    const std::uint8_t on[3] = {0x90, 3, 64}, off[3] = {0x90, 3, 0};
    track->midiData.BeginWrite(0, 1, 480);
    track->midiData.AddMessage(100, on);
    track->midiData.AddMessage(1300, off);
    track->midiData.EndWrite();
    song->mix.Set(track, true);
    song->mix.modified = 1;
  }
  // A file dialog step: types `name` and presses Return.
  static FakeDialogs::Step Choose(std::string name) {
    return [name](Dialog& d) {
      d.Type(FileDialog::kName, name);
      d.Return();
    };
  }
  std::string Text(std::size_t shown, int id) const {
    const platform::DialogItem* item = layer.shown.at(shown).Find(id);
    return item ? item->text : "(none)";
  }
  int Checked(std::size_t shown) const {
    for (const platform::DialogItem& item : layer.shown.at(shown).items) {
      if (item.kind == platform::DialogItem::radio && item.checked) return item.id;
    }
    return 0;
  }

  fs::path saved, dir;
  std::unique_ptr<CSong> song;
  FakeDialogs layer;
  platform::FakeConfigDirectories config;  // no home: the dialogs start in the current directory
  MixFolders folders{config};
};

// The message boxes shown so far, a line each: owned or not, text, caption and buttons.
std::vector<std::string> Shown(const platform::FakeMessageBoxes& boxes) {
  std::vector<std::string> shown;
  for (const auto& box : boxes.shown) {
    shown.push_back(std::string(box.owned ? "owned" : "no owner") + " | " + box.text + " | " +
                    box.caption + (box.buttons == platform::BoxButtons::YesNo ? " | YesNo" : ""));
  }
  return shown;
}

TEST_F(MixCommandsTest, ClearingAsksFirstWhenThereIsAMixAndSaysItIsCleared) {
  const std::string cleared = "no owner | Your mix track has been cleared. | ";
  const std::string question = "no owner | Erase your current mix? |  | YesNo";
  Commands().ClearMix();
  EXPECT_EQ(Shown(boxes), std::vector<std::string>{cleared});

  Record();
  song->mix.fileName = "mine.mid";
  boxes.shown.clear();
  boxes.answers = {platform::BoxAnswer::No};
  Commands().ClearMix();
  EXPECT_EQ(Shown(boxes), std::vector<std::string>{question});
  EXPECT_NE(song->mix.Track(), nullptr);
  EXPECT_EQ(song->mix.modified, 1u);
  EXPECT_EQ(song->mix.fileName, "mine.mid");

  boxes.shown.clear();
  boxes.answers = {platform::BoxAnswer::Yes};
  Commands().ClearMix();
  EXPECT_EQ(Shown(boxes), (std::vector<std::string>{question, cleared}));
  EXPECT_EQ(song->mix.Track(), nullptr);
  EXPECT_EQ(song->mix.modified, 0u);
  EXPECT_EQ(song->mix.fileName, "");
}

TEST_F(MixCommandsTest, TheDemoMixIsPlayedBackInPlaceOfTheMixWhenTheSongHasOne) {
  int ownerTag = 0;
  MixCommands commands(*song, layer, reinterpret_cast<const platform::Window*>(&ownerTag), folders);
  Record();
  CTrack* mine = song->mix.Track();
  song->demoMixTrack.loopLength = 0;
  EXPECT_FALSE(commands.DemoMix());
  EXPECT_EQ(Shown(boxes), std::vector<std::string>{"owned | This song has no Demo mix! | Dravik"});
  EXPECT_EQ(song->mix.Track(), mine);
  EXPECT_TRUE(song->mix.Owned());

  boxes.shown.clear();
  song->demoMixTrack.loopLength = 1920;
  EXPECT_TRUE(commands.DemoMix());
  EXPECT_EQ(Shown(boxes), std::vector<std::string>{"owned | Demo mix loaded. | Dravik"});
  EXPECT_EQ(song->mix.Track(), &song->demoMixTrack);
  EXPECT_FALSE(song->mix.Owned());
}

TEST_F(MixCommandsTest, WithoutAMixSavingAndExportingSayItIsEmptyAndAskNothing) {
  bool rendered = false;
  const ExportRender render = [&rendered](ExportOutput&, std::string&) {
    rendered = true;
    return true;
  };
  Commands().SaveMix();
  Commands().SaveMixAs();
  Commands().ExportAudio(render);
  const std::string empty = "no owner | Your mix track is empty! | Dravik";
  EXPECT_EQ(Shown(boxes), (std::vector<std::string>{empty, empty, empty}));
  EXPECT_TRUE(layer.shown.empty());
  EXPECT_FALSE(rendered);
}

TEST(FilterPairsTest, TheLastCharacterSeparatesTheParts) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto pairs = [](std::string_view filter) {
    Pairs out;
    for (const auto& f : FilterPairs(filter)) out.emplace_back(f.description, f.pattern);
    return out;
  };
  EXPECT_EQ(pairs(MixCommands::kOpenFilter),
            (Pairs{{"Mix Files (*.mid)", "*.mid"}, {"All Files (*.*)", "*.*"}}));
  EXPECT_EQ(pairs(MixCommands::kSaveFilter),
            (Pairs{{"Mix Files (*.mid) ", " *.mid "}, {" All Files (*.*) ", " *.* "}}))
      << "the blanks stay";
  EXPECT_EQ(pairs("Text#*.txt#"), (Pairs{{"Text", "*.txt"}}));
  EXPECT_EQ(pairs(""), Pairs{});
}

TEST_F(MixCommandsTest, TheTempoDialogChecksTheMatchingPresetAndTakesTheValueWithOk) {
  const struct {
    float base, tempo;
    int checked;
    const char* shown;
  } openings[] = {
      {120, 120, 1088, "120"}, {120, 132, 1089, "132"},  // 120 x 1.1 in single precision is 132.0
      {120, 133, 0, "133"},    {120, 90, 1086, "90"},
      {120, 108, 1087, "108"}, {0, 0, 1090, "0"},  // every preset matches: the last is checked
  };
  for (const auto& o : openings) {
    SCOPED_TRACE(o.tempo);
    song->baseTempo = o.base;
    song->tempo = o.tempo;
    layer.shown.clear();
    Commands().TempoDialog();
    ASSERT_EQ(layer.shown.size(), 1u);
    EXPECT_EQ(Checked(0), o.checked);
    EXPECT_EQ(Text(0, PresetDialog::kValue), o.shown);
    EXPECT_EQ(song->tempo, o.tempo) << "Escape changes nothing";
  }
  const FakeDialogs::Shown& look = layer.shown[0];
  EXPECT_EQ(look.caption, "Tempo ");
  EXPECT_EQ(Text(0, PresetDialog::kLabel), "Beats per minute (bpm):");
  EXPECT_EQ(Text(0, 1086) + Text(0, 1087) + Text(0, 1088) + Text(0, 1089) + Text(0, 1090),
            "Very SlowSlowNormalFastVery Fast");
  EXPECT_EQ(look.focus, PresetDialog::kValue);
  EXPECT_EQ(look.frame, (platform::Rect{144, 166, 495, 314})) << "351 x 148, centred";

  // "Slow" shows 108 and changes nothing yet; OK takes it.
  song->baseTempo = song->tempo = 120;
  layer.steps.push_back([this](Dialog& d) {
    d.Click(1087);
    EXPECT_EQ(d.Item(PresetDialog::kValue).text, "108");
    EXPECT_EQ(song->tempo, 120.0f);
    d.Return();
  });
  Commands().TempoDialog();
  EXPECT_EQ(song->tempo, 108.0f);
  layer.steps.push_back([](Dialog& d) {
    d.Click(1090);
    d.Click(Dialog::kCancel);
  });
  Commands().TempoDialog();
  EXPECT_EQ(song->tempo, 108.0f);
}

TEST_F(MixCommandsTest, ValuesThatAreNoNumberOrOutOfRangeKeepTheDialogOpen) {
  // The leading number counts; decimal only. The slowest tempo is the slowest the clock
  // counts at 480 ticks a beat (a rate of 0 below it); every shift the song can store plays.
  const struct {
    bool tempo;
    const char* typed;
    bool taken;
    float value;
  } cases[] = {
      {true, "abc", false, 0},
      {true, "0", false, 0},
      {true, "-5", false, 0},
      {true, "1000", false, 0},
      {true, "", false, 0},
      {true, "12x", true, 12},
      {true, " 95.5 ", true, 95.5f},
      {true, "999", true, 999},
      {true, "120 bpm", true, 120},
      {true, "0x20", false, 0},
      {true, "0.48", false, 0},
      {true, "0.49", true, 0.49f},
      {true, "inf", false, 0},
      {true, "1e3", false, 0},
      {true, "+80", true, 80},
      {false, "30", true, 30},
      {false, "-25", true, -25},
      {false, "7 steps", true, 7},
      {false, "1.5", true, 1},
      {false, "x", false, 0},
      {false, "", false, 0},
      {false, "32768", false, 0},
      {false, "-32768", true, -32768},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    song->tempo = 120;
    song->effectSettings.pitchShiftSteps = 2;
    layer.shown.clear();
    bool stayedOpen = false;
    layer.steps.push_back([&](Dialog& d) {
      d.Type(PresetDialog::kValue, c.typed);
      d.Return();
      stayedOpen = !d.Ended();
    });
    c.tempo ? Commands().TempoDialog() : Commands().EffectsDialog();
    EXPECT_EQ(stayedOpen, !c.taken);
    if (c.taken) {
      EXPECT_EQ(c.tempo ? song->tempo : song->effectSettings.pitchShiftSteps, c.value);
      EXPECT_EQ(layer.shown.size(), 1u);
    } else {
      EXPECT_EQ(song->tempo, 120.0f);
      EXPECT_EQ(song->effectSettings.pitchShiftSteps, 2);
      ASSERT_EQ(layer.shown.size(), 2u) << "a message says why";
      EXPECT_EQ(Text(1, platform::MessageDialog::kText),
                c.tempo ? "Enter a tempo from 0.49 to 999 beats per minute."
                        : "Enter a whole number of half steps from -32768 to 32767.");
    }
  }
}

TEST_F(MixCommandsTest, TheEffectsPresetsAreNotInOrder) {
  const struct {
    std::int16_t steps;
    int checked;
  } openings[] = {{-12, 1088}, {-2, 1087}, {-24, 1086}, {2, 1089}, {12, 1090}, {0, 0}};
  for (const auto& o : openings) {
    song->effectSettings.pitchShiftSteps = o.steps;
    layer.shown.clear();
    Commands().EffectsDialog();
    EXPECT_EQ(Checked(0), o.checked) << o.steps;
    EXPECT_EQ(Text(0, PresetDialog::kValue), std::to_string(o.steps));
  }
  EXPECT_EQ(layer.shown[0].caption, "Effects Settings");
  EXPECT_EQ(Text(0, PresetDialog::kLabel), "Pitch Shift (half steps):");
  EXPECT_EQ(Text(0, 1086) + Text(0, 1087) + Text(0, 1088) + Text(0, 1089) + Text(0, 1090),
            "Very LowLowDefaultHighVery High");

  layer.steps.push_back([](Dialog& d) {
    d.Click(1088);
    EXPECT_EQ(d.Item(PresetDialog::kValue).text, "-12");
    d.Click(Dialog::kOk);
  });
  Commands().EffectsDialog();
  EXPECT_EQ(song->effectSettings.pitchShiftSteps, -12);
}

TEST_F(MixCommandsTest, OpenMixAsksForAFileAndSaysWhyOneIsRefused) {
  for (const char* name :
       {"mido-format0.mid", "mido-format1-two-tracks.mid", "cut-inside-a-note.mid"}) {
    fs::copy_file(kMidiCorpus / name, dir / "mixes" / name);
  }
  Record();
  CTrack* recorded = song->mix.Track();
  const struct {
    const char* what;
    std::vector<FakeDialogs::Step> steps;
    std::string text, caption;  // the box; empty for none
  } cases[] = {
      {"cancelled", {}, "", ""},
      {"two tracks",
       {[](Dialog& d) {
         d.Activate(FileDialog::kList, 0);  // into "mixes/"
         d.Type(FileDialog::kName, "mido-format1-two-tracks.mid");
         d.Return();
       }},
       "More than 1 track in MIDI file.",
       "Dravik95 Demo Version 2.10"},
      // From here on the dialog starts in "mixes", where the last file was chosen.
      {"no such file", {Choose("none.mid")}, (dir / "mixes/none.mid").string(), "Can't Open File"},
      {"cut short",
       {Choose("cut-inside-a-note.mid")},
       "Error parsing Midi File",
       "Dravik95 Demo Version 2.10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    boxes.shown.clear();
    layer.shown.clear();
    layer.steps.assign(c.steps.begin(), c.steps.end());
    Commands().OpenMix();
    ASSERT_FALSE(layer.shown.empty());
    EXPECT_EQ(layer.shown[0].caption, "Open Mix File");
    EXPECT_EQ(layer.shown[0].Find(FileDialog::kTypes)->entries,
              (std::vector<std::string>{"Mix Files (*.mid)", "All Files (*.*)"}));
    EXPECT_EQ(fs::current_path(), dir) << "the current directory is kept";
    if (c.text.empty()) {
      EXPECT_TRUE(boxes.shown.empty());
    } else {
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, c.text);
      EXPECT_EQ(boxes.shown[0].caption, c.caption);
    }
    EXPECT_EQ(song->mix.Track(), recorded) << "a take is never thrown away";
  }

  // A good file, picked by a double click: it is the mix, and saving it again writes to it
  // without asking.
  layer.shown.clear();
  layer.steps.push_back([](Dialog& d) {
    d.Activate(FileDialog::kList, 1);  // "mido-format0.mid"
  });
  boxes.shown.clear();
  Commands().OpenMix();
  EXPECT_TRUE(boxes.shown.empty());
  ASSERT_NE(song->mix.Track(), nullptr);
  EXPECT_EQ(song->mix.fileName, (dir / "mixes" / "mido-format0.mid").string());
  EXPECT_EQ(song->mix.modified, 0u);
  EXPECT_EQ(fs::current_path(), dir);
  Commands().SaveMix();
  EXPECT_EQ(layer.shown.size(), 1u) << "no dialog";
  // Our writer keeps no running status: the file is longer now, with the same events.
  EXPECT_NE(FileBytes(dir / "mixes" / "mido-format0.mid"),
            FileBytes(kMidiCorpus / "mido-format0.mid"));
  CTrack* reread = song->mix.Track();
  ASSERT_EQ(OpenMixFile(song->mix, song->mix.fileName), MixOpen::ok);
  EXPECT_NE(song->mix.Track(), reread);
}

TEST_F(MixCommandsTest, SavingAsksForANameOnceAndNeverDestroysAFile) {
  // No name yet: the dialog with the filter of blanks, then the file.
  Record();
  layer.steps.push_back(Choose("take.mid"));
  Commands().SaveMix();
  ASSERT_EQ(layer.shown.size(), 1u);
  EXPECT_EQ(layer.shown[0].caption, "Save Current Mix File As...");
  EXPECT_EQ(layer.shown[0].Find(FileDialog::kTypes)->entries,
            (std::vector<std::string>{"Mix Files (*.mid) ", " All Files (*.*) "}));
  EXPECT_EQ(layer.shown[0].Find(Dialog::kOk)->text, "Save");
  const fs::path take = dir / "take.mid";
  EXPECT_EQ(song->mix.fileName, take.string());
  EXPECT_EQ(song->mix.modified, 0u);
  const Bytes written = FileBytes(take);
  EXPECT_EQ(written.size(), 14u + 8 + 4 + 5 + 4) << "the header, two notes, the end of the track";

  // Again: no dialog.
  Commands().SaveMix();
  EXPECT_EQ(layer.shown.size(), 1u);

  // Save As always asks, with the plain filter; over an existing file only after Yes.
  layer.steps.push_back(Choose("take.mid"));
  layer.steps.push_back([](Dialog& d) { d.Click(Dialog::kNo); });
  Commands().SaveMixAs();
  ASSERT_EQ(layer.shown.size(), 3u);
  EXPECT_EQ(layer.shown[1].Find(FileDialog::kTypes)->entries,
            (std::vector<std::string>{"Mix Files (*.mid)", "All Files (*.*)"}));
  EXPECT_EQ(layer.shown[2].Find(Dialog::kYes)->text, "Yes");
  EXPECT_EQ(song->mix.fileName, take.string()) << "No, then Escape: nothing changes";

  // A mix without events fails with the path, and the old file stays as it was.
  song->mix.Track()->midiData.BeginWrite(0, 1, 480);
  song->mix.Track()->midiData.EndWrite();
  Commands().SaveMix();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, take.string() + "\nThe mix holds no events.");
  EXPECT_EQ(boxes.shown[0].caption, "File Write Error");
  EXPECT_EQ(FileBytes(take), written);

  // A file that cannot be written: the message says why, and the mix keeps the file it was
  // saved to, which the next save writes without asking.
  boxes.shown.clear();
  Record();
  song->mix.NameFile(take.string());
  layer.steps.push_back(Choose("no-such-folder/take.mid"));
  Commands().SaveMixAs();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            (dir / "no-such-folder/take.mid").string() + "\nNo such file or directory");
  EXPECT_EQ(boxes.shown[0].caption, "File Write Error");
  EXPECT_EQ(song->mix.fileName, take.string());
  fs::remove(take);
  boxes.shown.clear();
  const std::size_t asked = layer.shown.size();
  Commands().SaveMix();
  EXPECT_EQ(layer.shown.size(), asked);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_TRUE(fs::exists(take));

  // Without a name, a failed save leaves none: the next save asks again.
  song->mix.fileName.clear();
  song->mix.modified = 1;
  layer.steps.push_back(Choose("no-such-folder/take.mid"));
  Commands().SaveMix();
  EXPECT_EQ(song->mix.fileName, "");
  EXPECT_EQ(song->mix.modified, 1u) << "the take is still unsaved";

  // Without a mix there is nothing to save.
  boxes.shown.clear();
  song->mix.Set(nullptr, true);
  const std::size_t dialogs = layer.shown.size();
  Commands().SaveMixAs();
  EXPECT_EQ(layer.shown.size(), dialogs);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Your mix track is empty!");
  EXPECT_EQ(boxes.shown[0].caption, "Dravik");
}

// Installed, the program runs in its own folder, which the user cannot write: the dialogs start
// in the user's folders instead, and then where the last file was chosen.
TEST_F(MixCommandsTest, TheDialogsStartInAFolderOfTheUser) {
  fs::create_directories(dir / "program");
  fs::create_directories(dir / "home");
  fs::current_path(dir / "program");
  config.home = (dir / "home").string();
  Record();
  // The folder label shows a long path from its end.
  auto shownIn = [&](const fs::path& folder) {
    const std::string text = layer.shown.back().Find(FileDialog::kFolder)->text;
    return text == folder.string() ||
           (text.starts_with("...") && folder.string().ends_with(text.substr(3)));
  };

  // Without a music folder: home; "~" in a typed name is home too.
  layer.steps.push_back(Choose("~/take.mid"));
  Commands().SaveMixAs();
  EXPECT_TRUE(shownIn(dir / "home"));
  EXPECT_TRUE(fs::exists(dir / "home" / "take.mid"));
  EXPECT_EQ(fs::current_path(), dir / "program") << "the current directory is kept";

  // With one, a folder of the program's own in it, made when needed; then the last folder used.
  MixFolders fresh{config};
  config.music = (dir / "home" / "Music").string();
  fs::create_directories(dir / "home" / "Music");
  layer.steps.push_back(Choose("../take2.mid"));
  MixCommands(*song, layer, nullptr, fresh).SaveMixAs();
  EXPECT_TRUE(shownIn(dir / "home" / "Music" / "dravik"));
  EXPECT_TRUE(fs::exists(dir / "home" / "Music" / "take2.mid"));
  MixCommands(*song, layer, nullptr, fresh).OpenMix();
  EXPECT_TRUE(shownIn(dir / "home" / "Music"));
  EXPECT_EQ(fs::current_path(), dir / "program");
}

TEST_F(MixCommandsTest, OpeningWithoutAMixStartsAmongTheTakesAndSavingNeverWritesOverOne) {
  config.dataHome = (dir / "data").string();
  const fs::path takes = dir / "data" / "dravik" / "takes";
  fs::create_directories(takes);
  // The folder label shows a long path from its end.
  auto shownIn = [&](const fs::path& folder) {
    const std::string text = layer.shown.back().Find(FileDialog::kFolder)->text;
    return text == folder.string() ||
           (text.starts_with("...") && folder.string().ends_with(text.substr(3)));
  };

  // No mix: the takes (the dialog is left with Escape).
  Commands().OpenMix();
  ASSERT_EQ(layer.shown.size(), 1u);
  EXPECT_TRUE(shownIn(takes));

  // A take opened as the mix: Save asks for a name, as for a new mix, and the take stays.
  Record();
  const fs::path take = takes / "demo-2026-12-14-104233.mid";
  ASSERT_EQ(song->mix.Track()->SaveData(take.string()), 0);
  song->mix.NameFile(take.string());
  const Bytes kept = FileBytes(take);
  layer.steps.push_back(Choose((dir / "mixes" / "mine.mid").string()));
  Commands().SaveMix();
  ASSERT_EQ(layer.shown.size(), 2u);
  EXPECT_EQ(song->mix.fileName, (dir / "mixes" / "mine.mid").string());
  EXPECT_EQ(FileBytes(take), kept);

  // A mix of a file of the player's own opens where that file is, and saves without asking.
  Commands().OpenMix();
  EXPECT_TRUE(shownIn(dir / "mixes"));
  Commands().SaveMix();
  EXPECT_EQ(layer.shown.size(), 3u);
}

// The disk fails under the save of a new mix over the old one: the message names the file, and
// the old mix is there as it was (every failing step of the writer: tests/midi/MemMidiFileTest).
TEST_F(MixCommandsTest, ADiskThatFailsUnderTheSaveKeepsTheOldMix) {
  Record();
  layer.steps.push_back(Choose("take.mid"));
  Commands().SaveMix();
  const Bytes old = FileBytes(dir / "take.mid");
  ASSERT_FALSE(old.empty());

  song->mix.Track()->midiData.AddMessage(2000, std::array<std::uint8_t, 3>{0x90, 5, 64}.data());
  song->mix.Track()->midiData.EndWrite();
  for (const char* failing : {"write", "rename"}) {
    SCOPED_TRACE(failing);
    platform::FaultyFileOperations files;
    files.failAt = std::string(failing) == "write" ? 2 : 5;  // create, write, flush, close, rename
    platform::ScopedServices faulty{{.files = &files}};
    boxes.shown.clear();
    Commands().SaveMix();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, (dir / "take.mid").string() + "\nInput/output error");
    EXPECT_EQ(boxes.shown[0].caption, "File Write Error");
    EXPECT_EQ(files.calls.at(files.failAt - 1), std::string(failing) + "!");
    EXPECT_EQ(FileBytes(dir / "take.mid"), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
        << "the mix and the folder of mixes, no temporary file";
  }
}

}  // namespace
