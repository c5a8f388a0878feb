// The real k4 in a pseudo-terminal that the test controls byte by byte:
// what happens when the terminal stops reading, what k4 makes of the
// terminal's answers, and the bytes of taking and giving back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "k4_process.h"
#include "temp_folder.h"
#include "test_gif.h"
#include "test_picture.h"

namespace k4 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PtyK4 {
 public:
  explicit PtyK4(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {},
                 unsigned short rows = 25, unsigned short columns = 80) {
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = columns;
    pid_ = testing::start_k4_in_pty(args, ws, env, master_);
  }
  ~PtyK4() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  const std::string& seen() const { return seen_; }

  // Reads what k4 wrote until `text` has come (or `limit` has passed).
  bool read_until(const std::string& text, Clock::duration limit = 10s, std::size_t from = 0) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (seen_.find(text, from) != std::string::npos) return true;
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return seen_.find(text, from) != std::string::npos;
  }
  // Reads what k4 writes until it closes the terminal (or `limit` passes).
  bool read_to_end(Clock::duration limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return true;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }
  void type(const std::string& bytes) {
    [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
  }
  // Types `bytes`, however many, from a thread of its own while what k4
  // writes is read, so that neither side waits on the other; returns once
  // all is written.
  void type_all(const std::string& bytes) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(master_, bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 1 << 16));
        if (n > 0) at += static_cast<std::size_t>(n);
        else if (errno != EINTR) break;
      }
      done = true;
    });
    while (!done) {
      struct pollfd p {master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) seen_.append(buffer, static_cast<std::size_t>(n));
    }
    writer.join();
  }
  pid_t pid() const { return pid_; }
  void signal(int signo) { ::kill(pid_, signo); }
  // Its peak resident memory so far in kB, while it runs.
  long peak_kb() const { return testing::peak_kb(pid_); }
  // Waits for the exit; how long it took, or nothing when it did not end
  // within `limit`.
  std::optional<Clock::duration> wait_exit(Clock::duration limit, int& status) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Clock::now() - start;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
  // Reads to the end and waits for the exit: the exit status, -1 when k4
  // did not end within 10 s or ended by a signal.
  int exit_status() {
    int status = 0;
    if (!read_to_end() || !wait_exit(10s, status).has_value()) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string seen_;
};

// A terminal that stops reading (paused, a stalled link) holds k4's output,
// not k4: SIGTERM still ends it at once.
TEST(TerminalPty, AStalledTerminalDoesNotDelaySigterm) {
  PtyK4 k4;
  ASSERT_TRUE(k4.started());
  ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
  k4.type("10 print \"output-the-terminal-never-reads\"\r20 goto 10\rrun\r");
  ASSERT_TRUE(k4.read_until("never-reads"));
  // From now on nothing is read: the pty's buffer fills within moments.
  std::this_thread::sleep_for(500ms);
  k4.signal(SIGTERM);
  int status = 0;
  const auto took = k4.wait_exit(5s, status);
  ASSERT_TRUE(took.has_value()) << "k4 did not end while its terminal read nothing";
  EXPECT_LT(*took, 3s) << "a stalled terminal is not waited for";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A paste that arrives while a program runs waits to be typed in, held
// once, in small pieces: 10 MB of it leave k4 under twice that at its peak
// (held whole, it was three times over). Ctrl+C stops the run, and the
// paste is typed in to its last line, before the keys typed after it.
TEST(TerminalPty, AHugePasteIsHeldOnceUntilItIsTyped) {
  if (testing::kSanitizedBuild) GTEST_SKIP() << "the sanitizers hold memory of their own";
  const std::string screen = testing::temp_path("huge-paste.txt");
  PtyK4 k4({}, {"--screen-text", screen});
  ASSERT_TRUE(k4.started());
  ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
  k4.type("10 goto 10\rrun\r");
  ASSERT_TRUE(testing::wait_until_busy(k4.pid()));
  std::string paste = "\x1b[200~";
  while (paste.size() < 10'000'000) paste += "1000 print \"a pasted line of text\"\r";
  paste += "2000 print \"the last\"\r\x1b[201~";
  k4.type_all(paste);
  const std::size_t peak = static_cast<std::size_t>(k4.peak_kb()) * 1024;
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 2 * paste.size()) << "peak " << peak << " bytes for a paste of " << paste.size();
  k4.type("\x03" "end korvel\r");
  int status = 0;
  ASSERT_TRUE(k4.read_to_end(300s));
  ASSERT_TRUE(k4.wait_exit(60s, status).has_value());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string text = testing::read_file(screen);
  const std::size_t last = text.find("]2000 print \"the last\"");
  ASSERT_NE(last, std::string::npos) << text;
  EXPECT_EQ(text.find("]end korvel", last), text.find('\n', last) + 1) << text;
}

// A paste whose end never comes (the terminal lost it) is typed in as it
// arrives, and what is typed after it is typed in too: Ctrl+C stops a run
// and end korvel leaves; SIGTERM keeps what was typed.
TEST(TerminalPty, APasteWithoutAnEndIsTypedAndTheKeysAfterItWork) {
  struct Case {
    const char* name;
    bool by_sigterm;
  };
  for (const Case& c : {Case{"end korvel after Ctrl+C stopped a run", false}, Case{"SIGTERM", true}}) {
    SCOPED_TRACE(c.name);
    const std::string file = testing::temp_path(std::string("endless-paste-") + (c.by_sigterm ? "term" : "end") + ".txt");
    PtyK4 k4({}, {"--edit", file});
    ASSERT_TRUE(k4.started());
    ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
    k4.type("\x1b[200~10 print \"pasted\"\r");
    ASSERT_TRUE(testing::wait_until_asleep(k4.pid()));
    int status = 0;
    if (c.by_sigterm) {
      k4.signal(SIGTERM);
      ASSERT_TRUE(k4.read_to_end());
      ASSERT_TRUE(k4.wait_exit(20s, status).has_value());
      EXPECT_EQ(testing::read_file(file), "10 print \"pasted\"\n");
      continue;
    }
    k4.type("20 goto 20\rrun\r");
    ASSERT_TRUE(testing::wait_until_busy(k4.pid()));
    k4.type("\x03");
    ASSERT_TRUE(testing::wait_until_asleep(k4.pid())) << "Ctrl+C stopped the run";
    k4.type("end korvel\r");
    EXPECT_EQ(k4.exit_status(), 0);
    EXPECT_EQ(testing::read_file(file), "10 print \"pasted\"\n20 goto 20\n");
  }
}

// In st, whose Delete is F1 to xterm's reading and whose Insert is nothing
// unless the keypad transmits (smkx): k4 turns that on while it runs and
// off (rmkx) on the way out, and Delete and Insert, as st then sends them,
// reach the machine as Delete and Insert (their codes 83 and 82: S, R).
TEST(TerminalPty, DeleteAndInsertInSt) {
  const std::string screen = testing::temp_path("st-keys.txt");
  PtyK4 k4({"TERM=st-256color"}, {"--screen-text", screen});
  ASSERT_TRUE(k4.started());
  ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
  const std::size_t on = k4.seen().find("\x1b[?1h\x1b=");
  EXPECT_NE(on, std::string::npos) << "keypad transmit mode on";
  k4.type("x\x1b[3~\ry\x1b[2~\r");
  ASSERT_TRUE(testing::wait_until_asleep(k4.pid()));
  k4.type("end korvel\r");
  EXPECT_EQ(k4.exit_status(), 0);
  EXPECT_NE(k4.seen().find("\x1b[?1l\x1b>", on), std::string::npos) << "and off again";
  const std::string text = testing::read_file(screen);
  // Each echoed as its two characters, code 0 (a blank) and the code.
  EXPECT_NE(text.find("]x S"), std::string::npos) << text;
  EXPECT_NE(text.find("]y R"), std::string::npos) << text;

  // Every other way out gives the keypad back too.
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    PtyK4 ended({"TERM=st-256color"});
    ASSERT_TRUE(ended.read_until("Korvel")) << ended.seen();
    ASSERT_TRUE(testing::wait_until_catching(ended.pid(), signo));
    ended.signal(signo);
    ASSERT_TRUE(ended.read_to_end());
    EXPECT_NE(ended.seen().find("\x1b[?1l\x1b>", ended.seen().find("\x1b[?1h\x1b=")), std::string::npos);
  }
}

// Forged answers, as an attacker on the line could send them: sizes of
// int's largest, cells of 99999999 pixels in a 500x2000 terminal, a million
// pixels a cell. k4 goes on drawing (with the sizes clamped to a screen),
// `end korvel` ends it, and it never grows past 64 MB.
TEST(TerminalPty, ForgedAnswersNeitherEndNorGrowK4) {
  struct Case {
    const char* name;
    unsigned short rows, columns;
    std::string answers;
  } cases[] = {
      {"kitty with a text area of int's largest", 24, 80, "\x1b_Gi=31;OK\x1b\\\x1b[4;2147483647;2147483647t\x1b[?62c"},
      {"sixel cells of 99999999 pixels", 500, 2000, "\x1b[6;99999999;99999999t\x1b[?62;4c"},
      {"sixel cells of a million pixels", 24, 80, "\x1b[6;1000;1000t\x1b[?62;4c"},
      {"kitty told 65535x65535", 24, 80, "\x1b_Gi=31;OK\x1b\\\x1b[4;65535;65535t\x1b[?62;c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyK4 k4({}, {}, c.rows, c.columns);
    ASSERT_TRUE(k4.started());
    ASSERT_TRUE(k4.read_until("\x1b[c")) << "the questions";
    k4.type(c.answers);
    k4.type("print \"still-here\"\r");
    // An image drawn after the answers, then the line typed.
    ASSERT_TRUE(k4.read_until(c.answers.starts_with("\x1b_") ? "\x1b_G" : "\x1bP")) << "a picture is drawn";
    k4.type("end korvel\r");
    const long peak = k4.peak_kb();
    EXPECT_EQ(k4.exit_status(), 0);
    if (!testing::kSanitizedBuild) {
      EXPECT_LT(peak, 64 * 1024) << "kB at its peak";
    }
  }
}

// With no locale set (no UTF-8 named), k4 asks the terminal whether it
// decodes UTF-8: one two-byte character, the cursor's column read back.
// Where it does, the grid is drawn in half blocks; where it shows the
// bytes apart, or answers nothing, blocks are drawn as before.
TEST(TerminalPty, UtfEightAskedWhereNoLocaleNamesIt) {
  struct Case {
    const char* terminal;
    std::vector<std::string> env;
    std::string answer;
    bool asked, half_blocks;
  } cases[] = {
      {"decodes UTF-8, no locale", {"LANG", "LC_ALL", "LC_CTYPE"}, "\x1b[1;2R", true, true},
      {"shows the bytes apart, no locale", {"LANG", "LC_ALL", "LC_CTYPE"}, "\x1b[1;3R", true, false},
      {"silent, no locale", {"LANG", "LC_ALL", "LC_CTYPE"}, "", true, false},
      {"a UTF-8 locale", {"LANG=C.UTF-8", "LC_ALL", "LC_CTYPE"}, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    PtyK4 k4(c.env);
    ASSERT_TRUE(k4.started());
    ASSERT_TRUE(k4.read_until("\x1b[c")) << "the questions";
    EXPECT_EQ(k4.seen().find("\x1b[H\xc3\xa9\x1b[6n") != std::string::npos, c.asked);
    if (c.asked) {
      EXPECT_LT(k4.seen().find("\x1b[6n"), k4.seen().find("\x1b[c")) << "answered before the device attributes";
    }
    // Only that answered: a terminal that answers nothing else draws
    // without a question after each frame.
    k4.type(c.answer);
    ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
    const std::size_t before = k4.seen().size();
    k4.type("gr\rcolor=9\rplot(1,1)\rprint \"drawn\"\r");
    ASSERT_TRUE(k4.read_until("drawn", 10s, before)) << k4.seen().substr(before);
    k4.type("end korvel\r");
    EXPECT_EQ(k4.exit_status(), 0);
    const std::string drawn = k4.seen().substr(before);
    EXPECT_EQ(drawn.find("\xe2\x96\x80") != std::string::npos || drawn.find("\xe2\x96\x84") != std::string::npos,
              c.half_blocks)
        << drawn;
  }
}

// The wheel on the alternate screen, as each kind of terminal answers:
// alternate scroll is turned off (and its old setting saved and restored)
// everywhere; it goes back on at the end where the terminal had it on; the
// mouse is read (the wheel ignored) only where the terminal knows the
// keyboard protocol but not the mode, as kitty 0.26 does, whose wheel
// types arrow keys whatever it is told. A terminal that answers nothing
// sees no change of the mouse.
TEST(TerminalPty, TheWheelTypesNothingAndTheMouseIsLeftAloneWherePossible) {
  struct Case {
    const char* terminal;
    std::string answers;
    bool reads_mouse, scroll_back_on;
  };
  const Case cases[] = {
      {"kitty 0.26", "\x1b[?1007;0$y\x1b[?0u\x1b[?62;c", true, false},
      {"xterm with alternateScroll", "\x1b[?1007;1$y\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", false, true},
      {"xterm", "\x1b[?1007;2$y\x1b[?64;1;2c", false, false},
      {"mlterm", "\x1b[?1007;0$y\x1b[?63;1;2;4c", false, false},
      {"silent", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    PtyK4 k4;
    ASSERT_TRUE(k4.started());
    ASSERT_TRUE(k4.read_until("\x1b[c")) << "the questions";
    EXPECT_LT(k4.seen().find("\x1b[?1007$p"), k4.seen().find("\x1b[?1007l")) << "asked before it changes";
    EXPECT_NE(k4.seen().find("\x1b[?1007s\x1b[?1007l"), std::string::npos) << "saved and turned off";
    k4.type(c.answers);
    ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
    // The wheel, reported as the mouse, and as arrow keys where the
    // mouse is not read: the mouse reports must come to nothing.
    if (c.reads_mouse) {
      ASSERT_TRUE(k4.read_until("\x1b[?1000h\x1b[?1006h")) << "the mouse is read";
      k4.type("end\x1b[<65;10;5M\x1b[<65;10;5M\x1b[<64;10;5M korvel\r");
    } else {
      k4.type("end korvel\r");
    }
    EXPECT_EQ(k4.exit_status(), 0);
    const std::string& seen = k4.seen();
    EXPECT_EQ(seen.find("\x1b[?1000h") != std::string::npos, c.reads_mouse);
    if (c.reads_mouse) {
      EXPECT_LT(seen.find("\x1b[?1000h"), seen.rfind("\x1b[?1000l")) << "and given back";
    }
    EXPECT_NE(seen.rfind("\x1b[?1007r"), std::string::npos);
    EXPECT_EQ(seen.rfind("\x1b[?1007h") != std::string::npos, c.scroll_back_on);
  }
}

// The progressive keyboard protocol where the terminal answers that it
// has it: k4 pushes its flags and asks again, reads the keys as the
// protocol sends them (a character entered with Alt and the keypad,
// Ctrl+Pause stopping a run), and pops the flags before it leaves the
// alternate screen. A terminal without it sees none of this, and its keys
// are read as before.
TEST(TerminalPty, TheKeyboardProtocolOnlyWhereTheTerminalHasIt) {
  struct Case {
    const char* terminal;
    std::string answers;
    bool protocol;
  };
  const Case cases[] = {
      {"kitty", "\x1b[?1007;0$y\x1b[?0u\x1b[?62;c", true},
      {"xterm", "\x1b[?1007;2$y\x1b[?64;1;2c", false},
      {"silent", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    const std::string screen = testing::temp_path(std::string("protocol-") + c.terminal + ".txt");
    PtyK4 k4({}, {"--screen-text", screen});
    ASSERT_TRUE(k4.started());
    ASSERT_TRUE(k4.read_until("\x1b[c")) << "the questions";
    k4.type(c.answers);
    ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
    if (c.protocol) {
      ASSERT_TRUE(k4.read_until("\x1b[>31u\x1b[?u")) << "the flags pushed, and asked for";
      k4.type("\x1b[?31u");
      // Given back and taken again (as around a stop, here after a
      // SIGCONT alone): popped and pushed again.
      const std::size_t before = k4.seen().size();
      k4.signal(SIGCONT);
      ASSERT_TRUE(k4.read_until("\x1b[>31u\x1b[?u", 10s, before)) << "pushed again";
      const std::string again = k4.seen().substr(before);
      EXPECT_LT(again.find("\x1b[<u"), again.find("\x1b[?1049l")) << "popped first, on the alternate screen";
      EXPECT_LT(again.find("\x1b[?1049l"), again.find("\x1b[>31u"));
      k4.type("\x1b[?31u");
    }
    k4.type("10 print \"looping\"\r20 goto 10\rrun\r");
    ASSERT_TRUE(k4.read_until("looping"));
    // Ctrl+Pause where the protocol tells it; Ctrl+C elsewhere.
    k4.type(c.protocol ? "\x1b[57442u\x1b[57362;5u\x1b[57362;5:3u\x1b[57442;5:3u" : "\x03");
    k4.type("new\rprint \"stopped\"\r");
    ASSERT_TRUE(k4.read_until("]print \"stopped\"")) << "the run stopped";
    // e acute: Alt, keypad 1 3 0, Alt up with the protocol; the UTF-8
    // character elsewhere.
    k4.type(c.protocol ? "print \"\x1b[57443u\x1b[57400;3u\x1b[57400;3:3u\x1b[57402;3u\x1b[57402;3:3u"
                         "\x1b[57399;3u\x1b[57399;3:3u\x1b[57443;3:3u\"\r"
                       : "print \"\xc3\xa9\"\r");
    k4.type("end korvel\r");
    EXPECT_EQ(k4.exit_status(), 0);
    const std::string& seen = k4.seen();
    EXPECT_EQ(seen.find("\x1b[>31u") != std::string::npos, c.protocol);
    EXPECT_EQ(seen.find("\x1b[<u") != std::string::npos, c.protocol);
    if (c.protocol) {
      EXPECT_LT(seen.rfind("\x1b[<u"), seen.rfind("\x1b[?1049l")) << "popped on the alternate screen";
    }
    const std::string text = testing::read_file(screen);
    EXPECT_NE(text.find("\n\u00e9"), std::string::npos) << text;
    EXPECT_NE(text.find("\nstopped"), std::string::npos) << text;
  }
}

// SIGINT stops a running program, and at the prompt ends k4 with status
// 0, giving the terminal back as it found it.
TEST(TerminalPty, SigintStopsARunAndAtThePromptEndsK4) {
  PtyK4 k4;
  ASSERT_TRUE(k4.started());
  ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
  k4.type("10 print \"still-running\"\r20 goto 10\rrun\r");
  ASSERT_TRUE(k4.read_until("still-running"));
  k4.signal(SIGINT);
  k4.type("print \"at-the-prompt\"\r");
  ASSERT_TRUE(k4.read_until("]print \"at-the-prompt\"")) << "the prompt again";
  int status = -1;
  EXPECT_FALSE(k4.wait_exit(100ms, status).has_value()) << "the run was stopped, not k4";
  k4.signal(SIGINT);
  EXPECT_EQ(k4.exit_status(), 0);
  EXPECT_NE(k4.seen().rfind("\x1b[?1049l"), std::string::npos) << "the terminal given back";
}

// A terminal whose terminfo entry asks for padding (vt100's "$<50>") gets
// none: no NUL bytes on taking the terminal, drawing, or giving it back.
TEST(TerminalPty, NoPaddingBytesWhereTerminfoAsksForThem) {
  PtyK4 k4({"TERM=vt100"});
  ASSERT_TRUE(k4.started());
  ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
  k4.type("end korvel\r");
  EXPECT_EQ(k4.exit_status(), 0);
  EXPECT_EQ(k4.seen().find('\0'), std::string::npos);
  EXPECT_NE(k4.seen().find("\x1b[H\x1b[J"), std::string::npos) << "vt100's clear, without its padding";
}

// --record in a terminal: the frames as the terminal was shown them, on
// the real clock, to the screen k4 ends with.
TEST(TerminalPty, RecordsWhatItShows) {
  testing::TempFolder dir;
  const std::string gif = dir / "term.gif", png = dir / "term.png";
  PtyK4 k4({}, {"--record", gif, "--screen-png", png});
  ASSERT_TRUE(k4.started());
  ASSERT_TRUE(k4.read_until("Korvel")) << k4.seen();
  k4.type("print \"hello\"\r");
  ASSERT_TRUE(k4.read_until("hello")) << k4.seen();
  k4.signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(k4.wait_exit(10s, status).has_value());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto recorded = testing::decode_gif(testing::read_bytes(gif));
  ASSERT_EQ(recorded.error, "");
  ASSERT_FALSE(recorded.frames.empty());
  // It opens on the title, not on the blank start-up pause.
  const auto& first = recorded.frames[0].picture;
  EXPECT_NE(std::count(first.begin(), first.end(), first[0]), static_cast<std::ptrdiff_t>(first.size()));
  const auto screen = testing::read_png_bytes(testing::read_bytes(png));
  EXPECT_EQ(recorded.rgb(recorded.frames.size() - 1), screen.rgb);
  for (const auto& frame : recorded.frames) EXPECT_GE(frame.delay, 2);
  EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"term.gif", "term.png"}));
}

}  // namespace
}  // namespace k4
