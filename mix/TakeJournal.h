#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/TakeSink.h"
#include "platform/ConfigDirectories.h"
#include "platform/FileOperations.h"
#include "platform/SpscRing.h"

// Every recording kept as a take: a Standard MIDI File of one track, as the mix files are, in
// the takes folder, named "<song>-<date>-<time>.mid". The file is a journal: at every bar line
// what was recorded since the last one is appended and put on the disk, so that after a crash
// or a power cut the take holds everything up to the last bar line and opens as a mix. At the
// end of the recording the take is written again whole, in one step (a new file renamed over
// it). The newest kKept takes are kept; older ones are removed when a new take starts. A take
// never replaces a file: its name is made unique.
//
// Threads: the TakeSink members run on the key path and only queue (no lock, no allocation, no
// system call beyond waking the writer at a bar line); the file work runs on the journal's own
// writer thread. The other members are for the main thread.
class TakeJournal final : public TakeSink {
 public:
  static constexpr std::size_t kKept = 100;
  static constexpr const char* kFolder = "dravik/takes";  // in the user's data folder

  // The takes folder under the user's data folder; empty when there is none.
  static std::filesystem::path FolderFor(platform::ConfigDirectories& config);
  // Whether `name` is the name of a take (only those are ever removed).
  static bool IsTakeName(std::string_view name);

  // Takes go into `folder`, made when the first one starts, written through `files`.
  TakeJournal(std::filesystem::path folder, platform::FileOperations& files);
  // A take still open is finished first.
  ~TakeJournal() override;
  TakeJournal(const TakeJournal&) = delete;
  TakeJournal& operator=(const TakeJournal&) = delete;

  // Main thread, while no performance runs: the song the next takes are named after.
  void SetSong(std::string_view name);
  // The local time a take is named after (tests set their own).
  std::function<std::time_t()> now = [] { return std::time(nullptr); };

  // TakeSink: the key path.
  void TakeBegin(std::int16_t ppq, std::uint32_t barTicks) override;
  void TakeEvent(std::uint32_t tick, const std::uint8_t bytes[3]) override;
  void TakePassed(std::uint32_t tick) override;
  void TakeEnd() override;

  // Main thread: waits until the writer has done everything handed to it so far.
  void Settle();
  // Main thread: what went wrong since the last call, a sentence each.
  std::vector<std::string> TakeReports();
  // The file of the newest take of this run; empty before the first.
  std::filesystem::path Latest();
  // The bar lines of the current (or last) take whose events are on the disk.
  std::uint32_t BarsOnDisk() const { return barsOnDisk_.load(std::memory_order_acquire); }
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  struct Item {
    enum class Kind : std::uint8_t { begin, event, passed, end } kind;
    std::uint8_t bytes[3];
    std::uint32_t tick;  // begin: the bar length
    std::int16_t ppq;
  };
  static constexpr std::size_t kQueued = 4096;

  void Push(const Item& item, bool wake);
  // The writer thread.
  void Run();
  void Handle(const Item& item);
  void Open(std::int16_t ppq);
  void Prune();
  // Appends what came since the last bar line and puts it on the disk.
  void Append();
  void Finish();
  void Fail(const std::string& what, int error);
  bool WriteAt(const std::vector<std::uint8_t>& bytes, long offset);
  void Report(std::string text);

  const std::filesystem::path folder_;
  platform::FileOperations& files_;

  // Key path.
  platform::SpscRing<Item, kQueued> queue_;
  bool recording_ = false;
  std::uint32_t barTicks_ = 0;
  std::uint32_t nextBar_ = 0;
  std::atomic<std::uint32_t> dropped_{0};

  // Between the threads.
  std::counting_semaphore<> wake_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> handed_{0};  // items queued by the key path
  std::atomic<std::uint64_t> done_{0};    // items the writer has handled
  std::atomic<std::uint32_t> barsOnDisk_{0};
  std::mutex mutex_;  // guards the three below
  std::string song_ = "take";
  std::vector<std::string> reports_;
  std::filesystem::path latest_;

  // Writer thread.
  bool taking_ = false;  // between a take's begin and its end: events come without a wake
  int fd_ = -1;
  std::filesystem::path path_;
  std::int16_t ppq_ = 0;
  std::uint32_t writerBarTicks_ = 0;
  bool failed_ = false;
  std::uint32_t lastTime_ = 0;
  long fileEnd_ = 0;                   // the journal's length on the disk
  long endOfTrackAt_ = 0;              // where its end-of-track event starts
  std::vector<std::uint8_t> written_;  // the track's events in the journal
  std::vector<std::uint8_t> pending_;  // events since the last bar line

  std::thread writer_;
};
