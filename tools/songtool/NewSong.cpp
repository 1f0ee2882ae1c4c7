// `songtool new`: a small song folder that builds, checks and plays as it is: a song track of
// kicks, two loops on a key-tracked tone, two samples made here and now, and the pictures of
// a skin (the demo song's by default).

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "document/SongShape.h"
#include "tools/songtool/Assets.h"
#include "tools/songtool/ManifestLayout.h"
#include "tools/songtool/SongTool.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRate = 22050;

// A mono 16-bit sample of `seconds` from `wave` (time in seconds to a level in -1..1).
std::vector<std::uint8_t> MakeSample(double seconds, const std::function<double(double)>& wave) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<std::uint8_t> data;
  data.reserve(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = std::clamp(wave(static_cast<double>(i) / kRate), -1.0, 1.0);
    const auto s = static_cast<std::int16_t>(std::lrint(v * 32767.0));
    data.push_back(static_cast<std::uint8_t>(s & 0xFF));
    data.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return data;
}

// Middle C with six harmonics, a 5 ms attack and a decay over about a second.
std::vector<std::uint8_t> Tone() {
  return MakeSample(1.2, [](double t) {
    constexpr double kC4 = 261.6256;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * kC4 * h * t) / h;
    return 0.16 * v * std::min(1.0, t / 0.005) * std::exp(-t / 0.35);
  });
}

// A sine falling from 155 Hz to 45 Hz as it fades.
std::vector<std::uint8_t> Kick() {
  return MakeSample(0.4, [](double t) {
    // The phase is the integral of 45 + 110 e^(-t/0.04) Hz.
    const double phase = 2 * std::numbers::pi * (45 * t + 110 * 0.04 * (1 - std::exp(-t / 0.04)));
    return 0.5 * std::sin(phase) * std::exp(-t / 0.18);
  });
}

// A TOML basic string.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Manifest(const std::string& label, const std::string& name, const std::string& skin) {
  std::string kicks;
  for (int bar = 0; bar < 8; ++bar) {
    for (int beat = 0; beat < 4; ++beat) {
      kicks += std::to_string((bar * 4 + beat) * kDivision) + ":C2" + (beat < 3 ? " " : "\n");
    }
  }
  const std::string song = "../" + name + ".sng";
  return R"(# A song made by `songtool new`; songtool's MANIFEST.md (in share/doc/dravik where it is
# installed) tells every key. Paths are relative to this file. Build, check, hear and play it from this folder:
#   songtool build song.toml -o )" +
         song + R"(
#   songtool check )" +
         song + R"(
#   songtool render )" +
         song + " -o ../" + name + R"(.wav --events play.txt
#   dravik )" +
         song + R"(

[song]
label1 = )" +
         Quoted(label) +
         R"(
label2 = "made with songtool new"
tempo = 110.0               # beats per minute
sample_format_a = 1         # 16-bit samples
sample_format_b = 1         # stereo output
sample_rate = 22050
beats_per_bar = 4

# The backing: a kick on every beat for eight bars; the song ends with its last note
# (loops = true plays it again and again until Escape). The song track plays the channels
# of its notes; notes written here are on the track's channel.
[song_track]
channel = 9
loops = false
notes = """
)" + kicks +
         R"("""

# Loop 0, key I: two bars of bass. A loop's notes play on its channel.
[[loops]]
name = "bass"
track = { channel = 0, loop_bars = 2, notes = "0:C2:110:360 480:C2:80:120 720:Eb2:90:200 960:G2:100:360 1440:Bb1:90:400 1920:C2:110:360 2400:C2:80:120 2640:Eb2:90:200 2880:F2:100:360 3360:G2:90:400" }

# Loop 1, key O: two bars of melody. Hold Space while pressing a loop key to latch it.
[[loops]]
name = "melody"
track = { channel = 0, loop_bars = 2, notes = "0:G4 240:Bb4 480:C5:100:480 1200:Bb4 1440:G4:90:480 1920:Eb4 2160:F4 2400:G4:100:720 3360:C4:80:480" }

# A note plays the sample whose channel is the note's and whose keys hold the note's key;
# with key tracking the sample is played higher or lower by the note's distance from
# root_key.
[[samples]]
name = "tone"
file = "samples/tone.wav"
channel = 0
low_key = 24
high_key = 96
root_key = 60
key_tracking = true

[[samples]]
name = "kick"
file = "samples/kick.wav"
channel = 9
low_key = 36
high_key = 36
root_key = 36

# Every picture from a skin; give single pictures here to override its own, for example
#   main = { file = "art/main.png" }
#   loops.3.state1 = { file = "art/pad.png", x = 520, y = 267 }
[pictures]
skin = )" +
         Quoted(skin) + "\n";
}

const char* const kPlay =
    R"(# A performance for songtool render --events: MS CODE DIRECTION a line (25 press,
# 24 release). 17 is the latch key (Space), 0 and 1 the loops on I and O. At 110 beats per
# minute a bar lasts 2182 ms.
0 17 25
0 0 25
100 0 24
100 17 24
4364 17 25
4364 1 25
4464 1 24
4464 17 24
)";

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string DemoSkin() {
  // Installed, the skin lies beside the program's folder (bin/../share/...); a program of the
  // build tree takes it from the source tree it was built from. Nothing else: a copy of the
  // tool elsewhere must not name a build or source folder in the songs it makes.
  std::error_code ec;
  const fs::path programs = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return "";
#ifdef DRAVIK_INSTALLED_SKIN
  const fs::path installed = (programs / ".." / DRAVIK_INSTALLED_SKIN).lexically_normal();
  if (fs::is_regular_file(installed / "song.toml", ec)) return installed.string();
#endif
#if defined(DRAVIK_DEMO_SKIN) && defined(DRAVIK_BUILD_PROGRAMS)
  if (fs::equivalent(programs, DRAVIK_BUILD_PROGRAMS, ec)) return DRAVIK_DEMO_SKIN;
#endif
  return "";
}

int NewSongCommand(const NewSongOptions& options, std::ostream& out, std::ostream& err) {
  const fs::path folder = options.folder;
  std::error_code ec;
  if (fs::exists(folder, ec) && !(fs::is_directory(folder, ec) && fs::is_empty(folder, ec))) {
    err << "songtool new: " << folder.string() << ": exists already; give a new folder\n";
    return 1;
  }
  const std::string given = options.skin.empty() ? DemoSkin() : options.skin;
  const fs::path skin = fs::absolute(given, ec).lexically_normal();
  if (given.empty() ||
      !(fs::is_regular_file(skin, ec) || fs::is_regular_file(skin / "skin.toml", ec) ||
        fs::is_regular_file(skin / "song.toml", ec))) {
    err << "songtool new: no skin at " << (given.empty() ? "(none built in)" : skin.string())
        << ": give one with --skin (a folder with skin.toml or song.toml, or a manifest)\n";
    return 1;
  }
  fs::path absolute = fs::absolute(folder, ec).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  const std::string name = absolute.filename().string();
  // The label is Latin-1 in the song.
  std::string latin1;
  const std::string label = Utf8ToLatin1(name, latin1) && !name.empty() ? name : "my song";

  const std::string manifest = (folder / "song.toml").string();
  fs::create_directories(folder / "samples", ec);
  if (ec || !WriteText(manifest, Manifest(label, name, skin.string())) ||
      !WriteText(folder / "play.txt", kPlay) ||
      !WriteSampleWav((folder / "samples/tone.wav").string(), Tone(), kRate, true) ||
      !WriteSampleWav((folder / "samples/kick.wav").string(), Kick(), kRate, true)) {
    err << "songtool new: cannot write into " << folder.string() << "\n";
    return 1;
  }
  out << manifest << ": a song of two loops and a song track, its samples in "
      << (folder / "samples").string() << ", a performance in " << (folder / "play.txt").string()
      << ", its pictures from " << skin.string() << "\n"
      << "Next: songtool build " << manifest << " -o " << folder.string() << ".sng\n";
  return 0;
}
