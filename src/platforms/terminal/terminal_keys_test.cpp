// What a terminal's keys tell the driver, from the bytes kitty sends with
// the progressive keyboard protocol and the bytes of a terminal without it.
#include "platforms/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "support/key_recorder.h"

namespace k4 {
namespace {

using Recorder = testing::KeyRecorder;

std::string told(TerminalKeys& keys, const std::string& bytes) {
  TerminalInput input;
  Recorder sink;
  keys.deliver(input.feed(bytes, Clock::time_point{}), sink, true);
  if (!sink.log.empty()) sink.log.pop_back();
  return sink.log;
}

// Alt held with keypad digits, then Alt's release: kitty's bytes for Alt,
// 1, 3, 0 (with Num Lock on) and Alt going up.
const std::string kAltCode130 =
    "\x1b[57443;129u\x1b[57400;131u\x1b[57400;131:3u\x1b[57402;131u\x1b[57402;131:3u"
    "\x1b[57399;131u\x1b[57399;131:3u\x1b[57443;131:3u";

TEST(TerminalKeys, WithReleasesAltAndTheKeypadTypeACodeAsAltGoesUp) {
  TerminalKeys keys;
  keys.set_releases_reported(true);
  EXPECT_EQ(told(keys, kAltCode130), "d d d d 130");
  // Without Num Lock the keypad's keys are its digits all the same.
  EXPECT_EQ(told(keys, "\x1b[57443u\x1b[57423;3u\x1b[57424;3u\x1b[57443;3:3u"), "d d d 71");
  // Alt alone, or Alt with another key, enters nothing.
  EXPECT_EQ(told(keys, "\x1b[57443u\x1b[57443;3:3u"), "d");
  EXPECT_EQ(told(keys, "\x1b[57443u\x1b[57400;3u\x1b[120;3u\x1b[57443;3:3u"), "d d d 0,45");
}

TEST(TerminalKeys, WithoutReleasesAltWithTheKeypadIsWhatTheTableGives) {
  TerminalKeys keys;
  EXPECT_EQ(told(keys, kAltCode130), "d d d d");
  EXPECT_EQ(told(keys, "\x1b\x1bOq"), "d") << "legacy Alt with keypad 1: nothing waits for a release";
}

// Shift alone goes down (which ends the start-up pause); Ctrl+C is the stop
// key, Ctrl+Pause the break key; Ctrl+Enter is 10; a paste is typed in.
TEST(TerminalKeys, EveryPressGoesDownAndGivesItsKeyText) {
  TerminalKeys keys;
  keys.set_releases_reported(true);
  EXPECT_EQ(told(keys, "\x1b[57441u\x1b[57441;2:3u"), "d");
  EXPECT_EQ(told(keys, "\x1b[99;5u\x1b[99;5:3u"), "d stop");
  EXPECT_EQ(told(keys, "\x1b[57442u\x1b[57362;5u"), "d d break");
  EXPECT_EQ(told(keys, "\x1b[13;5u"), "d 10");
  EXPECT_EQ(told(keys, "\x03\x1b[200~hi\x1b[201~"), "d stop d typed:hi");
}

}  // namespace
}  // namespace k4
