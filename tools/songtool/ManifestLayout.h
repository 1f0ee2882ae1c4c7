#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where each of the song's 161 pictures sits in a manifest, in song file order: a key of
// [pictures] (section empty), or a key of the index-th table of a picture array.
struct PictureSlotPlace {
  std::string section;  // "", "loops", "meter", "mix_buttons", "command_buttons"
  int index = 0;
  std::string key;
  std::string Name() const;  // "main", "loops[3].state1"
};
const std::vector<PictureSlotPlace>& PictureSlotPlaces();

// The sizes of the picture arrays.
struct PictureArray {
  const char* section;
  int count;
  std::vector<std::string> keys;
  bool rect;  // the buttons carry their hit rectangle
};
const std::vector<PictureArray>& PictureArrays();

// The default start-sample record volume: full level in both halves.
constexpr std::uint32_t kFullVolume = 0x7FFE7FFE;
// The default sample rate of a manifest.
constexpr std::uint32_t kDefaultSampleRate = 22050;

// Texts are Latin-1 in a song and UTF-8 in a manifest.
std::string Latin1ToUtf8(const std::string& text);
// False when `text` has characters beyond Latin-1 or is not UTF-8.
bool Utf8ToLatin1(const std::string& text, std::string& out);

// Hex text of bytes, and back (false for odd lengths or other characters; blanks are skipped).
std::string ToHex(const std::uint8_t* bytes, std::size_t count);
bool FromHex(const std::string& text, std::vector<std::uint8_t>& out);
