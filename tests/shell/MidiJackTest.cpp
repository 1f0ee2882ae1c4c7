// The whole program played from a MIDI controller, without a sound card: a JACK server of its
// own on the dummy backend, a client with a MIDI output port standing in for the pads, and the
// real program under SDL's offscreen video and dummy audio, whose trace of song events shows
// what the pads did. Without a JACK server to start, the test is skipped and says why.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <RtMidi.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/Archive.h"
#include "memory/Pools.h"
#include "song/Song.h"
#include "tests/support/Bitmaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Samples.h"
#include "tests/support/SongBuilder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::WaitFor;

std::string Read(const fs::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

void Quiet(const char*) {}
void QuietMidi(RtMidiError::Type, const std::string&, void*) {}

class MidiJackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravik-jack-" + std::to_string(::getpid()));
    ASSERT_TRUE(testing_support::WriteProgramFolder(dir));
  }
  void TearDown() override { fs::remove_all(dir); }

  // The trace's lines so far.
  std::vector<nlohmann::json> Trace() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(dir / "trace.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '}') lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }
  bool Traced(const nlohmann::json& wanted) const {
    for (const auto& line : Trace()) {
      bool all = true;
      for (const auto& [key, value] : wanted.items())
        all = all && line.value(key, nlohmann::json()) == value;
      if (all) return true;
    }
    return false;
  }

  fs::path dir;
};

TEST_F(MidiJackTest, PadsOnAJackPortStartAndStopTheSongAndALoop) {
  if (!fs::exists(DRAVIK_JACKD))
    GTEST_SKIP() << "no JACK server to start: " DRAVIK_JACKD " is not installed";
  const std::string server = "dravik-test-" + std::to_string(::getpid());
  const std::string serverEnv = "JACK_DEFAULT_SERVER=" + server;
  ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
  jack_set_error_function(&Quiet);
  jack_set_info_function(&Quiet);

  // A server of the test's own, on the dummy backend; it ends with its last client (-T) and at
  // the latest when the test ends.
  Child jackd({DRAVIK_JACKD, "-T", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"},
              {"JACK_NO_AUDIO_RESERVATION=1"}, dir, dir / "jackd.log");
  jack_client_t* probe = nullptr;
  const bool up = WaitFor(
      [&] {
        if (jackd.Ended()) return true;
        jack_status_t status;
        probe = jack_client_open("dravik-probe", JackNoStartServer, &status);
        return probe != nullptr;
      },
      5);
  if (!up || !probe) {
    GTEST_SKIP() << "the JACK server did not start (dummy backend): " << Read(dir / "jackd.log");
  }

  // The pads: a MIDI output port on the server. The probe stays until then, so that -T does not
  // end the server in between.
  RtMidiOut pads(RtMidi::UNIX_JACK, "pads");
  pads.setErrorCallback(&QuietMidi);
  pads.openVirtualPort("out");
  const bool padsThere = jack_port_by_name(probe, "pads:out") != nullptr;
  jack_client_close(probe);
  ASSERT_TRUE(padsThere) << "the pads' port is not on the server";

  Child program(
      {DRAVIK_PROGRAM, "--midi-port", "pads:out", "dravik.sng"},
      {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DRAVIK_WINDOWED=1", serverEnv,
       "XDG_CONFIG_HOME=" + dir.string(), "DRAVIK_TRACE=" + (dir / "trace.jsonl").string()},
      dir, dir / "program.log");
  const auto log = [&] { return Read(dir / "program.log"); };
  ASSERT_TRUE(WaitFor(
      [&] {
        return log().find("dravik: MIDI input: pads:out") != std::string::npos ||
               log().find("no MIDI input") != std::string::npos || program.Ended();
      },
      20))
      << log();
  ASSERT_NE(log().find("dravik: MIDI input: pads:out"), std::string::npos) << log();

  auto send = [&](std::vector<unsigned char> message) { pads.sendMessage(&message); };
  // Within ten seconds, the song traces this event.
  auto traced = [&](const nlohmann::json& wanted) {
    return WaitFor([&] { return Traced(wanted); }, 10);
  };
  // Start (note 56): the song starts.
  send({0x99, 56, 127});
  send({0x89, 56, 0});
  ASSERT_TRUE(traced({{"ev", "start"}})) << log();
  // Loop 0 (note 36), pressed and released: the loop is asked to start, then to stop.
  send({0x99, 36, 100});
  ASSERT_TRUE(traced({{"ev", "loop"}, {"n", 0}, {"state", 0}})) << Read(dir / "trace.jsonl");
  send({0x89, 36, 0});
  ASSERT_TRUE(traced({{"ev", "loop"}, {"n", 0}, {"state", 7}})) << Read(dir / "trace.jsonl");
  // Stop (note 57), on its release: the performance ends.
  send({0x99, 57, 127});
  send({0x89, 57, 0});
  ASSERT_TRUE(traced({{"ev", "stop"}})) << Read(dir / "trace.jsonl");

  // The song events, in order.
  std::vector<std::pair<int, int>> events;
  for (const auto& line : Trace()) {
    if (line["ev"] == "event") events.emplace_back(line["code"], line["dir"]);
  }
  EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{0, 25}, {0, 24}, {22, 24}}));
  EXPECT_EQ(program.Stop(), 0) << log();
}

}  // namespace
