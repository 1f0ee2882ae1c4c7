/*
 * Lays out the song's pictures in file order and names each one. PictureSlotPlaces lists three
 * single pictures, then the loops array, then ten single toggle pictures, then the other arrays.
 * Both tables are function statics, built on first call. The file also converts text between
 * Latin-1 and UTF-8, and bytes to and from hex.
 */
#include "tools/songtool/ManifestLayout.h"

#include "screens/SongScreen.h"

std::string PictureSlotPlace::Name() const {
  // For example, section "loops", index 3 and key "state1" give "loops[3].state1".
  return section.empty() ? key : section + "[" + std::to_string(index) + "]." + key;
}

const std::vector<PictureArray>& PictureArrays() {
  static const std::vector<PictureArray> arrays = {
      {"loops", kLoops, {"state3", "state1", "state2", "effect", "break"}, false},
      {"meter", SongScreen::kMeterSegments, {"lit", "unlit"}, false},
      {"mix_buttons", SongScreen::kMixButtons, {"down", "up"}, true},
      {"command_buttons", SongScreen::kCommandButtons, {"down", "up"}, true},
  };
  return arrays;
}

const std::vector<PictureSlotPlace>& PictureSlotPlaces() {
  static const std::vector<PictureSlotPlace> places = [] {
    std::vector<PictureSlotPlace> p;
    for (const char* key : {"main", "alternate", "overlay"}) p.push_back({"", 0, key});
    const auto& arrays = PictureArrays();
    auto array = [&](const PictureArray& a) {
      for (int i = 0; i < a.count; ++i) {
        // All keys of one index come before the next index: loops[0].state3 … loops[0].break, then
        // loops[1].state3.
        for (const std::string& key : a.keys) p.push_back({a.section, i, key});
      }
    };
    array(arrays[0]);
    for (const char* key : {"break_on", "break_off", "bank_on_a", "bank_off_a", "bank_off_b",
                            "bank_on_b", "effect_on", "effect_off", "latch_on", "latch_off"}) {
      p.push_back({"", 0, key});
    }
    // This starts at 1 because the loops array was placed before the single pictures.
    for (std::size_t a = 1; a < arrays.size(); ++a) array(arrays[a]);
    return p;
  }();
  return places;
}

std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // For example, 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool Utf8ToLatin1(const std::string& text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      // The two low bits of the lead byte become the top bits. For example, C3 A9 gives 0xC0 |
      // 0x29 = 0xE9.
      out += static_cast<char>((c & 0x03) << 6 | (static_cast<unsigned char>(text[++i]) & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

std::string ToHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

bool FromHex(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  // A value of -1 means no digit is waiting for its pair. For example, "a 1f" makes 0xa1, then f
  // stays pending and the result is false.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      return false;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}
