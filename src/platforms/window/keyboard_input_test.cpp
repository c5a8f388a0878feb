// SDL key and text events, pushed through SDL's own event queue, in; the
// machine's key texts, key-downs and stop requests out.
#include "platforms/window/keyboard_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/window_test_support.h"

namespace k4 {
namespace {

using testing::Recorder;

// One press as X11 reports it: the key going down, the text it typed (if
// any), the key going up.
struct Press {
  SDL_Scancode scancode;
  SDL_Keycode sym;
  Uint16 mod;
  const char* text;  // SDL_TEXTINPUT after the key-down, or nullptr
};

class KeyboardInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::use_unseen_sdl_drivers();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  // Pushes the events of the presses into SDL's queue, then takes them out
  // as the window does.
  std::string type(const std::vector<Press>& presses, bool running = false) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (const Press& p : presses) press(p);
    recorder.running = running;
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT)
        commands.push_back(input.handle(e, recorder));
    return recorder.take();
  }

  // Down, the text it types (if any), up: as SDL reports a keystroke.
  static void press(const Press& p) {
    push_key(SDL_KEYDOWN, p);
    if (p.text) {
      SDL_Event e{};
      e.type = SDL_TEXTINPUT;
      std::strncpy(e.text.text, p.text, sizeof e.text.text - 1);
      SDL_PushEvent(&e);
    }
    push_key(SDL_KEYUP, p);
  }

  static void push_key(Uint32 type, const Press& p) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = p.scancode;
    e.key.keysym.sym = p.sym;
    e.key.keysym.mod = p.mod;
    SDL_PushEvent(&e);
  }

  KeyboardInput input;
  Recorder recorder;
  std::vector<WindowCommand> commands;
};

constexpr Press kLCtrl{SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL, nullptr};
constexpr Press kLAlt{SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, nullptr};
constexpr Press kLShift{SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, nullptr};

TEST_F(KeyboardInputTest, KeyTable) {
  struct Case {
    Press press;
    const char* want;
  } cases[] = {
      {{SDL_SCANCODE_A, SDLK_a, 0, "a"}, "d 97"},
      {{SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, "A"}, "d 65"},
      {{SDL_SCANCODE_1, SDLK_1, KMOD_RSHIFT, "!"}, "d 33"},
      {{SDL_SCANCODE_E, SDLK_e, 0, "\xC3\xA9"}, "d 130"},   // e acute, code page 437
      {{SDL_SCANCODE_E, SDLK_e, 0, "\xE2\x82\xAC"}, "d"},    // the euro sign has no code
      {{SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, nullptr}, "d 1"},
      {{SDL_SCANCODE_M, SDLK_m, KMOD_RCTRL, nullptr}, "d 13"},
      {{SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, nullptr}, "d 3"},
      {{SDL_SCANCODE_2, SDLK_2, KMOD_LCTRL, nullptr}, "d 0,3"},
      {{SDL_SCANCODE_RETURN, SDLK_RETURN, 0, nullptr}, "d 13"},
      {{SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL, nullptr}, "d 10"},
      {{SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, nullptr}, "d 13"},
      {{SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, nullptr}, "d 8"},
      {{SDL_SCANCODE_TAB, SDLK_TAB, 0, nullptr}, "d 9"},
      {{SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, nullptr}, "d 0,15"},
      {{SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, nullptr}, "d 27"},
      // Alt+letter: SDL also reports the letter as text; it is not a key.
      {{SDL_SCANCODE_Q, SDLK_q, KMOD_LALT, "q"}, "d 0,16"},
      {{SDL_SCANCODE_M, SDLK_m, KMOD_RALT, "m"}, "d 0,50"},
      {{SDL_SCANCODE_0, SDLK_0, KMOD_LALT, "0"}, "d 0,129"},
      {{SDL_SCANCODE_MINUS, SDLK_MINUS, KMOD_LALT, "-"}, "d 0,130"},
      {{SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LALT, "="}, "d 0,131"},
      // AltGr (SDL's mode key) types the layout's character.
      {{SDL_SCANCODE_Q, SDLK_q, KMOD_MODE, "@"}, "d 64"},
      {{SDL_SCANCODE_F1, SDLK_F1, 0, nullptr}, "d 0,59"},
      {{SDL_SCANCODE_F10, SDLK_F10, KMOD_LSHIFT, nullptr}, "d 0,93"},
      {{SDL_SCANCODE_F12, SDLK_F12, KMOD_LALT, nullptr}, "d 0,140"},
      {{SDL_SCANCODE_UP, SDLK_UP, 0, nullptr}, "d 0,72"},
      {{SDL_SCANCODE_UP, SDLK_UP, KMOD_LCTRL, nullptr}, "d"},
      {{SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LALT, nullptr}, "d"},
      {{SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, KMOD_LCTRL, nullptr}, "d 0,132"},
      {{SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, KMOD_LCTRL, nullptr}, "d 0,114"},
      {{SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_LALT, nullptr}, "d"},
      // The keypad: Num Lock's digit (its text is the same key), else the twin.
      {{SDL_SCANCODE_KP_8, SDLK_KP_8, KMOD_NUM, "8"}, "d 56"},
      {{SDL_SCANCODE_KP_8, SDLK_KP_8, 0, nullptr}, "d 0,72"},
      {{SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_LCTRL, nullptr}, "d 0,119"},
      {{SDL_SCANCODE_KP_5, SDLK_KP_5, 0, nullptr}, "d"},
      // Ctrl+Break at the prompt: nothing at all.
      {{SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL, nullptr}, "d"},
      {{SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, nullptr}, "d"},
      {{SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_CAPS, nullptr}, "d"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(type({c.press}), c.want) << SDL_GetScancodeName(c.press.scancode) << " mod "
                                       << c.press.mod;
}

// SDL reports right Alt alike whether the layout makes it Alt or AltGr;
// the text of the press tells: the key's own character means Alt.
TEST_F(KeyboardInputTest, RightAltIsAltOrAltGrAsItsTextTells) {
  struct Case {
    Press press;
    const char* want;
  } cases[] = {
      {{SDL_SCANCODE_Q, SDLK_q, KMOD_RALT, "q"}, "d 0,16"},      // right Alt is Alt
      {{SDL_SCANCODE_Q, SDLK_q, KMOD_RALT | KMOD_LSHIFT, "Q"}, "d 0,16"},
      {{SDL_SCANCODE_1, SDLK_1, KMOD_RALT, "1"}, "d 0,120"},
      {{SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, KMOD_RALT, "["}, "d"},  // Alt+[ is discarded
      {{SDL_SCANCODE_Q, SDLK_q, KMOD_RALT, "@"}, "d 64"},        // AltGr+Q on a German layout
      {{SDL_SCANCODE_7, SDLK_7, KMOD_RALT, "{"}, "d 123"},
      {{SDL_SCANCODE_0, SDLK_a, KMOD_RALT, "@"}, "d 64"},        // French: the key of 0 and a grave
      {{SDL_SCANCODE_M, SDLK_m, KMOD_RALT, "\xC2\xB5"}, "d 230"},  // micro sign
      {{SDL_SCANCODE_E, SDLK_e, KMOD_RALT, "\xE2\x82\xAC"}, "d"},  // euro: not in code page 437
      {{SDL_SCANCODE_2, SDLK_2, KMOD_RALT, nullptr}, "d"},        // AltGr with a dead key
      {{SDL_SCANCODE_Q, SDLK_q, KMOD_RALT | KMOD_LCTRL, "q"}, "d 0,16"},  // with Ctrl: Alt
      {{SDL_SCANCODE_Q, SDLK_q, KMOD_LALT, "@"}, "d 0,16"},      // left Alt is always Alt
      {{SDL_SCANCODE_F1, SDLK_F1, KMOD_RALT, nullptr}, "d 0,104"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(type({c.press}), c.want) << SDL_GetScancodeName(c.press.scancode) << " text "
                                       << (c.press.text ? c.press.text : "none");
}

TEST_F(KeyboardInputTest, DeadKeysGiveTheComposedCharacter) {
  // A dead key types nothing; the key after it types the composition.
  const Press acute{SDL_SCANCODE_EQUALS, SDLK_UNKNOWN, 0, nullptr};
  const Press tilde{SDL_SCANCODE_2, SDLK_2, KMOD_RALT, nullptr};
  EXPECT_EQ(type({acute, {SDL_SCANCODE_E, SDLK_e, 0, "\xC3\xA9"}}), "d d 130");
  // Space after a dead key is the accent; Space alone a blank, also when
  // SDL reports no text for it.
  EXPECT_EQ(type({tilde, {SDL_SCANCODE_SPACE, SDLK_SPACE, 0, "~"}}), "d d 126");
  EXPECT_EQ(type({{SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_LSHIFT, " "}}), "d 32");
  EXPECT_EQ(type({{SDL_SCANCODE_SPACE, SDLK_SPACE, 0, nullptr}, {SDL_SCANCODE_X, SDLK_x, 0, "x"}}),
            "d 32 d 120");
  EXPECT_EQ(type({{SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_LALT, " "}}), "d 32");
}

TEST_F(KeyboardInputTest, ModifiersGoDownButQueueNothing) {
  EXPECT_EQ(type({kLShift, {SDL_SCANCODE_K, SDLK_k, KMOD_LSHIFT, "K"}}), "d d 75");
  EXPECT_EQ(type({kLCtrl, {SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL, nullptr}}), "d d 26");
  EXPECT_EQ(type({kLAlt}), "d");
}

TEST_F(KeyboardInputTest, BreakKeysStopARunningProgram) {
  const Press ctrl_c{SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL, nullptr};
  const Press ctrl_break{SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_RCTRL, nullptr};
  const Press x{SDL_SCANCODE_X, SDLK_x, 0, "x"};
  EXPECT_EQ(type({x, ctrl_c, x}, true), "d 120 d stop d 120");
  EXPECT_EQ(type({ctrl_break}, true), "d stop");
  EXPECT_EQ(type({ctrl_c}, false), "d 3");
}

TEST_F(KeyboardInputTest, AltAndKeypadDigitsTypeACode) {
  const Press kp1{SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_LALT | KMOD_NUM, "1"};
  const Press kp3{SDL_SCANCODE_KP_3, SDLK_KP_3, KMOD_LALT | KMOD_NUM, "3"};
  const Press kp0{SDL_SCANCODE_KP_0, SDLK_KP_0, KMOD_LALT, nullptr};
  // Alt goes down, the digits, and the character arrives as Alt goes up.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  push_key(SDL_KEYDOWN, kLAlt);
  for (const Press& p : {kp1, kp3, kp0}) press(p);
  push_key(SDL_KEYUP, {SDL_SCANCODE_LALT, SDLK_LALT, 0, nullptr});
  SDL_Event e;
  while (SDL_PollEvent(&e)) input.handle(e, recorder);
  EXPECT_EQ(recorder.take(), "d d d d 130");
}

TEST_F(KeyboardInputTest, AltEnterIsTheWindowsOwn) {
  EXPECT_EQ(type({{SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, nullptr}}), "d");
  EXPECT_EQ(type({{SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_LALT | KMOD_LSHIFT, nullptr}}), "d");
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], WindowCommand::ToggleFullScreen);
  EXPECT_EQ(commands[2], WindowCommand::ToggleShape);
}

}  // namespace
}  // namespace k4
