// The promises of the program's message boxes: a termination request ends a box that nobody
// answers, and what was typed into a box never reaches the program.

#include "platform/sdl/SdlMessageBoxes.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::atomic<int> requests{0};
void CountRequest(int) {
  ++requests;
}

TEST(RunUntilTerminated, AnswersWhatTheBoxAnswered) {
  EXPECT_EQ(platform::RunUntilTerminated([] { return 7; }), std::optional<int>(7));
}

// A box nobody answers (the sound-card question at start-up, under a test rig) ends with the
// termination request, and the handlers there were before are back.
TEST(RunUntilTerminated, ATerminationRequestEndsABoxNobodyAnswers) {
  struct sigaction counting {
  }, previous{};
  counting.sa_handler = CountRequest;
  sigemptyset(&counting.sa_mask);
  sigaction(SIGTERM, &counting, &previous);
  std::thread rig([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGTERM);
  });
  const auto start = std::chrono::steady_clock::now();
  // The box, as SDL shows one: a child process that waits for an answer that never comes.
  const std::optional<int> answer = platform::RunUntilTerminated([] {
    const pid_t box = fork();
    if (box == 0) {
      pause();
      _exit(0);
    }
    while (waitpid(box, nullptr, 0) < 0 && errno == EINTR) {
    }
    return 1;
  });
  rig.join();
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(requests, 0) << "the box took the request";
  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, &CountRequest);
  sigaction(SIGTERM, &previous, nullptr);
}

class InputBeforeBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override { SDL_Quit(); }

  static void Push(Uint32 type, SDL_Scancode key = SDL_SCANCODE_UNKNOWN) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.scancode = key;
    if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) {
      event.button.button = SDL_BUTTON_LEFT;
    }
    SDL_PushEvent(&event);
  }
  // What waits in SDL's queue, as (type, scancode) pairs.
  static std::vector<std::pair<Uint32, int>> Queued() {
    std::vector<std::pair<Uint32, int>> queued;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      queued.emplace_back(event.type, event.type == SDL_KEYDOWN || event.type == SDL_KEYUP
                                          ? static_cast<int>(event.key.keysym.scancode)
                                          : 0);
    }
    return queued;
  }
};

// A "y" typed into a box opened the about box once it closed.
TEST_F(InputBeforeBoxTest, WhatCameWhileTheBoxWasUpGoesButWhatCameBeforeStays) {
  Push(SDL_KEYDOWN, SDL_SCANCODE_I);  // typed before the box opened
  const platform::InputBeforeBox before;
  Push(SDL_KEYDOWN, SDL_SCANCODE_Y);  // typed into the box
  Push(SDL_TEXTINPUT);
  Push(SDL_KEYUP, SDL_SCANCODE_Y);
  Push(SDL_MOUSEBUTTONDOWN);
  Push(SDL_MOUSEBUTTONUP);
  Push(SDL_USEREVENT);  // no input: a wake-up
  before.DropInputSince();
  EXPECT_EQ(Queued(), (std::vector<std::pair<Uint32, int>>{{SDL_KEYDOWN, SDL_SCANCODE_I},
                                                           {SDL_USEREVENT, 0}}));
}

// A box that stays unanswered while the program is asked to end is not shown at all.
TEST_F(InputBeforeBoxTest, NoBoxIsShownOnceTheProgramIsAskedToEnd) {
  Push(SDL_QUIT);
  platform::SdlMessageBoxes boxes;
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      boxes.Show(nullptr, "Do you want to try anyway?", "Dravik", platform::BoxButtons::YesNo),
      platform::BoxAnswer::No);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Queued(), (std::vector<std::pair<Uint32, int>>{{SDL_QUIT, 0}}))
      << "the close request stays for the program";
}

}  // namespace
