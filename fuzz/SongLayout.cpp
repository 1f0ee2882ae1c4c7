/*
 * Follows a song file in the order the loader reads it and records each region a mutator may
 * change on its own, with the offsets of any size field that must match it. Walker moves one
 * cursor through the bytes and checks the room left before each read. The first step that fails
 * ends the walk, and ReadSongLayout returns the parts found so far.
 */
#include "fuzz/SongLayout.h"

#include "document/SongSkin.h"

namespace {

constexpr std::size_t kTrackHeader = 16;    // growth, capacity, size, format, ntrks, ppq
constexpr std::size_t kTrackSettings = 11;  // channel to ring on stop
constexpr std::size_t kBreakSettings = 19;  // stop song track, reserved, stopped loops
constexpr std::size_t kDirectionTail = 58;  // after the name: words, ticks, stop group
constexpr std::size_t kSampleFields = 190;
constexpr std::size_t kEffectSettings = 54;
constexpr std::size_t kSongTail = 16;  // tempo to gain step
constexpr std::size_t kBitmapFileHeader = 14;
constexpr int kPlainPictures = 3 + 5 * kLoops + 10 + 2 * CSongSkin::kMeterSegments;
constexpr int kMixButtons = CSongSkin::kMixButtons;
constexpr int kCommandButtons = CSongSkin::kCommandButtons;

std::uint32_t Get16(const std::uint8_t* p) {
  return p[0] | p[1] << 8;
}

std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Walks a song file as the loader reads it; every step answers false where the file cannot
// be followed any further.
class Walker {
 public:
  Walker(const std::uint8_t* song, std::size_t size) : s_(song), size_(size) {}

  // Compares n against the room left rather than adding n to at_, so a huge length from the file
  // cannot wrap; at_ never passes size_.
  bool Has(std::size_t n) const { return n <= size_ - at_; }

  bool Settings(std::size_t n) {
    if (!Has(n)) return false;
    // A zero-length step records no part, so a Track with no extra adds nothing for it.
    if (n) layout.parts.push_back({SongPart::settings, at_, at_ + n});
    at_ += n;
    return true;
  }

  bool Text() {
    const std::size_t begin = at_;
    if (!Has(1)) return false;
    std::uint64_t length = s_[at_++];
    std::uint64_t width = 1;
    // Prefix forms are one byte below 0xFF; 0xFF and a 16-bit length; or 0xFF, 0xFFFF and a 32-bit
    // length. Bytes FF 05 01 give length 261 after a 3-byte prefix.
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
    // Capacity and size sit at offsets 2 and 6 of the 16-byte header, read before Settings moves
    // past it.
    const std::uint32_t capacity = Get32(s_ + header + 2);
    const std::uint32_t size = Get32(s_ + header + 6);
    if (!Settings(kTrackHeader)) return false;
    // Event bytes follow only when both are nonzero; the part keeps both offsets so a mutator can
    // rewrite them.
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
      // A new class takes four bytes, the last two the length of a name that follows, and then the
      // object's fields.
      if (tag == 0xFFFF) {
        if (!Has(4) || !Has(4 + Get16(s_ + at_ + 2))) return false;
        at_ += 4 + Get16(s_ + at_ + 2);
      } else if (tag == 0x7FFF) {
        if (!Has(4)) return false;
        const std::uint32_t reference = Get32(s_ + at_);
        at_ += 4;
        // Without the high bit the reference names an object already read, so no fields follow.
        if (!(reference & 0x80000000u)) continue;
      } else if (!(tag & 0x8000)) {
        continue;  // no object, or one read before: no fields follow
      }
      const std::size_t fields = at_;
      if (!Settings(kSampleFields)) return false;
      // The fields' first DWORD is the length of the block after them.
      const std::uint32_t block = Get32(s_ + fields);
      if (!Has(block)) return false;
      layout.parts.push_back({SongPart::sampleBlock, at_, at_ + block, fields});
      at_ += block;
      // The element part spans from its tag to its block's end and is recorded after the block.
      layout.parts.push_back({SongPart::sampleElement, element, at_});
    }
    layout.samplesEnd = at_;
    return true;
  }

  bool Picture() {
    if (!Has(4 + kBitmapFileHeader)) return false;
    const std::size_t header = at_ + 4;
    // Four bytes precede the 14-byte file header, whose size field counts the header itself, so a
    // size of 1078 leaves 1064 bytes of bits.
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

}  // namespace

SongLayout ReadSongLayout(const std::uint8_t* song, std::size_t size) {
  Walker walker(song, size);
  walker.Song();
  return walker.layout;
}
