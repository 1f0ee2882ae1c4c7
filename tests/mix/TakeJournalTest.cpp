#include "mix/TakeJournal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/MixSlot.h"
#include "engine/Track.h"
#include "mix/MixFile.h"
#include "platform/fake/FaultyFileOperations.h"
#include "song/Song.h"
#include "tests/support/SongPoolFixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int16_t kPpq = 480;
constexpr std::uint32_t kBar = 4 * kPpq;
constexpr int kPerBar = 4;

// The n-th message a test records: a key down or up whose code counts up, at a tick that
// counts up by a beat, so that a lost, doubled or moved event shows.
struct Message {
  std::uint32_t tick;
  std::uint8_t bytes[3];
  bool operator==(const Message& other) const {
    return tick == other.tick && bytes[0] == other.bytes[0] && bytes[1] == other.bytes[1];
  }
};
Message Nth(int n) {
  return {static_cast<std::uint32_t>(n) * kPpq,
          {static_cast<std::uint8_t>(n % 2 ? 0x80 : 0x90), static_cast<std::uint8_t>(n % 100), 64}};
}

// Records bar `bar` into `journal`: its messages, then the bar line after it.
void RecordBar(TakeSink& journal, int bar) {
  for (int i = 0; i < kPerBar; ++i) {
    const Message m = Nth(bar * kPerBar + i);
    journal.TakeEvent(m.tick, m.bytes);
  }
  journal.TakePassed((static_cast<std::uint32_t>(bar) + 1) * kBar);
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TakeJournalTest : public SongPoolTest {
 protected:
  std::uint32_t PoolSize() const override { return 1 << 20; }
  void SetUp() override {
    SongPoolTest::SetUp();
    folder = fs::temp_directory_path() /
             ("dravik-takes-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
  }
  void TearDown() override {
    fs::remove_all(folder);
    SongPoolTest::TearDown();
  }

  // The take opened as a mix: its messages in order; false when it does not open.
  bool Open(const fs::path& path, std::vector<Message>& messages) {
    MixSlot mix;
    if (OpenMixFile(mix, path.string()) != MixOpen::ok) return false;
    CMemMidiFile& data = mix.Track()->midiData;
    if (data.BeginRead() != CMemMidiFile::kOk) return true;
    Message m{};
    while (data.ReadEvent(m.tick, m.bytes) == CMemMidiFile::kOk) messages.push_back(m);
    return true;
  }
  // What a take of `bars` whole bars holds.
  static std::vector<Message> Recorded(int count) {
    std::vector<Message> messages;
    for (int n = 0; n < count; ++n) messages.push_back(Nth(n));
    return messages;
  }
  std::vector<fs::path> Files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path folder;
  std::time_t fixedNow = 1781000000;
};

TEST_F(TakeJournalTest, ATakeKilledMidRecordingOpensWithEveryBarUpToTheLastLine) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The recording program: each bar line is announced once the journal has it on disk, and
    // the next bar is being recorded when the kill comes.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(pipe[0]);
    TakeJournal journal(folder, platform::SystemFileOperations());
    journal.SetSong("killed");
    journal.TakeBegin(kPpq, kBar);
    for (int bar = 0;; ++bar) {
      RecordBar(journal, bar);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (journal.BarsOnDisk() < static_cast<std::uint32_t>(bar + 1)) {
        if (std::chrono::steady_clock::now() > deadline) ::_exit(3);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const int line = bar + 1;
      if (::write(pipe[1], &line, sizeof line) != sizeof line) ::_exit(4);
    }
  }
  ::close(pipe[1]);
  int line = 0;
  while (line < 5 && ::read(pipe[0], &line, sizeof line) == sizeof line) {
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(pipe[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the recording was still running";
  ASSERT_GE(line, 5);

  const std::vector<fs::path> files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(TakeJournal::IsTakeName(files[0].filename().string())) << files[0];
  std::vector<Message> messages;
  ASSERT_TRUE(Open(files[0], messages)) << "the take opens as a mix";
  // Every message before the last bar line announced; a later one only in its order.
  ASSERT_GE(messages.size(), static_cast<std::size_t>(line * kPerBar));
  EXPECT_EQ(messages, Recorded(static_cast<int>(messages.size())));
}

TEST_F(TakeJournalTest, AFinishedTakeIsTheMixFileOfItsRecording) {
  std::string name;
  {
    TakeJournal journal(folder, platform::SystemFileOperations());
    journal.SetSong("my/song");
    journal.now = [this] { return fixedNow; };
    journal.TakeBegin(kPpq, kBar);
    for (int bar = 0; bar < 3; ++bar) RecordBar(journal, bar);
    // Two more messages after the last bar line: the end keeps them too.
    for (int n = 12; n < 14; ++n) journal.TakeEvent(Nth(n).tick, Nth(n).bytes);
    journal.TakeEnd();
    journal.Settle();
    EXPECT_TRUE(journal.TakeReports().empty());
    name = journal.Latest().filename().string();
  }
  EXPECT_TRUE(name.starts_with("my_song-")) << name;
  ASSERT_EQ(Files().size(), 1u) << "no file is left over beside the take";

  // The mix file the program saves of the same recording, byte for byte.
  CMemMidiFile track;
  track.BeginWrite(0, 1, kPpq);
  for (const Message& m : Recorded(14)) track.AddMessage(m.tick, m.bytes);
  track.EndWrite();
  const fs::path saved = folder / "saved.mid";
  ASSERT_EQ(track.WriteMidiFile(saved.string()), 0);
  EXPECT_EQ(Read(folder / name), Read(saved));
}

TEST_F(TakeJournalTest, TheNewestHundredTakesAreKeptAndNoOtherFileIsTouched) {
  fs::create_directories(folder);
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  for (int n = 0; n < 100; ++n) {
    // Names in the opposite order of their ages: the age decides.
    char name[64];
    std::snprintf(name, sizeof name, "old-2020-01-01-%06d.mid", 999 - n);
    std::ofstream(folder / name) << n;
    fs::last_write_time(folder / name, base + std::chrono::hours(n));
  }
  const fs::path mine = folder / "my mix.mid";
  std::ofstream(mine) << "saved";
  fs::last_write_time(mine, base - std::chrono::hours(1));

  TakeJournal journal(folder, platform::SystemFileOperations());
  journal.TakeBegin(kPpq, kBar);
  journal.TakeEnd();
  journal.Settle();
  EXPECT_FALSE(fs::exists(folder / "old-2020-01-01-000999.mid")) << "the oldest take goes";
  EXPECT_TRUE(fs::exists(folder / "old-2020-01-01-000998.mid"));
  EXPECT_TRUE(fs::exists(journal.Latest()));
  EXPECT_EQ(Files().size(), 101u) << "100 takes and the player's mix";
  EXPECT_EQ(Read(mine), (Bytes{'s', 'a', 'v', 'e', 'd'}));
}

TEST_F(TakeJournalTest, ATakeNeverReplacesAFileOfItsName) {
  TakeJournal journal(folder, platform::SystemFileOperations());
  journal.SetSong("song");
  journal.now = [this] { return fixedNow; };
  // A first take finds its name free; the player saves a mix under the next take's name.
  journal.TakeBegin(kPpq, kBar);
  journal.TakeEnd();
  journal.Settle();
  const fs::path first = journal.Latest();
  const Bytes firstBytes = Read(first);
  const fs::path second = first.parent_path() / (first.stem().string() + "-2.mid");
  std::ofstream(second) << "saved";

  journal.TakeBegin(kPpq, kBar);
  RecordBar(journal, 0);
  journal.TakeEnd();
  journal.Settle();
  EXPECT_EQ(journal.Latest(), first.parent_path() / (first.stem().string() + "-3.mid"));
  EXPECT_EQ(Read(first), firstBytes);
  EXPECT_EQ(Read(second), (Bytes{'s', 'a', 'v', 'e', 'd'}));
}

TEST_F(TakeJournalTest, AFullDiskKeepsWhatWasJournaledAndSaysSo) {
  // From no room at all to room for everything: whatever the room, the take holds every bar
  // the journal said was on the disk, nothing out of order, and no temporary file remains.
  for (const long room : {0L, 10L, 30L, 60L, 90L, 120L, 200L, 260L, 1000L}) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    fs::remove_all(folder);
    platform::FaultyFileOperations files;
    files.spaceLeft = room;
    std::uint32_t bars = 0;
    std::vector<std::string> reports;
    fs::path take;
    {
      TakeJournal journal(folder, files);
      journal.TakeBegin(kPpq, kBar);
      for (int bar = 0; bar < 6; ++bar) {
        RecordBar(journal, bar);
        journal.Settle();
      }
      bars = journal.BarsOnDisk();
      journal.TakeEnd();
      journal.Settle();
      reports = journal.TakeReports();
      take = journal.Latest();
    }
    const bool whole = reports.empty();
    EXPECT_EQ(whole, room == 1000) << (whole ? "" : reports.front());
    if (!whole) {
      EXPECT_NE(reports.front().find("No space left"), std::string::npos);
    }
    for (const fs::path& file : Files()) EXPECT_NE(file.extension(), ".tmp") << file;
    std::vector<Message> messages;
    if (bars == 0 && !Open(take, messages)) continue;  // nothing was journaled
    ASSERT_TRUE(Open(take, messages));
    EXPECT_GE(messages.size(), bars * kPerBar);
    EXPECT_EQ(messages, Recorded(static_cast<int>(messages.size())));
    if (whole) {
      EXPECT_EQ(messages.size(), 6u * kPerBar);
    }
  }
}

TEST(TakeNameTest, OnlyTheJournalsNamesAreTakes) {
  const std::pair<const char*, bool> cases[] = {
      {"demo-2026-12-14-104233.mid", true},
      {"demo-2026-12-14-104233-2.mid", true},
      {"a-b-2026-12-14-104233-17.mid", true},
      {"-2026-12-14-104233.mid", false},
      {"demo-2026-12-14-104233.mid.tmp", false},
      {"demo-2026-12-14-1042.mid", false},
      {"my mix.mid", false},
      {"demo-2026-12-14-104233-.mid", false},
  };
  for (const auto& [name, take] : cases) EXPECT_EQ(TakeJournal::IsTakeName(name), take) << name;
}

}  // namespace
