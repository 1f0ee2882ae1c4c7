// Reading a 4 MiB archive of mixed primitives, texts and direct blocks, against a plain read
// of the same file through the same 16382-byte buffer size.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/Archive.h"

namespace {

// Sizes in bytes: 4 MiB is the length the archive file grows to at least; each 2 KiB direct block
// goes through the archive, each 16 KiB block straight to the file.
constexpr std::size_t kArchiveSize = 4 << 20;
constexpr std::size_t kBufferSize = 16382;
constexpr std::size_t kBlockSize = 16 << 10;
constexpr std::size_t kBytesSize = 2 << 10;

// One record: the shape of a song's tracks and sample headers. `rounds` counts them.
template <class Visit>
void Records(std::size_t rounds, Visit&& visit) {
  for (std::size_t i = 0; i < rounds; ++i) visit(i);
}

class ArchiveFile {
 public:
  // Appends whole records until the file's position reaches 4 MiB, so the file may end a little
  // past it; `rounds_` counts the records written.
  ArchiveFile() {
    char name[] = "/tmp/dravik-bench-XXXXXX";
    // mkstemp creates the file and fills in the name; only the name is kept.
    close(mkstemp(name));
    path_ = name;
    CFile file;
    file.Open(path_, CFile::Mode::create);
    CArchive ar(file, CArchive::store, kBufferSize);
    std::vector<std::uint8_t> block(kBlockSize, 0x5A);
    while (file.GetPosition() < kArchiveSize) {
      for (int k = 0; k < 16; ++k) {
        ar << std::uint8_t{1} << std::uint16_t{2} << std::uint32_t{3} << 4.0f;
      }
      ar.StoreText("a track name of moderate length");
      ar.StoreCount(static_cast<std::uint32_t>(rounds_));
      // Round 0 passes both tests, so the first record carries both kinds of block.
      if (rounds_ % 8 == 0) ar.StoreBytes(block.data(), kBytesSize);
      if (rounds_ % 32 == 0) {
        // The archive is synced before the raw write so the raw block follows the record's bytes
        // in the file.
        ar.SyncToFile();
        file.Write(block.data(), block.size());
      }
      ++rounds_;
    }
    ar.Close();
    // Taken after Close so that the length includes the archive's last buffer.
    size_ = file.GetLength();
  }
  ~ArchiveFile() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }
  std::size_t rounds() const { return rounds_; }
  std::size_t size() const { return size_; }

 private:
  std::string path_;
  std::size_t rounds_ = 0;
  std::size_t size_ = 0;
};

const ArchiveFile& File() {
  // Built once, on the first benchmark's first call, and shared by both benchmarks; its destructor
  // removes the file at exit.
  static ArchiveFile file;
  return file;
}

void BM_ArchiveRead(benchmark::State& state) {
  const ArchiveFile& source = File();
  std::vector<std::uint8_t> block(kBlockSize);
  std::string text;
  for (auto _ : state) {
    CFile file;
    file.Open(source.path(), CFile::Mode::read);
    CArchive ar(file, CArchive::load, kBufferSize);
    std::uint32_t sum = 0;
    // Reads must mirror the writes: the same order, types and tests on `i`, or every later record
    // is misread.
    Records(source.rounds(), [&](std::size_t i) {
      for (int k = 0; k < 16; ++k) {
        sum += ar.Load<std::uint8_t>();
        sum += ar.Load<std::uint16_t>();
        sum += ar.Load<std::uint32_t>();
        sum += static_cast<std::uint32_t>(ar.Load<float>());
      }
      ar.LoadText(text);
      sum += ar.LoadCount();
      if (i % 8 == 0) ar.LoadBytes(block.data(), kBytesSize);
      if (i % 32 == 0) {
        ar.SyncToFile();
        file.Read(block.data(), block.size());
      }
    });
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ArchiveRead);

void BM_PlainRead(benchmark::State& state) {
  const ArchiveFile& source = File();
  std::vector<std::uint8_t> buffer(kBufferSize);
  for (auto _ : state) {
    CFile file;
    file.Open(source.path(), CFile::Mode::read);
    // Stops at the first short read, which covers the file's last partial buffer and its end.
    while (file.Read(buffer.data(), buffer.size()) == buffer.size()) {
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_PlainRead);

}  // namespace

BENCHMARK_MAIN();
