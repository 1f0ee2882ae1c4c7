#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

class CSong;

// What went wrong, said for the user: the file and the item it concerns come first.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program's song pool: a song must load into this many bytes.
constexpr std::uint32_t kSongPoolBudget = 4 << 20;

struct BuildOptions {
  std::string manifest;
  std::string output;
  bool force = false;  // write a song that does not fit the song pool all the same
};

struct BuildResult {
  std::uint64_t poolBytes = 0;  // what loading the song takes from the song pool
  std::uint64_t fileBytes = 0;
  bool overBudget() const { return poolBytes > kSongPoolBudget; }
};

// Builds the song a manifest describes and writes it. Throws ToolError for anything missing
// or wrong in the manifest or its assets, and for a song over the pool budget unless forced.
BuildResult BuildSongFile(const BuildOptions& options);

// The song pool bytes that loading the song file at `path` takes (the song object, every
// track's buffer and every sample block, each rounded as the pool rounds pieces).
std::uint64_t MeasureSongLoad(const std::string& path);

// Every field of a song file in file order, the events of every track included.
nlohmann::ordered_json DumpSongJson(const std::string& path);
// The same as readable indented text.
std::string DumpSongText(const std::string& path);

// Writes `dir`/song.toml and the assets it names, so that building it gives the same bytes.
// Answers the manifest's path.
std::string ExtractSongFile(const std::string& path, const std::string& dir);

// The commands: each answers the process exit code and reports on `out` and `err`.
int BuildCommand(const BuildOptions& options, std::ostream& out, std::ostream& err);
int DumpCommand(const std::string& song, bool json, std::ostream& out, std::ostream& err);
int ExtractCommand(const std::string& song, const std::string& dir, std::ostream& out,
                   std::ostream& err);

// A song loaded for the tools, in a song pool of their own (large enough for songs over the
// budget, so that they can be inspected), released with the song.
class LoadedSong {
 public:
  explicit LoadedSong(const std::string& path);  // throws ToolError
  ~LoadedSong();
  LoadedSong(const LoadedSong&) = delete;
  LoadedSong& operator=(const LoadedSong&) = delete;
  CSong& operator*() const { return *song_; }
  CSong* operator->() const { return song_; }
  std::uint64_t PoolBytes() const { return poolBytes_; }

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  CSong* song_ = nullptr;
  std::uint64_t poolBytes_ = 0;
};

// Loads the song exactly as the program does (its loader, its 4 MiB song pool): where the
// program would refuse the song, writes the very message it would show to `err`, then where
// reading stopped, and answers 1; otherwise writes a summary, a warning for everything that
// loads but cannot play, and the song pool's use to `out`, and answers 0.
int CheckCommand(const std::string& song, std::ostream& out, std::ostream& err);

// Opens a mix file as the program does: its events (time and the three message bytes) and the
// loop length the program sets on `out`, answering 0; or, for a file the program refuses, the
// very message it would show on `err`, answering 1.
int MixCommand(const std::string& mix, std::ostream& out, std::ostream& err);

// Writes a small song folder that builds, checks and plays as it is: song.toml with a song
// track and two loops, two samples made on the spot, a typed performance (play.txt), and the
// pictures of a skin by reference (`skin`; empty: the demo song's).
struct NewSongOptions {
  std::string folder;
  std::string skin;
};
int NewSongCommand(const NewSongOptions& options, std::ostream& out, std::ostream& err);
// The demo song's sources, which any song can take as its skin: installed beside the program,
// or, for a program of the build tree, in the source tree; empty when not known.
std::string DemoSkin();
