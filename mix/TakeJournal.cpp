#include "mix/TakeJournal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "midi/StandardMidiBytes.h"

namespace fs = std::filesystem;

namespace {

// How often the writer empties the queue while a take is open and no bar line wakes it: the
// queue never fills with what a player can type in this time. Between takes it sleeps until
// the next one begins (a stopped program wakes for nothing).
constexpr auto kWriterPoll = std::chrono::milliseconds(100);
// The type byte of an end-of-track event, and what it becomes once the track goes on past it:
// a sequencer-specific event of no data, which readers skip.
constexpr long kMetaTypeOffset = 2;
constexpr std::uint8_t kSkippedMeta = 0x7F;

std::string SafeName(std::string_view song) {
  std::string name;
  for (const char c : song) {
    const auto byte = static_cast<unsigned char>(c);
    name += byte < 0x20 || c == '/' || c == '\\' || byte == 0x7F ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") name = "take";
  return name;
}

std::string Stamp(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
  return text;
}

}  // namespace

fs::path TakeJournal::FolderFor(platform::ConfigDirectories& config) {
  const auto data = config.DataHome();
  return data ? fs::path(*data) / kFolder : fs::path();
}

bool TakeJournal::IsTakeName(std::string_view name) {
  // "<song>-YYYY-MM-DD-HHMMSS.mid", with "-<n>" before ".mid" when the name was taken.
  constexpr std::string_view kExtension = ".mid";
  constexpr std::string_view kStamp = "-dddd-dd-dd-dddddd";
  if (!name.ends_with(kExtension)) return false;
  std::string_view stem = name.substr(0, name.size() - kExtension.size());
  auto stamped = [&](std::string_view text) {
    if (text.size() <= kStamp.size()) return false;
    const std::string_view tail = text.substr(text.size() - kStamp.size());
    for (std::size_t i = 0; i < kStamp.size(); ++i) {
      const bool digit = tail[i] >= '0' && tail[i] <= '9';
      if (kStamp[i] == 'd' ? !digit : tail[i] != '-') return false;
    }
    return true;
  };
  if (stamped(stem)) return true;
  const std::size_t dash = stem.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == stem.size()) return false;
  for (const char c : stem.substr(dash + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return stamped(stem.substr(0, dash));
}

TakeJournal::TakeJournal(fs::path folder, platform::FileOperations& files)
    : folder_(std::move(folder)), files_(files), writer_([this] { Run(); }) {}

TakeJournal::~TakeJournal() {
  stopping_.store(true, std::memory_order_release);
  wake_.release();
  writer_.join();
}

void TakeJournal::SetSong(std::string_view name) {
  std::lock_guard lock(mutex_);
  song_ = SafeName(name);
}

void TakeJournal::Push(const Item& item, bool wake) {
  if (!queue_.Push(item)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  handed_.fetch_add(1, std::memory_order_release);
  if (wake) wake_.release();
}

void TakeJournal::TakeBegin(std::int16_t ppq, std::uint32_t barTicks) {
  recording_ = true;
  barTicks_ = barTicks;
  nextBar_ = barTicks;
  Push({.kind = Item::Kind::begin, .bytes = {}, .tick = barTicks, .ppq = ppq}, true);
}

void TakeJournal::TakeEvent(std::uint32_t tick, const std::uint8_t bytes[3]) {
  if (!recording_) return;
  Push({.kind = Item::Kind::event, .bytes = {bytes[0], bytes[1], bytes[2]}, .tick = tick, .ppq = 0},
       false);
}

void TakeJournal::TakePassed(std::uint32_t tick) {
  if (!recording_ || barTicks_ == 0 || tick < nextBar_) return;
  nextBar_ = (tick / barTicks_ + 1) * barTicks_;
  Push({.kind = Item::Kind::passed, .bytes = {}, .tick = tick, .ppq = 0}, true);
}

void TakeJournal::TakeEnd() {
  if (!recording_) return;
  recording_ = false;
  Push({.kind = Item::Kind::end, .bytes = {}, .tick = 0, .ppq = 0}, true);
}

void TakeJournal::Settle() {
  const std::uint64_t target = handed_.load(std::memory_order_acquire);
  while (done_.load(std::memory_order_acquire) < target) {
    wake_.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::string> TakeJournal::TakeReports() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> reports;
  reports.swap(reports_);
  return reports;
}

fs::path TakeJournal::Latest() {
  std::lock_guard lock(mutex_);
  return latest_;
}

void TakeJournal::Report(std::string text) {
  std::lock_guard lock(mutex_);
  reports_.push_back(std::move(text));
}

void TakeJournal::Run() {
  for (;;) {
    const bool stopping = stopping_.load(std::memory_order_acquire);
    Item item;
    while (queue_.Pop(item)) {
      Handle(item);
      done_.fetch_add(1, std::memory_order_release);
    }
    if (const std::uint32_t dropped = dropped_.exchange(0)) {
      Report(std::to_string(dropped) + " recorded events came too fast to be kept in the take " +
             path_.string() + ".");
    }
    if (stopping) break;
    if (taking_) {
      (void)wake_.try_acquire_for(kWriterPoll);
    } else {
      wake_.acquire();  // a take's beginning, Settle and closing wake it
    }
  }
  // The program ends during a recording: what there is becomes the take.
  if (fd_ >= 0) Finish();
}

void TakeJournal::Handle(const Item& item) {
  switch (item.kind) {
    case Item::Kind::begin:
      if (fd_ >= 0) Finish();
      taking_ = true;
      writerBarTicks_ = item.tick;
      Open(item.ppq);
      break;
    case Item::Kind::event: {
      const std::uint32_t delta = item.tick > lastTime_ ? item.tick - lastTime_ : 0;
      if (smf::AppendMessage(pending_, delta, item.bytes))
        lastTime_ = std::max(lastTime_, item.tick);
      break;
    }
    case Item::Kind::passed:
      Append();
      if (!failed_ && writerBarTicks_) {
        barsOnDisk_.store(item.tick / writerBarTicks_, std::memory_order_release);
      }
      break;
    case Item::Kind::end:
      taking_ = false;
      Finish();
      break;
  }
}

void TakeJournal::Open(std::int16_t ppq) {
  ppq_ = ppq;
  failed_ = false;
  lastTime_ = 0;
  written_.clear();
  pending_.clear();
  barsOnDisk_.store(0, std::memory_order_release);

  std::error_code error;
  fs::create_directories(folder_, error);
  std::string song;
  {
    std::lock_guard lock(mutex_);
    song = song_;
  }
  const std::string stem = song + "-" + Stamp(now());
  // A new name every time: a take never replaces a file, whoever wrote it.
  for (int n = 1; fd_ < 0 && n < 1000; ++n) {
    path_ = folder_ / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".mid");
    fd_ = files_.CreateNew(path_.string());
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    Fail("could not be made", errno);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    latest_ = path_;
  }
  std::vector<std::uint8_t> head = smf::Head(ppq_);
  head.insert(head.end(), std::begin(smf::kEndOfTrack), std::end(smf::kEndOfTrack));
  smf::PutLength(head.data() + smf::kTrackLengthAt, sizeof smf::kEndOfTrack);
  if (!WriteAt(head, 0) || !files_.Flush(fd_)) {
    Fail("could not be written", errno);
    return;
  }
  files_.FlushFolder(folder_.string());
  endOfTrackAt_ = static_cast<long>(smf::kTrackDataAt);
  fileEnd_ = static_cast<long>(head.size());
  Prune();
}

void TakeJournal::Prune() {
  struct Take {
    fs::file_time_type time;
    fs::path path;
  };
  std::vector<Take> takes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.path() == path_ || !IsTakeName(entry.path().filename().string())) continue;
    if (!entry.is_regular_file(error)) continue;
    takes.push_back({entry.last_write_time(error), entry.path()});
  }
  if (takes.size() < kKept) return;
  // Oldest first; the new take is one of the kKept.
  std::sort(takes.begin(), takes.end(), [](const Take& a, const Take& b) {
    return a.time != b.time ? a.time < b.time : a.path < b.path;
  });
  for (std::size_t i = 0; i + kKept - 1 < takes.size(); ++i) files_.Remove(takes[i].path.string());
}

bool TakeJournal::WriteAt(const std::vector<std::uint8_t>& bytes, long offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = files_.WriteAt(fd_, bytes.data() + done, bytes.size() - done,
                                  offset + static_cast<long>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void TakeJournal::Append() {
  if (fd_ < 0 || failed_ || pending_.empty()) return;
  // Each step leaves a file that reads: the new events and a new end behind the track's
  // length first, then the length that takes them in, then the old end made a skipped event.
  std::vector<std::uint8_t> tail = pending_;
  tail.insert(tail.end(), std::begin(smf::kEndOfTrack), std::end(smf::kEndOfTrack));
  if (!WriteAt(tail, fileEnd_) || !files_.Flush(fd_)) {
    Fail("could not be written to the end", errno);
    return;
  }
  const long newEnd = fileEnd_ + static_cast<long>(tail.size());
  std::vector<std::uint8_t> length(4);
  smf::PutLength(length.data(),
                 static_cast<std::uint32_t>(newEnd - static_cast<long>(smf::kTrackDataAt)));
  if (!WriteAt(length, static_cast<long>(smf::kTrackLengthAt)) || !files_.Flush(fd_)) {
    Fail("could not be written to the end", errno);
    return;
  }
  // Put on the disk with the next bar line's events.
  if (!WriteAt({kSkippedMeta}, endOfTrackAt_ + kMetaTypeOffset)) {
    Fail("could not be written to the end", errno);
    return;
  }
  endOfTrackAt_ = fileEnd_ + static_cast<long>(pending_.size());
  fileEnd_ = newEnd;
  written_.insert(written_.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

void TakeJournal::Finish() {
  if (fd_ < 0) return;
  files_.Close(fd_);
  fd_ = -1;
  // The whole take, clean, in one step; when that fails the journal stays as it is.
  std::vector<std::uint8_t> file = smf::Head(ppq_);
  file.insert(file.end(), written_.begin(), written_.end());
  file.insert(file.end(), pending_.begin(), pending_.end());
  file.insert(file.end(), std::begin(smf::kEndOfTrack), std::end(smf::kEndOfTrack));
  smf::PutLength(file.data() + smf::kTrackLengthAt,
                 static_cast<std::uint32_t>(file.size() - smf::kTrackDataAt));
  written_.clear();
  pending_.clear();
  const std::string temporary = path_.string() + "." + std::to_string(::getpid()) + ".tmp";
  files_.Remove(temporary);
  fd_ = files_.CreateNew(temporary);
  bool ok = fd_ >= 0 && WriteAt(file, 0) && files_.Flush(fd_);
  const int error = errno;
  if (fd_ >= 0) ok = files_.Close(fd_) && ok;
  fd_ = -1;
  ok = ok && files_.Rename(temporary, path_.string());
  if (!ok) {
    files_.Remove(temporary);
    errno = error;
    Fail("could not be finished", errno);
    return;
  }
  files_.FlushFolder(folder_.string());
}

void TakeJournal::Fail(const std::string& what, int error) {
  // One report per take: the journal keeps what it wrote before, and the events stay in
  // memory for the final write.
  if (!failed_) {
    std::string text = "The take " + path_.string() + " " + what;
    if (error) text += std::string(": ") + std::strerror(error);
    text += "; it holds what was recorded up to the last bar line written.";
    Report(std::move(text));
  }
  failed_ = true;
}
