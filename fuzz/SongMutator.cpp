#include "fuzz/SongMutator.h"

#include "fuzz/SongLayout.h"

#include <algorithm>
#include <cstring>
#include <random>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

constexpr std::size_t kBitmapFileHeader = 14;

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

  // Adds a copy of a sample at the end of the array, or an element that is no sample of its
  // own (a null tag, or a reference to an object read before), or takes the last one away, and
  // counts the elements again. Answers 0 when it cannot.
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
    auto added = [&](const std::vector<std::uint8_t>& element) -> std::size_t {
      if (!Splice(layout.samplesEnd, layout.samplesEnd, element)) return 0;
      song_[countAt] = static_cast<std::uint8_t>(count + 1);
      song_[countAt + 1] = static_cast<std::uint8_t>((count + 1) >> 8);
      return size_;
    };
    switch (random_() % 4) {
      case 0:
        return added({0x00, 0x00});  // no object
      case 1:
        // An object reference: index 1 is the sample class, 2 the first sample, and so on.
        return added({static_cast<std::uint8_t>(random_() % (count + 3)), 0x80});
      default:
        break;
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
    return added(element);
  }

  std::uint8_t* song_;
  std::size_t size_;
  std::size_t maxSize_;
  std::minstd_rand random_;
};

}  // namespace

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
