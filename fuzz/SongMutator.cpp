#include "fuzz/SongMutator.h"

#include <algorithm>
#include <cstring>
#include <random>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

constexpr std::size_t kTrackHeader = 16;    // growth, capacity, size, format, ntrks, ppq
constexpr std::size_t kTrackSettings = 11;  // channel to ring on stop
constexpr std::size_t kBreakSettings = 19;  // stop song track, reserved, stopped loops
constexpr std::size_t kDirectionTail = 58;  // after the name: words, ticks, stop group
constexpr std::size_t kSampleFields = 190;
constexpr std::size_t kEffectSettings = 54;
constexpr std::size_t kSongTail = 16;  // tempo to gain step
constexpr std::size_t kBitmapFileHeader = 14;
constexpr int kLoops = 16;
constexpr int kPlainPictures = 3 + 5 * kLoops + 10 + 2 * 20;
constexpr int kMixButtons = 6;
constexpr int kCommandButtons = 8;

std::uint32_t Get16(const std::uint8_t* p) {
  return p[0] | p[1] << 8;
}

std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void Put32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Walks a song file as the loader reads it; every step answers false where the file cannot
// be followed any further.
class Walker {
 public:
  Walker(const std::uint8_t* song, std::size_t size) : s_(song), size_(size) {}

  bool Has(std::size_t n) const { return n <= size_ - at_; }

  bool Settings(std::size_t n) {
    if (!Has(n)) return false;
    if (n) layout.parts.push_back({SongPart::settings, at_, at_ + n});
    at_ += n;
    return true;
  }

  bool Text() {
    const std::size_t begin = at_;
    if (!Has(1)) return false;
    std::uint64_t length = s_[at_++];
    std::uint64_t width = 1;
    if (length == 0xFF) {
      if (!Has(2)) return false;
      length = Get16(s_ + at_);
      at_ += 2;
      if (length == 0xFFFE) return false;  // 16-bit texts are left to the plain mutations
      if (length == 0xFFFF) {
        if (!Has(4)) return false;
        length = Get32(s_ + at_);
        at_ += 4;
      }
    }
    if (!Has(length * width)) return false;
    at_ += length;
    layout.parts.push_back({SongPart::text, begin, at_});
    return true;
  }

  bool Track(std::size_t extra, bool named) {
    if (!Has(kTrackHeader)) return false;
    const std::size_t header = at_;
    const std::uint32_t capacity = Get32(s_ + header + 2);
    const std::uint32_t size = Get32(s_ + header + 6);
    if (!Settings(kTrackHeader)) return false;
    if (capacity != 0 && size != 0) {
      if (!Has(size)) return false;
      layout.parts.push_back({SongPart::trackData, at_, at_ + size, header + 6, header + 2});
      at_ += size;
    }
    if (!Settings(kTrackSettings)) return false;
    if (named && !Text()) return false;
    return Settings(extra);
  }

  bool Samples() {
    if (!Has(2)) return false;
    layout.sampleCountAt = at_;
    std::uint32_t count = Get16(s_ + at_);
    at_ += 2;
    if (count == 0xFFFF) {
      if (!Has(4)) return false;
      count = Get32(s_ + at_);
      at_ += 4;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t element = at_;
      if (!Has(2)) return false;
      const std::uint32_t tag = Get16(s_ + at_);
      at_ += 2;
      if (tag == 0xFFFF) {
        if (!Has(4) || !Has(4 + Get16(s_ + at_ + 2))) return false;
        at_ += 4 + Get16(s_ + at_ + 2);
      } else if (tag == 0x7FFF) {
        if (!Has(4)) return false;
        const std::uint32_t reference = Get32(s_ + at_);
        at_ += 4;
        if (!(reference & 0x80000000u)) continue;
      } else if (!(tag & 0x8000)) {
        continue;  // no object, or one read before: no fields follow
      }
      const std::size_t fields = at_;
      if (!Settings(kSampleFields)) return false;
      const std::uint32_t block = Get32(s_ + fields);
      if (!Has(block)) return false;
      layout.parts.push_back({SongPart::sampleBlock, at_, at_ + block, fields});
      at_ += block;
      layout.parts.push_back({SongPart::sampleElement, element, at_});
    }
    layout.samplesEnd = at_;
    return true;
  }

  bool Picture() {
    if (!Has(4 + kBitmapFileHeader)) return false;
    const std::size_t header = at_ + 4;
    const std::uint32_t fileSize = Get32(s_ + header + 2);
    if (Get16(s_ + header) != 0x4D42 || fileSize < kBitmapFileHeader) return false;
    if (!Settings(4 + kBitmapFileHeader)) return false;
    const std::size_t bits = fileSize - kBitmapFileHeader;
    if (!Has(bits)) return false;
    layout.parts.push_back({SongPart::bitmap, at_, at_ + bits, header + 2});
    at_ += bits;
    return true;
  }

  bool Song() {
    if (!Settings(2) || !Track(0, false) || !Track(kBreakSettings, false)) return false;
    for (int i = 0; i < kLoops; ++i) {
      if (!Track(0, false) || !Track(kDirectionTail, true)) return false;
    }
    if (!Track(0, false) || !Samples() || !Settings(kEffectSettings)) return false;
    for (int i = 0; i < kPlainPictures; ++i) {
      if (!Picture()) return false;
    }
    for (int i = 0; i < kMixButtons + kCommandButtons; ++i) {
      if (!Picture() || !Picture() || !Settings(8)) return false;
    }
    return Text() && Text() && Settings(kSongTail);
  }

  SongLayout layout;

 private:
  const std::uint8_t* s_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A text's bytes with its length prefix made to fit.
std::vector<std::uint8_t> WithPrefix(const std::uint8_t* text, std::size_t length) {
  std::vector<std::uint8_t> out;
  if (length < 0xFF) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else if (length < 0xFFFE) {
    out = {0xFF, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
  } else {
    out = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    Put32(out.data() + 3, static_cast<std::uint32_t>(length));
  }
  out.insert(out.end(), text, text + length);
  return out;
}

std::size_t PrefixSize(const std::uint8_t* p) {
  if (p[0] != 0xFF) return 1;
  return Get16(p + 1) == 0xFFFF ? 7 : 3;
}

class Mutation {
 public:
  Mutation(std::uint8_t* song, std::size_t size, std::size_t maxSize, unsigned int seed)
      : song_(song), size_(size), maxSize_(maxSize), random_(seed) {}

  std::size_t Run() {
    const SongLayout layout = ReadSongLayout(song_, size_);
    const unsigned choice = random_() % 16;
    if (layout.parts.empty() || choice < 3) return Plain();
    if (choice == 3 && layout.sampleCountAt != 0) {
      if (std::size_t done = SampleArray(layout)) return done;
    }
    const SongPart& part = layout.parts[random_() % layout.parts.size()];
    switch (part.kind) {
      case SongPart::settings:
      case SongPart::sampleElement:
        return InPlace(part);
      case SongPart::text:
        return TextPart(part);
      default:
        return Block(part);
    }
  }

 private:
  std::size_t Plain() { return LLVMFuzzerMutate(song_, size_, maxSize_); }

  // The part's bytes mutated with their number kept.
  std::size_t InPlace(const SongPart& part) {
    std::vector<std::uint8_t> bytes(song_ + part.begin, song_ + part.end);
    const std::size_t n = LLVMFuzzerMutate(bytes.data(), bytes.size(), bytes.size());
    std::memcpy(song_ + part.begin, bytes.data(), std::min(n, bytes.size()));
    return size_;
  }

  // Replaces [begin, end) with `bytes` when the result fits; answers the new size or 0.
  std::size_t Splice(std::size_t begin, std::size_t end, const std::vector<std::uint8_t>& bytes) {
    const std::size_t newSize = size_ - (end - begin) + bytes.size();
    if (newSize > maxSize_) return 0;
    std::memmove(song_ + begin + bytes.size(), song_ + end, size_ - end);
    if (!bytes.empty()) std::memcpy(song_ + begin, bytes.data(), bytes.size());
    size_ = newSize;
    return newSize;
  }

  // The block's bytes mutated, longer or shorter, with its length (and a track's capacity)
  // written back.
  std::size_t Block(const SongPart& part) {
    const std::size_t length = part.end - part.begin;
    const std::size_t room = maxSize_ - (size_ - length);
    if (room == 0) return size_;
    std::vector<std::uint8_t> bytes(song_ + part.begin, song_ + part.end);
    bytes.resize(std::max<std::size_t>(room, 1));
    bytes.resize(LLVMFuzzerMutate(bytes.data(), length, room));
    if (!Splice(part.begin, part.end, bytes)) return size_;
    const auto newLength = static_cast<std::uint32_t>(bytes.size());
    if (part.kind == SongPart::bitmap) {
      Put32(song_ + part.lengthAt, newLength + kBitmapFileHeader);
    } else {
      if (part.kind == SongPart::trackData) {
        // The buffer keeps its spare room beyond the data.
        const std::uint32_t capacity = Get32(song_ + part.capacityAt);
        const std::uint32_t spare =
            capacity > length ? capacity - static_cast<std::uint32_t>(length) : 0;
        Put32(song_ + part.capacityAt, newLength + spare);
      }
      Put32(song_ + part.lengthAt, newLength);
    }
    return size_;
  }

  std::size_t TextPart(const SongPart& part) {
    const std::size_t prefix = PrefixSize(song_ + part.begin);
    const std::size_t length = part.end - part.begin - prefix;
    std::vector<std::uint8_t> text(song_ + part.begin + prefix, song_ + part.end);
    text.resize(std::max<std::size_t>(length + 64, 1));
    text.resize(LLVMFuzzerMutate(text.data(), length, length + 64));
    Splice(part.begin, part.end, WithPrefix(text.data(), text.size()));
    return size_;
  }

  // Adds a copy of a sample at the end of the array, or takes the last one away, and counts
  // the elements again. Answers 0 when it cannot.
  std::size_t SampleArray(const SongLayout& layout) {
    std::vector<const SongPart*> elements;
    for (const SongPart& part : layout.parts) {
      if (part.kind == SongPart::sampleElement) elements.push_back(&part);
    }
    const std::size_t countAt = layout.sampleCountAt;
    if (Get16(song_ + countAt) >= 0xFFFE) return 0;  // large counts are left alone
    const std::uint16_t count = static_cast<std::uint16_t>(Get16(song_ + countAt));
    if (elements.size() != count) return 0;
    if (count > 0 && random_() % 2) {
      const SongPart& last = *elements.back();
      // The first element names the class; taking it away leaves the rest without one.
      if (count == 1 || last.begin != elements.front()->begin) {
        if (Splice(last.begin, last.end, {})) {
          song_[countAt] = static_cast<std::uint8_t>(count - 1);
          song_[countAt + 1] = static_cast<std::uint8_t>((count - 1) >> 8);
          return size_;
        }
      }
      return 0;
    }
    if (count == 0) return 0;
    // A copy of any element behind a class reference to the class of the first one.
    const SongPart& copied = *elements[random_() % elements.size()];
    const std::uint32_t tag = Get16(song_ + copied.begin);
    std::size_t fields = copied.begin + 2;
    if (tag == 0xFFFF) fields += 4 + Get16(song_ + copied.begin + 4);
    if (tag == 0x7FFF) fields += 4;
    std::vector<std::uint8_t> element = {0x01, 0x80};
    element.insert(element.end(), song_ + fields, song_ + copied.end);
    if (!Splice(layout.samplesEnd, layout.samplesEnd, element)) return 0;
    song_[countAt] = static_cast<std::uint8_t>(count + 1);
    song_[countAt + 1] = static_cast<std::uint8_t>((count + 1) >> 8);
    return size_;
  }

  std::uint8_t* song_;
  std::size_t size_;
  std::size_t maxSize_;
  std::minstd_rand random_;
};

}  // namespace

SongLayout ReadSongLayout(const std::uint8_t* song, std::size_t size) {
  Walker walker(song, size);
  walker.Song();
  return walker.layout;
}

std::size_t MutateSongInput(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                            unsigned int seed, std::size_t songOffset) {
  songOffset = std::min(songOffset, size);
  if (maxSize <= songOffset) return LLVMFuzzerMutate(data, size, maxSize);
  // The target's own bytes before the song: mutated now and then, their length kept.
  if (songOffset > 0 && seed % 4 == 0) {
    std::vector<std::uint8_t> own(data, data + songOffset);
    const std::size_t n = LLVMFuzzerMutate(own.data(), own.size(), own.size());
    std::memcpy(data, own.data(), std::min(n, own.size()));
    return size;
  }
  Mutation mutation(data + songOffset, size - songOffset, maxSize - songOffset, seed);
  return songOffset + mutation.Run();
}
