#include "platforms/window/waker.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "support/window_test_support.h"

namespace k4 {
namespace {

// True when an SDL_USEREVENT arrives within `ms`; other events are passed over.
bool woken_within(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, static_cast<int>(left.count())) == 1 && event.type == SDL_USEREVENT)
      return true;
  }
}

// A descriptor it watches wakes the window once: left readable (bytes the
// driver does not want yet), it does not wake it again until it is asked
// to watch once more, so that the window sleeps.
TEST(Waker, WakesOnceForAReadableDescriptorUntilAskedAgain) {
  testing::use_unseen_sdl_drivers();
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Waker waker;
    waker.watch(-1, fds[0]);
    EXPECT_FALSE(woken_within(100)) << "woken with nothing to read";
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_TRUE(woken_within(5000));
    const std::clock_t cpu = std::clock();
    EXPECT_FALSE(woken_within(300)) << "woken again for the same bytes";
    EXPECT_LT(double(std::clock() - cpu) / CLOCKS_PER_SEC, 0.1);
    waker.watch(fds[0], -1);
    EXPECT_TRUE(woken_within(5000));
  }
  for (int fd : fds) ::close(fd);
  SDL_Quit();
}

}  // namespace
}  // namespace k4
