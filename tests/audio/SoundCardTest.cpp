/*
 * Checks ValidateSoundCard, which turns an AudioProbe result into 1 or 0 and overwrites the
 * caller's text with one line ending in "\r\n". ScriptedProbe feeds fixed results to cover each
 * outcome. The other two tests probe real outputs with SDL forced to its dummy driver, directly
 * and through OutputAudioProbe for each output choice.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/SoundCard.h"
#include "soundlib/sos.h"

namespace {

// Returns the same scripted Result on every Probe.
class ScriptedProbe final : public AudioProbe {
 public:
  explicit ScriptedProbe(Result result) : result_(result) {}
  Result Probe() override { return result_; }

 private:
  Result result_;
};

// A Result is a creation outcome plus two flags. Only ok with the first flag set and the second
// clear passes. A clear first flag gives the capabilities text even when the second flag is set,
// so that check comes first.
TEST(SoundCard, EachOutcomeHasItsTextInTheOrderOfTheChecks) {
  using C = AudioProbe::Creation;
  const struct {
    AudioProbe::Result result;
    int valid;
    const char* text;
  } cases[] = {
      {{C::ok, true, false}, 1, "Sound Card validated OK.\r\n"},
      {{C::ok, false, true}, 0, "Can't get Sound Card Capabilities.\r\n"},
      {{C::ok, true, true}, 0, "No DirectSound Driver Support for this Sound Card.\r\n"},
      {{C::noAggregation}, 0, "DSERR_NOAGGREGATION:Can't get Sound Card Information.\r\n"},
      {{C::outOfMemory}, 0, "DSERR_OUTOFMEMORY:Can't get Sound Card Information.\r\n"},
      {{C::invalidParameter}, 0, "DSERR_INVALIDPARAM:Can't get Sound Card Information.\r\n"},
      {{C::allocated}, 0, "DSERR_ALLOCATED:Can't get Sound Card Information.\r\n"},
      {{C::noDriver}, 0, "DSERR_NODRIVER:Can't find Sound Card Driver.\r\n"},
      {{C::other}, 0, "Can't get Sound Card Information.\r\n"},
  };
  for (const auto& c : cases) {
    ScriptedProbe probe(c.result);
    std::string text = "previous";
    EXPECT_EQ(ValidateSoundCard(text, probe), c.valid);
    EXPECT_EQ(text, c.text);
  }
}

// Overwrite is 1 here, so the dummy driver is forced even if the environment names another one.
TEST(SoundCard, SdlsDummyDriverIsAnEmulation) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string text;
  EXPECT_EQ(ValidateSoundCard(text), 0);
  EXPECT_EQ(text, "No DirectSound Driver Support for this Sound Card.\r\n");
}

// The check asks the output the program will play through: JACK's without a server has no
// driver; automatic without a server asks SDL.
TEST(SoundCard, TheCheckFollowsTheChosenOutput) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::setenv("JACK_DEFAULT_SERVER", "dravik-no-such-server", 1);
  // With no such JACK server, only the JACK choice reports a missing driver; automatic and SDL end
  // at the dummy driver's text.
  const struct {
    unsigned output;
    const char* text;
  } cases[] = {
      {SOS_OUTPUT_JACK, "DSERR_NODRIVER:Can't find Sound Card Driver.\r\n"},
      {SOS_OUTPUT_AUTO, "No DirectSound Driver Support for this Sound Card.\r\n"},
      {SOS_OUTPUT_SDL, "No DirectSound Driver Support for this Sound Card.\r\n"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(ValidateSoundCard(text, OutputAudioProbe(c.output)), 0) << c.output;
    EXPECT_EQ(text, c.text) << c.output;
  }
  ::unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
