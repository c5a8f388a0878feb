// The driver against a fake clock: the rules of input, time, frames and
// saving that every platform shares.
#include "platforms/driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platforms/host/platform.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;

Key ch(char c) { return Key::character(static_cast<std::uint8_t>(c)); }

// Presses as a keyboard reports them.
KeyPress letter(char c) { return {static_cast<PhysicalKey>(c - 'a'), 0, static_cast<char32_t>(c)}; }
constexpr KeyPress kShiftDown{PhysicalKey::ShiftLeft};
constexpr KeyPress kCtrlC{PhysicalKey::C, kCtrl};
constexpr KeyPress kCtrlBreak{PhysicalKey::Pause, kCtrl};

// A driver on a clock that moves only when told.
struct Rig {
  Clock::time_point now{};
  Machine machine;
  Driver driver{machine, settings()};
  std::vector<Step> steps;

  DriverSettings settings() {
    DriverSettings s;
    s.clock = [this] { return now; };
    return s;
  }

  Step step(Clock::duration later = 1ms) {
    now += later;
    steps.push_back(driver.step(now));
    return steps.back();
  }
  // Steps until the machine waits at the prompt with nothing left to type.
  void settle() {
    for (int i = 0; i < 100000; ++i) {
      const Step s = step();
      if (s.exited) return;
      if (driver.status() == MachineStatus::WaitingForKey && driver.typed_waiting() == 0 &&
          machine.keys_waiting() == 0 && s.deadline != now)
        return;
    }
    FAIL() << "the machine never settled";
  }
  void past_the_pause() {
    driver.key_pressed(kShiftDown);
    settle();
  }
  void paste(std::string_view text) { driver.pasted(text, false); }
  std::string row(int r) const {
    std::string s;
    for (int c = 1; c <= kTextColumns; ++c) {
      const auto code = machine.screen().cell(r, c);
      s += code ? static_cast<char>(code) : ' ';
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  bool shows(const std::string& text) const {
    for (int r = 1; r <= kTextRows; ++r)
      if (row(r) == text) return true;
    return false;
  }
};

TEST(Driver, CtrlCStopsARunAtOnceBehindALongPaste) {
  Rig rig;
  rig.past_the_pause();
  rig.paste("10 goto 10\rrun\r");
  for (int i = 0; i < 10; ++i) rig.step();
  ASSERT_TRUE(rig.driver.running_program());
  // 20 KB more, which waits for the run to end.
  std::string paste;
  while (paste.size() < 20000) paste += "20 print \"waiting behind the run\"\r";
  rig.paste(paste);
  rig.step();
  rig.driver.key_pressed(kCtrlC);
  rig.step();
  EXPECT_FALSE(rig.driver.running_program());
  rig.settle();
  // The paste went on after the stop; Ctrl+C itself typed nothing.
  EXPECT_EQ(rig.machine.store().slot(20), "print \"waiting behind the run\"");
  EXPECT_EQ(rig.row(rig.driver.focus_row()), "]");
}

TEST(Driver, CtrlCAtThePromptIsAKeyAndBreakIsNothing) {
  Rig rig;
  rig.past_the_pause();
  rig.driver.key_pressed(kCtrlC);
  rig.driver.key_pressed(kCtrlBreak);
  rig.driver.key_pressed(letter('x'));
  rig.settle();
  EXPECT_EQ(rig.row(rig.driver.focus_row()), "]\x03x");
}

TEST(Driver, KeysAndPastesKeepTheirOrder) {
  Rig rig;
  rig.past_the_pause();
  rig.paste("10 goto 10\rrun\r");
  for (int i = 0; i < 10; ++i) rig.step();
  ASSERT_TRUE(rig.driver.running_program());
  // During the run: a paste, then keys, then another paste.
  rig.paste("ab");
  rig.driver.key_pressed(letter('c'));
  rig.driver.key_pressed(letter('d'));
  rig.paste("e");
  rig.step();
  rig.driver.stop();
  rig.settle();
  EXPECT_EQ(rig.row(rig.driver.focus_row()), "]abcde");
}

// Piped bytes are one stream: a CR LF cut between two reads, with the
// machine taking every key between them, is still one Enter. A paste's CR
// ends with the paste, so an LF that starts the next paste is an Enter.
TEST(Driver, LineEndsCutAcrossPipedReadsAreOneEnter) {
  const std::string bytes = "print 1\r\nprint 2\r\n\r\nlist\n\r\n";
  auto screen_of = [&](std::size_t cut_every) {
    Rig rig;
    rig.past_the_pause();
    for (std::size_t at = 0; at < bytes.size(); at += cut_every) {
      rig.driver.piped(bytes.substr(at, cut_every));
      rig.settle();
    }
    std::string rows;
    for (int r = 1; r <= kTextRows; ++r) rows += rig.row(r) + "\n";
    return rows;
  };
  const std::string whole = screen_of(bytes.size());
  for (std::size_t cut : {1, 2, 3, 8}) EXPECT_EQ(screen_of(cut), whole) << "cut every " << cut;

  Rig rig;
  rig.past_the_pause();
  rig.paste("print 3\r");
  rig.settle();
  rig.paste("\nprint 4\r");
  rig.settle();
  EXPECT_TRUE(rig.shows("]print 4"));
  EXPECT_TRUE(rig.shows("]"));
  EXPECT_EQ(rig.row(rig.driver.focus_row()), "]");
}

// A paste is typed in piece by piece as it arrives, before its end (which
// may never come); its pieces are one text, a CR LF cut between two of
// them one Enter; a key pressed between two pieces goes between them.
TEST(Driver, APasteIsTypedInAsItsPiecesArrive) {
  Rig rig;
  rig.past_the_pause();
  rig.driver.paste_piece("10 print \"one\"\r", false, true);
  rig.settle();
  EXPECT_EQ(rig.machine.store().slot(10), "print \"one\"") << "typed before the paste ends";
  rig.driver.paste_piece("20 rem\r", false, true);
  rig.driver.paste_piece("\n30 rem", false, true);
  rig.driver.key_pressed(letter('x'));
  rig.driver.paste_piece("y\r", false, false);
  rig.driver.paste_piece("\nlist\r", false, false);
  rig.settle();
  // No empty line between 20 and 30 (CR LF cut between pieces); one
  // after the first whole paste's CR (the next paste's LF).
  std::string typed;
  for (int r = 5; r <= 9; ++r) typed += rig.row(r) + "|";
  EXPECT_EQ(typed, "]10 print \"one\"|]20 rem|]30 remxy|]|]list|");
  EXPECT_EQ(rig.machine.store().slot(30), "remxy");
}

// FILE's lines as a source that says how far it has been read.
class CountingSource : public KeySource {
 public:
  explicit CountingSource(std::string text) : text_(std::move(text)) {}
  std::optional<Key> next() override {
    while (next_ < text_.size())
      if (const auto key = line_ends_.feed(static_cast<std::uint8_t>(text_[next_++]))) return key;
    return std::nullopt;
  }
  bool ended() const override { return next_ == text_.size(); }

 private:
  std::string text_;
  std::size_t next_ = 0;
  RedirectedInput line_ends_;
};

std::string numbered_lines(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) text += std::to_string(n) + " print \"" + std::to_string(n) + "\"\n";
  return text;
}

// A key pressed, a paste and a file to type in end the start-up pause;
// keys typed ahead of k4's start, piped bytes and a release do not.
TEST(Driver, WhatEndsTheStartUpPause) {
  struct Case {
    const char* name;
    std::function<void(Driver&)> fact;
    bool ends;
  } cases[] = {
      {"a key", [](Driver& d) { d.key_pressed(kShiftDown); }, true},
      {"a key typed ahead", [](Driver& d) { d.key_pressed({PhysicalKey::X, 0, 'x', false, true}); }, false},
      {"a paste", [](Driver& d) { d.pasted("x", false); }, true},
      {"a paste typed ahead", [](Driver& d) { d.pasted("x", true); }, false},
      {"a file", [](Driver& d) { d.type_in(std::make_unique<CountingSource>("x")); }, true},
      {"piped bytes", [](Driver& d) { d.piped("x"); }, false},
      {"a release", [](Driver& d) { d.key_released(PhysicalKey::AltLeft); }, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.step();
    ASSERT_EQ(rig.driver.status(), MachineStatus::Pausing);
    c.fact(rig.driver);
    rig.step();
    EXPECT_EQ(rig.driver.status() != MachineStatus::Pausing, c.ends) << c.name;
  }
}

// Which keys stop a run: Ctrl+C without Alt, and Ctrl+Break (Pause or
// Scroll Lock); whatever the platform, they stop it and type nothing.
TEST(Driver, StopKeysStopARunAndOtherKeysWaitBehindIt) {
  struct Case {
    KeyPress press;
    bool stops;
  } cases[] = {
      {kCtrlC, true},
      {{PhysicalKey::C, kCtrl | kShift}, true},
      {kCtrlBreak, true},
      {{PhysicalKey::ScrollLock, kCtrl}, true},
      {{PhysicalKey::C, kCtrl | kAlt}, false},
      {{PhysicalKey::C, 0, 'c'}, false},
      {{PhysicalKey::Pause}, false},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.past_the_pause();
    rig.paste("10 goto 10\rrun\r");
    for (int i = 0; i < 20 && !rig.driver.running_program(); ++i) rig.step();
    ASSERT_TRUE(rig.driver.running_program());
    rig.driver.key_pressed(c.press);
    rig.step();
    EXPECT_EQ(!rig.driver.running_program(), c.stops) << code_name(c.press.key) << " " << c.press.mods;
    if (c.stops) {
      rig.settle();
      EXPECT_EQ(rig.row(rig.driver.focus_row()), "]") << code_name(c.press.key);
    }
  }
}

// Alt held with keypad digits types the character of that code as Alt
// goes up, where the keyboard reports releases; elsewhere they are
// nothing, as the key table has them.
TEST(Driver, AltAndKeypadDigitsTypeACodeWhereReleasesAreReported) {
  for (const bool reported : {true, false}) {
    Rig rig;
    rig.past_the_pause();
    rig.driver.key_pressed({PhysicalKey::AltLeft, kAlt, 0, reported});
    for (const PhysicalKey digit : {PhysicalKey::Numpad1, PhysicalKey::Numpad3, PhysicalKey::Numpad0})
      rig.driver.key_pressed({digit, kAlt | kNumLock, 0, reported});
    rig.driver.key_released(PhysicalKey::AltLeft);
    rig.driver.key_pressed(letter('x'));
    rig.settle();
    EXPECT_EQ(rig.row(rig.driver.focus_row()), reported ? "]\x82x" : "]x") << reported;
  }
}

// One rule for every paste: UTF-8 in code page 437, code 0 and characters
// the code page lacks left out, CR, LF and CR LF each one Enter.
TEST(Driver, APasteIsTypedInByOneRule) {
  const auto shown = [](std::string_view utf8) {
    Rig rig;
    rig.past_the_pause();
    rig.paste(utf8);
    rig.settle();
    std::string rows;
    for (int r = 1; r <= kTextRows; ++r) rows += rig.row(r) + "\n";
    return rows;
  };
  EXPECT_NE(shown(std::string("a\0b\xc3\xa9\xe2\x82\xac\xff" "c", 10)).find("\n]ab\x82" "c\n"), std::string::npos);
  EXPECT_EQ(shown("print 1\r\nprint 2\nprint 3\r\n\n"), shown("print 1\rprint 2\rprint 3\r\r"));
}

// The step says when the bell rang since the last frame, once; a bell
// that changes nothing else on the screen is shown at once too.
TEST(Driver, TheStepRingsTheBellOnceWithItsFrame) {
  Rig rig;
  rig.past_the_pause();
  rig.step(1s);
  rig.driver.key_pressed({PhysicalKey::G, kCtrl});  // code 7, echoed
  const Step rang = rig.step(0ms);
  EXPECT_TRUE(rang.present);
  EXPECT_TRUE(rang.bell);
  EXPECT_FALSE(rig.step(1s).present);
  rig.driver.key_pressed(letter('x'));
  const Step typed = rig.step(0ms);
  EXPECT_TRUE(typed.present);
  EXPECT_FALSE(typed.bell);
}

TEST(Driver, FileComesFirstAndAKeyThatEndsThePauseWaitsBehindIt) {
  Rig rig;
  rig.driver.type_first(std::make_unique<CountingSource>("10 print \"one\"\r"));
  rig.step();
  ASSERT_EQ(rig.driver.status(), MachineStatus::Pausing);
  rig.driver.key_pressed(letter('x'));
  rig.settle();
  EXPECT_EQ(rig.machine.store().slot(10), "print \"one\"");
  EXPECT_EQ(rig.row(rig.driver.focus_row()), "]x");
  EXPECT_TRUE(rig.driver.first_typed_in());
}

TEST(Driver, TheClockGivesEighteenTicksASecond) {
  // The pause lasts one second of the platform's clock, however it is cut.
  for (const auto period : {1ms, 7ms, 50ms, 250ms}) {
    Rig rig;
    Clock::duration paused{};
    for (rig.step(); rig.driver.status() == MachineStatus::Pausing; rig.step(period)) paused += period;
    EXPECT_GE(paused, 950ms) << period.count();
    EXPECT_LE(paused, 1000ms + period) << period.count();
    // While it pauses the platform may sleep until the next tick.
    EXPECT_NE(rig.steps.front().deadline, Clock::time_point::max());
  }
}

TEST(Driver, FramesAreTakenByTimeAndSeeEveryStateOfALoop) {
  Rig rig;
  rig.past_the_pause();
  rig.paste("gr\r10 color=1\r20 plot(0,0)\r30 color=2\r40 plot(0,0)\r50 goto 10\rrun\r");
  // A second of steps of a millisecond each.
  int frames = 0;
  bool saw[3] = {};
  Clock::time_point last{};
  Clock::duration shortest = 1h;
  for (int i = 0; i < 1000; ++i) {
    const Step s = rig.step();
    if (!s.present || !rig.driver.running_program()) continue;
    if (frames++ > 0) shortest = std::min(shortest, rig.now - last);
    last = rig.now;
    const auto colour = rig.machine.screen().pixel(42, 1);
    if (colour < 3) saw[colour] = true;
  }
  EXPECT_GE(frames, 50);
  EXPECT_LE(frames, 61);
  EXPECT_GE(shortest, kFramePeriod);
  EXPECT_TRUE(saw[1] && saw[2]) << "a frame showed colour 1: " << saw[1] << ", colour 2: " << saw[2];
}

TEST(Driver, AnIdlePromptWaitsForInputAlone) {
  Rig rig;
  rig.past_the_pause();
  const Step s = rig.step(1s);
  EXPECT_EQ(s.deadline, Clock::time_point::max());
  EXPECT_FALSE(s.present);
  // A typed key is shown at the next step, with no frame period to wait.
  rig.driver.key_pressed(letter('k'));
  EXPECT_TRUE(rig.step(0ms).present);
}

TEST(Driver, EndOfInputEndsOnlyOnceEverythingBeforeItIsTyped) {
  Rig rig;
  rig.paste("10 print \"a\"\r");
  rig.driver.end_of_input();
  bool exited = false;
  for (int i = 0; i < 2000 && !exited; ++i) exited = rig.step(10ms).exited;
  EXPECT_TRUE(exited);
  EXPECT_EQ(rig.machine.store().slot(10), "print \"a\"");
}

// Records what the driver keeps, and when.
class Recorder : public StoreKeeper {
 public:
  bool keep(const ProgramStore& store) override {
    lines.push_back(store.line_count());
    return succeed;
  }
  void not_kept(std::string_view why) override { refusals.emplace_back(why); }
  bool rescue(const ProgramStore& store, RescueWhy why) override {
    rescues.emplace_back(store.line_count(), why);
    return true;
  }
  bool keeps_file() const override { return file; }
  Notice notice() const override { return succeed ? Notice{} : Notice{"cannot save", true}; }
  std::vector<int> lines;
  std::vector<std::string> refusals;
  std::vector<std::pair<int, RescueWhy>> rescues;
  bool succeed = true;
  bool file = true;
};

TEST(Driver, KeepsTheStoreSoonAfterAChangeButNeverWhileFileIsTypedIn) {
  Rig rig;
  Recorder keeper;
  rig.driver.keep_with(&keeper);
  rig.driver.type_first(std::make_unique<CountingSource>(numbered_lines(3000)));
  rig.driver.key_pressed(kShiftDown);
  // Steps of a second each: the file takes several of them.
  while (!rig.driver.first_typed_in()) {
    rig.step(1s);
    EXPECT_TRUE(keeper.lines.empty());
  }
  for (int i = 0; i < 3; ++i) rig.step(600ms);
  ASSERT_EQ(keeper.lines.size(), 1u);
  EXPECT_EQ(keeper.lines.front(), 3000);
  // Another change is kept a second later, once; no change, no write.
  rig.paste("5000 print \"five\"\r");
  rig.step();
  const Step waiting = rig.step();
  EXPECT_LE(waiting.deadline, rig.now + kKeepDelay);
  for (int i = 0; i < 5; ++i) rig.step(500ms);
  EXPECT_EQ(keeper.lines, (std::vector<int>{3000, 3001}));
  EXPECT_TRUE(rig.driver.finish());
  EXPECT_EQ(keeper.lines.size(), 2u);
}

TEST(Driver, FinishRefusesAHalfTypedFile) {
  Rig rig;
  Recorder keeper;
  rig.driver.keep_with(&keeper);
  rig.driver.type_first(std::make_unique<CountingSource>(numbered_lines(5000)));
  rig.driver.key_pressed(kShiftDown);
  rig.step();
  rig.step();
  ASSERT_FALSE(rig.driver.first_typed_in());
  EXPECT_FALSE(rig.driver.finish());
  EXPECT_TRUE(keeper.lines.empty());
  EXPECT_EQ(keeper.refusals.size(), 1u);
}

// Keeping now (the page hidden) keeps a change at once, any number of
// times, never while FILE is typed in; a second last save keeps nothing
// twice.
TEST(Driver, KeepNowKeepsAChangeAtOnceAndNothingTwice) {
  Rig rig;
  Recorder keeper;
  rig.driver.keep_with(&keeper);
  rig.driver.type_first(std::make_unique<CountingSource>(numbered_lines(3000)));
  rig.driver.key_pressed(kShiftDown);
  rig.step();
  ASSERT_FALSE(rig.driver.first_typed_in());
  EXPECT_FALSE(rig.driver.keep_now());
  EXPECT_TRUE(keeper.lines.empty());
  EXPECT_TRUE(keeper.refusals.empty());
  EXPECT_TRUE(keeper.rescues.empty());
  while (!rig.driver.first_typed_in()) rig.step(1s);
  ASSERT_TRUE(keeper.lines.empty()) << "kept before its delay";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.driver.keep_now());
  EXPECT_EQ(keeper.lines, std::vector<int>{3000});
  rig.driver.pasted("5000 print \"five\"\r", false);
  rig.settle();
  EXPECT_TRUE(rig.driver.keep_now());
  EXPECT_EQ(keeper.lines, (std::vector<int>{3000, 3001}));
  for (int i = 0; i < 3; ++i) rig.step(1s);
  EXPECT_EQ(keeper.lines.size(), 2u) << "kept again by a step";

  // A keep that fails is tried again; only the way out rescues.
  keeper.succeed = false;
  rig.driver.pasted("5001 print \"six\"\r", false);
  rig.settle();
  EXPECT_FALSE(rig.driver.keep_now());
  EXPECT_FALSE(rig.driver.keep_now());
  EXPECT_EQ(keeper.lines.size(), 4u);
  EXPECT_TRUE(keeper.rescues.empty());
  keeper.succeed = true;
  EXPECT_TRUE(rig.driver.finish());
  EXPECT_TRUE(rig.driver.finish());
  EXPECT_EQ(keeper.lines, (std::vector<int>{3000, 3001, 3002, 3002, 3002}));
  EXPECT_TRUE(keeper.rescues.empty());
}

// Each step says how many piped bytes it takes: room for kTypedAhead
// waiting bytes, none once the input has ended.
TEST(Driver, AStepWantsPipedBytesAsFarAsThereIsRoom) {
  Rig rig;
  EXPECT_EQ(rig.step().bytes_wanted, Driver::kTypedAhead);
  // The start-up pause holds them (piped input does not end it).
  rig.driver.piped(std::string(100, '\r'));
  EXPECT_EQ(rig.step().bytes_wanted, Driver::kTypedAhead - 100);
  rig.driver.piped(std::string(Driver::kTypedAhead, '\r'));
  EXPECT_EQ(rig.step().bytes_wanted, 0u);
  rig.past_the_pause();
  EXPECT_EQ(rig.step().bytes_wanted, Driver::kTypedAhead);
  rig.driver.end_of_input();
  EXPECT_EQ(rig.step().bytes_wanted, 0u);
}

// A FILE that never ends (a FIFO kept open): Ctrl+C or SIGINT stops typing
// it in, and the hint says so meanwhile. What FILE typed stays, what comes
// after goes to a rescue file, never to FILE.
class EndlessSource : public KeySource {
 public:
  explicit EndlessSource(std::string text = "10 print \"from file\"\r") : text_(std::move(text)) {}
  std::optional<Key> next() override {
    if (given_ == 0) {
      ++given_;
      pending_ = text_;
    }
    if (pending_.empty()) return std::nullopt;  // nothing more yet, and never an end
    const Key key = ch(pending_[0] == '\r' ? static_cast<char>(kEnter) : pending_[0]);
    pending_.erase(0, 1);
    return key;
  }
  bool ended() const override { return false; }

 private:
  std::string text_;
  int given_ = 0;
  std::string pending_;
};

TEST(Driver, CtrlCOrSigintStopsTypingFileInAndLaterChangesAreRescued) {
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "SIGINT" : "Ctrl+C");
    Rig rig;
    Recorder keeper;
    rig.driver.keep_with(&keeper);
    rig.driver.type_first(std::make_unique<EndlessSource>());
    rig.driver.key_pressed(kShiftDown);
    for (int i = 0; i < 50; ++i) rig.step(100ms);
    EXPECT_EQ(rig.driver.notice(), "Ctrl+C stops typing the file in");
    EXPECT_EQ(rig.machine.store().slot(10), "print \"from file\"");
    rig.paste("20 rem typed\r");  // waits behind FILE
    rig.step();
    EXPECT_EQ(rig.machine.store().line_count(), 1);
    if (signal)
      rig.driver.interrupt();
    else
      rig.driver.key_pressed(kCtrlC);
    EXPECT_FALSE(rig.driver.left());
    bool presented = false;
    for (int i = 0; i < 30; ++i) presented = rig.step(100ms).present || presented;
    EXPECT_TRUE(presented);  // the hint changed
    EXPECT_EQ(rig.driver.notice(), "typing the file in was stopped: the file is not written over");
    EXPECT_EQ(rig.machine.store().slot(20), "rem typed");
    EXPECT_TRUE(keeper.lines.empty());
    ASSERT_EQ(keeper.rescues.size(), 1u);
    EXPECT_EQ(keeper.rescues[0], std::make_pair(2, RescueWhy::Stopped));
    EXPECT_TRUE(rig.driver.finish());  // nothing new since
    EXPECT_EQ(keeper.rescues.size(), 1u);
    EXPECT_TRUE(keeper.lines.empty());
    // Said for a while; then the hint how to leave is back, woken for.
    const Step waiting = rig.step();
    EXPECT_LE(waiting.deadline, rig.now + kNoticeTime);
    rig.now = waiting.deadline;
    EXPECT_TRUE(rig.step(0ms).present);
    EXPECT_EQ(rig.driver.notice(), "");
  }
}

// A stop in the middle of one of FILE's lines takes back what it had typed
// of it, as Backspaces would, also across rows: the prompt is clean and
// the next line typed is a line of its own.
TEST(Driver, StoppingFileTakesBackTheLineItHadBegun) {
  const std::string begun[] = {"20 pri", "20 rem " + std::string(50, 'x')};
  for (const std::string& part : begun)
    for (const bool signal : {false, true}) {
      SCOPED_TRACE(part + (signal ? " SIGINT" : " Ctrl+C"));
      Rig rig;
      rig.driver.type_first(std::make_unique<EndlessSource>("10 print \"from file\"\r" + part));
      rig.driver.key_pressed(kShiftDown);
      for (int i = 0; i < 20; ++i) rig.step(100ms);
      ASSERT_EQ(rig.machine.editor().line(), part);
      if (signal)
        rig.driver.interrupt();
      else
        rig.driver.key_pressed(kCtrlC);
      rig.paste("print \"ok\"\r");
      rig.settle();
      EXPECT_TRUE(rig.shows("ok"));
      EXPECT_FALSE(rig.shows("?Syntax Error"));
      EXPECT_EQ(rig.machine.store().slot(10), "print \"from file\"");
      EXPECT_EQ(rig.machine.store().line_count(), 1);
      for (int r = 1; r <= kTextRows; ++r) EXPECT_EQ(rig.row(r).find("20"), std::string::npos) << r;
      EXPECT_EQ(rig.machine.editor().line(), "");
    }
}

// Typing in lasts until the machine has taken the last typed key: of a
// file, a paste, or FILE (also when Ctrl+C stops it); keys of the keyboard
// are not typed in.
TEST(Driver, TypingInLastsUntilTheLastTypedKeyIsTaken) {
  Rig rig;
  rig.driver.type_first(std::make_unique<EndlessSource>());
  EXPECT_TRUE(rig.driver.typing_in());
  rig.driver.key_pressed(kShiftDown);
  for (int i = 0; i < 20; ++i) rig.step(100ms);
  EXPECT_TRUE(rig.driver.typing_in());
  rig.driver.key_pressed(kCtrlC);
  rig.settle();
  EXPECT_FALSE(rig.driver.typing_in());
  rig.driver.key_pressed(KeyPress{PhysicalKey::Space, 0, U' '});
  EXPECT_FALSE(rig.driver.typing_in());
  rig.driver.type_in(std::make_unique<CountingSource>("\r10 print \"one\"\r"));
  rig.driver.pasted("20 print \"two\"\r", false);
  EXPECT_TRUE(rig.driver.typing_in());
  for (int i = 0; i < 1000 && rig.driver.typing_in(); ++i) rig.step();
  EXPECT_FALSE(rig.driver.typing_in());
  EXPECT_EQ(rig.driver.store().slot(20), "print \"two\"");
}

// Once FILE is in, Ctrl+C is only the stop key again: a paste waiting
// behind the run it stops is typed in whole.
TEST(Driver, CtrlCAfterFileIsInKeepsAPasteWaitingBehindARun) {
  Rig rig;
  Recorder keeper;
  rig.driver.keep_with(&keeper);
  rig.driver.type_first(std::make_unique<CountingSource>("1 print \"one\"\r"));
  rig.past_the_pause();
  rig.paste("10 goto 10\rrun\r");
  for (int i = 0; i < 20 && !rig.driver.running_program(); ++i) rig.step();
  ASSERT_TRUE(rig.driver.running_program());
  std::string text;
  for (int n = 100; text.size() < 20000; n++) text += std::to_string(n) + " print \"pasted\"\r";
  rig.paste(text + "9 print \"last\"\r");
  rig.step();
  rig.driver.key_pressed(kCtrlC);
  rig.settle();
  EXPECT_EQ(rig.machine.store().slot(9), "print \"last\"");
  EXPECT_EQ(rig.machine.store().slot(1), "print \"one\"");
  EXPECT_EQ(rig.driver.notice(), "");
}

// A store that cannot go to its file goes to a rescue file on the way out;
// one that never goes there goes to one once it differs from FILE.
TEST(Driver, WhatCannotBeKeptInTheFileIsRescuedOnTheWayOut) {
  {
    Rig rig;
    Recorder keeper;
    keeper.succeed = false;
    rig.driver.keep_with(&keeper);
    rig.past_the_pause();
    rig.paste("10 x\r");
    rig.settle();
    rig.step(2s);
    EXPECT_EQ(keeper.lines.size(), 1u);
    EXPECT_EQ(rig.driver.notice(), "cannot save");  // said at once, and as long as it holds
    rig.step(kNoticeTime * 2);
    EXPECT_EQ(rig.driver.notice(), "cannot save");
    EXPECT_FALSE(rig.driver.finish());
    EXPECT_EQ(keeper.lines.size(), 2u);
    ASSERT_EQ(keeper.rescues.size(), 1u);
    EXPECT_EQ(keeper.rescues[0].second, RescueWhy::Failed);
  }
  {
    Rig rig;
    Recorder keeper;
    keeper.file = false;
    rig.driver.keep_with(&keeper);
    rig.driver.type_first(std::make_unique<CountingSource>("10 print \"one\"\r"));
    rig.past_the_pause();
    EXPECT_TRUE(rig.driver.finish());
    EXPECT_TRUE(keeper.rescues.empty());  // as FILE has it
    rig.paste("20 rem\r");
    rig.settle();
    EXPECT_TRUE(rig.driver.finish());
    ASSERT_EQ(keeper.rescues.size(), 1u);
    EXPECT_EQ(keeper.rescues[0], std::make_pair(2, RescueWhy::NotKept));
    EXPECT_TRUE(keeper.lines.empty());
  }
}

TEST(Driver, ASetSpeedPacesARunByTheClock) {
  Machine machine;
  Clock::time_point now{};
  DriverSettings settings;
  settings.speed = 100;  // statements a second
  settings.clock = [&now] { return now; };
  Driver driver(machine, settings);
  driver.key_pressed(kShiftDown);
  // Lines 10 and 20: the empty slots between them are no statements.
  driver.pasted("10 print \"a\"\r20 goto 10\rrun\r", false);
  for (int i = 0; i < 200; ++i) driver.step(now += 1ms);
  ASSERT_TRUE(driver.running_program());
  const auto printed_before = machine.screen().version();
  Step s;
  for (int i = 0; i < 10; ++i) s = driver.step(now += 100ms);
  // A second at 100 a second: about 50 prints, each a change of the screen.
  const auto changes = machine.screen().version() - printed_before;
  EXPECT_GE(changes, 40u);
  EXPECT_LE(changes, 200u);
  // Between statements the platform sleeps: the deadline is in the future.
  EXPECT_GT(s.deadline, now);
}

// However long the prompt waited, the run a line starts goes at its pace
// from the first statement on: no burst of what the wait would have earned.
TEST(Driver, ARunStartedAfterAWaitAtThePromptBeginsAtItsPace) {
  Machine machine;
  Clock::time_point now{};
  DriverSettings settings;
  settings.speed = 10;
  settings.clock = [&now] { return now; };
  Driver driver(machine, settings);
  driver.key_pressed(kShiftDown);
  driver.pasted("10 print \"a\"\r20 goto 10\r", false);
  for (int i = 0; i < 10; ++i) driver.step(now += 1s);
  const auto before = machine.statements_run();
  driver.pasted("run\r", false);
  for (int i = 0; i < 100 && !driver.running_program(); ++i) driver.step(now += 1ms);
  ASSERT_TRUE(driver.running_program());
  for (int i = 0; i < 5; ++i) driver.step(now += 100ms);
  // Half a second at 10 a second.
  EXPECT_LE(machine.statements_run() - before, 6u);
  EXPECT_GE(machine.statements_run() - before, 4u);
}

// A run of `list` lines, each printing 2,000 lines, on a clock that moves
// as the work does (each row printed, each statement, costs its time: a few
// times what they take natively and in the page here): the slice ends when
// that work has used it, not after a count of statements, so that frames
// keep coming, a page's step stays within its display frame and Ctrl+C
// (which waits for the step it came in) stops the run at once.
TEST(Driver, AStatementThatPrintsMuchUsesTheSliceAsItsWorkDoes) {
  struct Case {
    const char* name;
    Clock::duration slice;
    int most_chunks;
    Clock::duration frame_period;
    std::chrono::nanoseconds per_row, per_statement;
    Clock::duration display_frame;  // steps come with the display's frames; 0: at once
  };
  const Case cases[] = {
      {"native", 4ms, 32, kFramePeriod, 150ns, 50ns, 0ns},
      {"page", 2500us, std::numeric_limits<int>::max(), 16ms, 600ns, 200ns, 16667us},
  };
  std::string program;
  for (int n = 0; n < 2000; ++n) program += std::to_string(n) + " list\r";
  program += "2000 goto 0\rrun\r";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    Clock::duration idle{};
    const auto clock = [&] {
      const auto rows = static_cast<std::int64_t>(machine.screen().rows_moved());
      const auto statements = static_cast<std::int64_t>(machine.statements_run());
      return Clock::time_point{} + idle + c.per_row * rows + c.per_statement * statements;
    };
    DriverSettings settings;
    settings.slice = c.slice;
    settings.most_chunks = c.most_chunks;
    settings.frame_period = c.frame_period;
    settings.clock = clock;
    Driver driver(machine, settings);
    driver.key_pressed(kShiftDown);
    driver.pasted(program, false);
    // Steps as the platform makes them; how long the longest took.
    Clock::duration longest{};
    std::vector<Clock::time_point> frames;
    const auto step = [&] {
      if (c.display_frame > 0ns) {
        const auto since = clock().time_since_epoch() % c.display_frame;
        idle += c.display_frame - since;
      } else {
        idle += 100us;
      }
      const Clock::time_point start = clock();
      if (driver.step(start).present) frames.push_back(start);
      longest = std::max(longest, clock() - start);
    };
    for (int i = 0; i < 100000 && machine.statements_run() < 10; ++i) step();
    ASSERT_TRUE(driver.running_program());
    longest = {};
    frames.clear();
    const Clock::time_point from = clock();
    while (clock() - from < 500ms) step();
    EXPECT_GE(frames.size(), 20u);  // 40 a second
    EXPECT_LT(longest, c.display_frame > 0ns ? c.display_frame - 1ms : 16ms);
    driver.key_pressed(kCtrlC);
    const Clock::time_point stop = clock();
    while (driver.running_program() && clock() - stop < 10s) step();
    EXPECT_FALSE(driver.running_program());
    EXPECT_LE(longest + (clock() - stop), 50ms);
  }
}

// A platform that counts its calls and can be made to fail.
class FakePlatform : public Platform {
 public:
  Clock::time_point now() override { return t += 10ms; }
  void collect(InputSink& sink) override {
    ++collects;
    if (type_then_fail && collects == 2) sink.pasted("10 print \"kept\"\r", false);
    if (type_then_fail && collects == 50) throw std::bad_alloc();
    if (on_collect) {
      on_collect(collects, sink);
      return;
    }
    if (!type_then_fail && collects == 3) sink.leave();
  }
  void wait(const Step&) override {}
  void present(const View&) override {
    if (throw_on_present) throw std::runtime_error("display gone");
  }
  void restore() override { ++restores; }
  Clock::time_point t{};
  int collects = 0;
  int restores = 0;
  bool throw_on_present = false;
  bool type_then_fail = false;
  std::function<void(int collects, InputSink& sink)> on_collect;
};

// A failure in the middle of a run (out of memory, say) still keeps the
// store, and the run ends with status 1.
TEST(Driver, ARunThatFailsKeepsTheStoreOnTheWayOut) {
  FakePlatform platform;
  platform.type_then_fail = true;
  Recorder keeper;
  Options options;
  options.keeper = &keeper;
  EXPECT_EQ(run_on(platform, options), 1);
  EXPECT_EQ(platform.restores, 1);
  EXPECT_EQ(keeper.lines, std::vector<int>{1});
}

TEST(Driver, DriveRestoresThePlatformOnEveryWayOut) {
  {
    Machine machine;
    Driver driver(machine);
    FakePlatform platform;
    drive(driver, platform);
    EXPECT_EQ(platform.restores, 1);
    EXPECT_TRUE(driver.left());
  }
  {
    Machine machine;
    Driver driver(machine);
    FakePlatform platform;
    platform.throw_on_present = true;
    EXPECT_THROW(drive(driver, platform), std::runtime_error);
    EXPECT_EQ(platform.restores, 1);
  }
}

// The way out taken in the middle of a run (the window's display lost) is
// the last save: the end of the run does not save, rescue or tell again.
TEST(Driver, TheWayOutTakenDuringARunIsTakenOnce) {
  FakePlatform platform;
  Recorder keeper;
  keeper.succeed = false;
  Options options;
  options.keeper = &keeper;
  std::function<void()> way_out;
  platform.on_collect = [&](int collects, InputSink& sink) {
    if (collects == 2) {
      sink.key_pressed(kShiftDown);
      sink.pasted("10 print \"kept\"\r", false);
    }
    if (collects == 20) way_out();
    if (collects == 21) sink.leave();
  };
  EXPECT_EQ(run_on(platform, options, [&](Driver&, const std::function<void()>& out) { way_out = out; }), 1);
  EXPECT_EQ(keeper.lines, std::vector<int>{1});
  EXPECT_EQ(keeper.rescues.size(), 1u);
}

}  // namespace
}  // namespace k4
