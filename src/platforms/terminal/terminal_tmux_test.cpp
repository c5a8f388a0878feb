// The whole k4 binary in a real terminal: tmux runs it in a pane of a
// private server, keys go in with send-keys, the screen comes back with
// capture-pane.
#include <gtest/gtest.h>

#include "tmux_pane.h"
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace k4 {
namespace {

using namespace std::chrono_literals;

using testing::file_text;
using testing::output_of;
using testing::Pane;
using testing::shell_quoted;
using testing::tmux_available;

// The rows of the pane that show k4's screen, without the margins.
std::vector<std::string> rows_of(const std::string& screen) {
  std::vector<std::string> rows;
  std::stringstream in(screen);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

long cpu_ticks(int pid) {
  const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

#define REQUIRE_TMUX() \
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed"

TEST(TerminalInTmux, TypesEditsAndEndsLeavingTheTerminalAsFound) {
  REQUIRE_TMUX();
  for (int rows : {25, 24}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    Pane pane(rows, 80);
    ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
    EXPECT_EQ(rows_of(pane.screen())[0], std::string(34, ' ') + "Korvel K4");
    pane.line("print \"hellp\b" "o\"");
    ASSERT_TRUE(pane.wait_for_text("\n                    hello\n")) << pane.screen();
    EXPECT_EQ(rows_of(pane.screen())[4], std::string(20, ' ') + "]print \"hello\"");
    // Fill the screen: the line being typed stays in view at the bottom.
    for (int i = 0; i < 26; ++i) pane.press("Enter");
    pane.keys("print \"bottom\"");
    ASSERT_TRUE(pane.wait_until([&] {
      const auto shown = rows_of(pane.screen());
      return shown.size() >= 24 && shown[23].find("]print \"bottom\"") != std::string::npos;
    })) << pane.screen();
    pane.press("Enter");
    // The keys that would suspend, quit or stop output are ordinary keys.
    pane.tmux("send-keys -t k4 C-z C-s C-q 'C-\\' o k");
    ASSERT_TRUE(pane.wait_for_text("]\u2192\u203C\u25C4")) << pane.screen();
    ASSERT_TRUE(pane.wait_for_text("ok")) << pane.screen();
    pane.press("Enter");
    pane.line("end korvel");
    pane.expect_left_as_found();
  }
}

TEST(TerminalInTmux, ResizingRedrawsAtOnce) {
  REQUIRE_TMUX();
  Pane pane(25, 80);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.tmux("resize-window -t k4 -x 60 -y 25");
  ASSERT_TRUE(pane.wait_until([&] { return rows_of(pane.screen())[0] == std::string(24, ' ') + "Korvel K4"; }))
      << pane.screen();
  pane.tmux("resize-window -t k4 -x 30 -y 25");
  ASSERT_TRUE(pane.wait_for_text("k4 needs 40x24; this is 30x25")) << pane.screen();
  pane.tmux("resize-window -t k4 -x 80 -y 25");
  ASSERT_TRUE(pane.wait_until([&] { return rows_of(pane.screen())[0] == std::string(34, ' ') + "Korvel K4"; }))
      << pane.screen();
  pane.line("end korvel");
  pane.expect_left_as_found();
}

TEST(TerminalInTmux, GraphicsShowBlocksAndTextComesBack) {
  REQUIRE_TMUX();
  Pane pane(24, 80);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.line("gr");
  pane.line("color=12");
  pane.line("hlin(0,1),40");
  // Block row 1 is the lower half of the top terminal row: red under black.
  std::string lower_halves;
  for (int i = 0; i < 40; ++i) lower_halves += "\xe2\x96\x84";
  ASSERT_TRUE(pane.wait_until([&] { return rows_of(pane.screen())[0] == std::string(20, ' ') + lower_halves; }))
      << pane.screen();
  const std::string coloured = pane.tmux("capture-pane -e -p -t k4");
  EXPECT_NE(coloured.find("38;2;255;85;85m"), std::string::npos) << coloured;
  EXPECT_EQ(rows_of(pane.screen())[21], std::string(20, ' ') + "]hlin(0,1),40");
  pane.line("text");
  ASSERT_TRUE(pane.wait_until([&] { return rows_of(pane.screen())[0] == std::string(20, ' ') + "]"; }))
      << pane.screen();
  EXPECT_EQ(pane.tmux("capture-pane -e -p -t k4").find("\xe2\x96\x84"), std::string::npos);
  pane.line("end korvel");
  pane.expect_left_as_found();
}

TEST(TerminalInTmux, CtrlCEndsAnEndlessRunAndKeepsTheProgramAndTheKeysBeforeIt) {
  REQUIRE_TMUX();
  Pane pane(25, 80);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  const int pid = pane.k4_pid();
  // At the prompt k4 sleeps: no measurable CPU over two seconds.
  const long idle_before = cpu_ticks(pid);
  std::this_thread::sleep_for(2s);
  const long idle_ticks = cpu_ticks(pid) - idle_before;
  EXPECT_LE(idle_ticks, 1) << "clock ticks of CPU in 2 s at the prompt";
  std::printf("k4 idle at the prompt: %ld clock ticks (of %ld a second) of CPU in 2 s\n", idle_ticks,
              ::sysconf(_SC_CLK_TCK));

  pane.line("10 goto 10");
  pane.line("run");
  const long busy_before = cpu_ticks(pid);
  EXPECT_TRUE(pane.wait_until([&] { return cpu_ticks(pid) - busy_before > 10; })) << "the program runs";
  pane.tmux("send-keys -t k4 z C-c");
  ASSERT_TRUE(pane.wait_for_text("]z")) << pane.screen();
  pane.press("BSpace");
  pane.line("list");
  ASSERT_TRUE(pane.wait_until([&] {
    const std::string s = pane.screen();
    return s.find("goto 10") != s.rfind("goto 10");
  })) << pane.screen();
  pane.line("end korvel");
  pane.expect_left_as_found();
}

// Every signal that would end k4 leaves the terminal as it was found: its
// modes, the shell's screen, the cursor shown. Those that ask k4 to leave
// save the program first; the fatal ones end k4 at once with the signal's
// own meaning.
struct SignalCase {
  int signo;
  bool saves;
};

std::string signal_name(const ::testing::TestParamInfo<SignalCase>& info) {
  return std::string(sigabbrev_np(info.param.signo));
}

class EverySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EverySignal, LeavesTheTerminalAsFound) {
  REQUIRE_TMUX();
  const SignalCase c = GetParam();
  const std::string saved = testing::temp_path("signal-" + std::to_string(c.signo) + ".txt");
  Pane pane(24, 80, "--save " + saved);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.line("10 print \"kept\"");
  ASSERT_TRUE(pane.wait_for_text("]10 print \"kept\"\n" + std::string(20, ' ') + "]")) << pane.screen();
  pane.keys("half a line");
  ASSERT_TRUE(pane.wait_for_text("]half a line")) << pane.screen();
  ASSERT_EQ(::kill(pane.k4_pid(), c.signo), 0);
  if (c.saves) {
    pane.expect_left_as_found();
    EXPECT_EQ(file_text(saved), "10 print \"kept\"\n");
    return;
  }
  ASSERT_TRUE(pane.wait_for_exit()) << pane.screen();
  EXPECT_NE(pane.file("status"), "0\n");
  EXPECT_EQ(pane.file("stty.after"), pane.file("stty.before"));
  // Back on the shell's screen (whatever a crash report printed there).
  EXPECT_EQ(pane.tmux("display -p -t k4 '#{alternate_on},#{cursor_flag}'"), "0,1\n");
  EXPECT_EQ(pane.screen().find("Korvel K4"), std::string::npos) << pane.screen();
  // The file holds what a save before the signal wrote, if one came yet.
  if (::access(saved.c_str(), F_OK) == 0) {
    EXPECT_EQ(file_text(saved), "10 print \"kept\"\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    TerminalInTmux, EverySignal,
    ::testing::Values(SignalCase{SIGINT, true}, SignalCase{SIGTERM, true}, SignalCase{SIGHUP, true},
                      SignalCase{SIGQUIT, true},
                      SignalCase{SIGUSR1, true}, SignalCase{SIGUSR2, true}, SignalCase{SIGALRM, true},
                      SignalCase{SIGVTALRM, true}, SignalCase{SIGPROF, true}, SignalCase{SIGXCPU, true},
                      SignalCase{SIGPIPE, true}, SignalCase{SIGSEGV, false},
                      SignalCase{SIGBUS, false}, SignalCase{SIGILL, false}, SignalCase{SIGFPE, false},
                      SignalCase{SIGABRT, false}, SignalCase{SIGTRAP, false}, SignalCase{SIGSYS, false}),
    signal_name);

// The terminal going away (its window closed) is a way out that saves.
TEST(TerminalInTmux, LosingTheTerminalSaves) {
  REQUIRE_TMUX();
  const std::string saved = testing::temp_path("lost.txt");
  Pane pane(24, 80, "--save " + saved);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.line("10 print \"kept\"");
  ASSERT_TRUE(pane.wait_for_text("]10 print \"kept\"\n" + std::string(20, ' ') + "]")) << pane.screen();
  pane.tmux("kill-pane -t k4");
  EXPECT_TRUE(pane.wait_until([&] { return file_text(saved) == "10 print \"kept\"\n"; })) << file_text(saved);
}

// Stopped from outside (as a shell's Ctrl+Z would), k4 gives the shell its
// terminal back as found; after fg it has the terminal again, redrawn, and
// typing goes on as before.
TEST(TerminalInTmux, SuspendedAndResumedItGivesTheTerminalBackAndTakesItAgain) {
  REQUIRE_TMUX();
  Pane pane(Pane::InteractiveShell{}, 24, 80);
  ASSERT_TRUE(pane.wait_for_text("$")) << pane.screen();
  const std::string saved = pane.path("saved.txt");
  pane.line("stty -g > " + pane.path("stty.before"));
  pane.line(pane.k4_command("--save " + saved));
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.line("10 print \"one\"");
  ASSERT_TRUE(pane.wait_for_text("]10 print \"one\"\n" + std::string(20, ' ') + "]")) << pane.screen();
  const int pid = pane.k4_pid();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("stop " + std::to_string(round + 1));
    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(pane.wait_for_text("Stopped")) << pane.screen();
    EXPECT_EQ(pane.tmux("display -p -t k4 '#{alternate_on},#{cursor_flag}'"), "0,1\n");
    const std::string during = pane.path("stty.during" + std::to_string(round));
    pane.line("stty -g > " + during);
    ASSERT_TRUE(pane.wait_until([&] { return !file_text(during).empty(); })) << pane.screen();
    EXPECT_EQ(file_text(during), pane.file("stty.before")) << "the shell has its terminal as it was";
    pane.line("fg");
    ASSERT_TRUE(pane.wait_until([&] {
      const std::string shown = pane.screen();
      return shown.find("Korvel K4") != std::string::npos && shown.find("Stopped") == std::string::npos;
    })) << pane.screen();
    EXPECT_EQ(pane.tmux("display -p -t k4 '#{alternate_on},#{cursor_flag}'"), "1,0\n");
  }
  // SIGSTOP cannot be caught: the shell writes on k4's picture, and after
  // fg k4 gives the terminal back and takes it again, drawn afresh.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(pane.wait_for_text("Stopped")) << pane.screen();
  pane.line("fg");
  ASSERT_TRUE(pane.wait_until([&] {
    const std::string shown = pane.screen();
    return shown.find("Korvel K4") != std::string::npos && shown.find("Stopped") == std::string::npos;
  })) << pane.screen();
  pane.line("20 print \"two\"");
  pane.line("list");
  ASSERT_TRUE(pane.wait_for_text(" 20   print \"two\"")) << pane.screen();
  EXPECT_NE(pane.screen().find(" 10   print \"one\""), std::string::npos) << pane.screen();
  pane.line("end korvel");
  ASSERT_TRUE(pane.wait_until([&] { return pane.screen().find("Korvel") == std::string::npos; })) << pane.screen();
  pane.line("echo status=$?; stty -g > " + pane.path("stty.after"));
  ASSERT_TRUE(pane.wait_for_text("status=0")) << pane.screen();
  ASSERT_TRUE(pane.wait_until([&] { return !pane.file("stty.after").empty(); }));
  EXPECT_EQ(pane.file("stty.after"), pane.file("stty.before"));
  EXPECT_EQ(pane.tmux("display -p -t k4 '#{alternate_on},#{cursor_flag}'"), "0,1\n");
  EXPECT_EQ(file_text(saved), "10 print \"one\"\n20 print \"two\"\n");
}

// Started as a background job, k4 waits, stopped, until it is brought to
// the foreground: it takes no CPU and leaves the terminal alone till then.
TEST(TerminalInTmux, StartedInTheBackgroundItWaitsForTheForeground) {
  REQUIRE_TMUX();
  Pane pane(Pane::InteractiveShell{}, 24, 80);
  ASSERT_TRUE(pane.wait_for_text("$")) << pane.screen();
  pane.line("stty -g > " + pane.path("stty.before"));
  pane.line(pane.k4_command() + " &");
  const int pid = pane.k4_pid();
  auto state = [pid] {
    const std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    return stat.substr(stat.rfind(')') + 2, 1);
  };
  ASSERT_TRUE(pane.wait_until([&] { return state() == "T"; })) << state();
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for_text("Stopped")) << pane.screen();
  const long before = cpu_ticks(pid);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(cpu_ticks(pid), before);
  EXPECT_EQ(pane.tmux("display -p -t k4 '#{alternate_on},#{cursor_flag}'"), "0,1\n");
  pane.line("fg");
  ASSERT_TRUE(pane.wait_for_text("Korvel K4")) << pane.screen();
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.line("print \"front\"");
  ASSERT_TRUE(pane.wait_for_text("front\n")) << pane.screen();
  pane.line("end korvel");
  ASSERT_TRUE(pane.wait_until([&] { return pane.screen().find("Korvel") == std::string::npos; })) << pane.screen();
  pane.line("stty -g > " + pane.path("stty.after"));
  ASSERT_TRUE(pane.wait_until([&] { return !pane.file("stty.after").empty(); }));
  EXPECT_EQ(pane.file("stty.after"), pane.file("stty.before"));
}

// The colour codes in what tmux shows (its capture gives one SGR sequence
// per attribute): 38 and 48 with what follows, and the ANSI colours.
std::vector<std::string> colour_codes(const std::string& shown) {
  std::vector<std::string> codes;
  const std::regex sgr("\x1b\\[([0-9;]+)m");
  for (auto it = std::sregex_iterator(shown.begin(), shown.end(), sgr); it != std::sregex_iterator(); ++it) {
    const std::string code = (*it)[1].str();
    const int first = std::atoi(code.c_str());
    if (first == 38 || first == 48 || (first >= 30 && first <= 37) || (first >= 40 && first <= 47) ||
        (first >= 90 && first <= 97) || (first >= 100 && first <= 107))
      codes.push_back(code);
  }
  return codes;
}

// Colour as terminfo says: 24-bit with COLORTERM, xterm's 256 colours, the 8
// ANSI colours (bright ones bold), none on a vt100; a terminal that cannot
// position the cursor is refused with one line and status 1.
TEST(TerminalInTmux, ColourFollowsTheTerminalAndADumbOneIsRefused) {
  REQUIRE_TMUX();
  struct Case {
    std::string environment;
    const char* codes;  // every colour code must match
    std::string light_red;  // the code of colour 12, "" for none
    bool alternate_screen;
  };
  const Case cases[] = {
      {"TERM=xterm-256color", "(3|4)[89];2;[0-9;]+", "38;2;255;85;85", true},
      {"-u COLORTERM TERM=xterm-256color", "(3|4)[89];5;[0-9]+", "38;5;203", true},
      {"-u COLORTERM TERM=xterm", "(3|4)[0-7]", "31", true},
      {"-u COLORTERM TERM=screen", "(3|4)[0-7]", "31", true},
      {"-u COLORTERM TERM=linux", "(3|4)[0-7]", "31", false},
      {"-u COLORTERM TERM=vt100", "none", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    Pane pane(24, 80, "", "", c.environment);
    ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
    pane.line("gr");
    pane.line("color=12");
    pane.line("hlin(0,0),40");
    ASSERT_TRUE(pane.wait_for_text("]hlin(0,0),40\n")) << pane.screen();
    const std::string upper_halves = std::string(20, ' ') + "\xe2\x96\x80\xe2\x96\x80";
    ASSERT_TRUE(pane.wait_until([&] { return rows_of(pane.screen())[0].rfind(upper_halves, 0) == 0; }))
        << pane.screen();
    const std::string shown = pane.tmux("capture-pane -e -p -t k4");
    const auto codes = colour_codes(shown);
    for (const auto& code : codes) EXPECT_TRUE(std::regex_match(code, std::regex(c.codes))) << code;
    if (c.light_red.empty()) {
      EXPECT_TRUE(codes.empty());
    } else {
      EXPECT_NE(std::find(codes.begin(), codes.end(), c.light_red), codes.end()) << shown;
    }
    // Bright colours with 8 of them: bold.
    EXPECT_EQ(shown.find("\x1b[1m") != std::string::npos, c.light_red == "31") << shown;
    pane.line("end korvel");
    if (c.alternate_screen) {
      pane.expect_left_as_found();
    } else {  // left blank, the cursor at the top left
      ASSERT_TRUE(pane.wait_for_exit()) << pane.screen();
      EXPECT_EQ(pane.file("status"), "0\n");
      EXPECT_EQ(pane.file("stty.after"), pane.file("stty.before"));
      EXPECT_EQ(pane.tmux("display -p -t k4 '#{cursor_x},#{cursor_y},#{cursor_flag}'"), "0,0,1\n");
      EXPECT_EQ(pane.screen().find_first_not_of('\n'), std::string::npos) << pane.screen();
    }
  }
  const std::pair<std::string, std::string> refused[] = {{"TERM=dumb", "TERM=dumb cannot move the cursor"},
                                                          {"-u TERM", "TERM is not set"}};
  for (const auto& [environment, why] : refused) {
    SCOPED_TRACE(environment);
    Pane pane(24, 80, "", "", environment);
    ASSERT_TRUE(pane.wait_for_exit()) << pane.screen();
    EXPECT_EQ(pane.file("status"), "1\n");
    EXPECT_EQ(pane.file("stty.after"), pane.file("stty.before"));
    // The shell's line, then k4's one line (wrapped by the pane), nothing else.
    std::string shown = pane.tmux("capture-pane -p -J -t k4");
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    EXPECT_EQ(shown, "before k4\nk4 needs a full-screen terminal, and " + why +
                         "; try k4 --window or k4 --headless");
  }
}

// SIGINT at the prompt changes nothing; during a run it ends the run.
TEST(TerminalInTmux, SigintStopsARunAndEndsK4AtThePrompt) {
  REQUIRE_TMUX();
  Pane pane(25, 80);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  const int pid = pane.k4_pid();
  pane.line("10 goto 10");
  pane.line("run");
  ASSERT_TRUE(pane.wait_for_text("]run")) << pane.screen();
  const long before = cpu_ticks(pid);
  ASSERT_TRUE(pane.wait_until([&] { return cpu_ticks(pid) - before > 10; })) << "the program runs";
  ::kill(pid, SIGINT);
  pane.keys("after");
  ASSERT_TRUE(pane.wait_for_text("]after")) << pane.screen();
  ::kill(pid, SIGINT);
  pane.expect_left_as_found();
}

// Keys from a pipe, the picture in the terminal; the end of the input ends k4.
TEST(TerminalInTmux, RedirectedInputIsTypedAndItsEndEndsK4) {
  REQUIRE_TMUX();
  char folder[] = "/tmp/k4-pipe-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dump = std::string(folder) + "/screen.txt";
  Pane pane(25, 80, "--screen-text " + dump, "print \"piped\"\n10 goto 20\nlist\n");
  pane.expect_left_as_found();
  EXPECT_NE(file_text(dump).find("piped"), std::string::npos) << file_text(dump);
  std::system(("rm -rf " + std::string(folder)).c_str());
}

// A program of `lines` numbered print lines, as a file would hold it.
std::string long_program(int lines) {
  std::string text;
  for (int n = 1; n <= lines; ++n) text += std::to_string(n) + " print \"line " + std::to_string(n) + "\"\n";
  return text;
}

// Polls for up to `seconds` (long pastes under the sanitizers take a while).
bool wait_long(const Pane& pane, const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds / 10; ++i)
    if (pane.wait_until(done)) return true;
  return false;
}

TEST(TerminalInTmux, A6500LinePasteLosesNoLine) {
  REQUIRE_TMUX();
  char folder[] = "/tmp/k4-paste-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder, program = dir + "/prog.txt", saved = dir + "/saved.txt";
  const std::string text = long_program(6500);
  std::ofstream(program) << text;
  Pane pane(25, 80, "--save " + saved);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.tmux("load-buffer " + shell_quoted(program));
  pane.tmux("paste-buffer -p -t k4");
  ASSERT_TRUE(wait_long(pane, [&] { return pane.screen().find("]6500 print \"line 6500\"") != std::string::npos; }, 120))
      << pane.screen();
  pane.line("list");
  ASSERT_TRUE(pane.wait_for_text(" 6500   print \"line 6500\"")) << pane.screen();
  pane.line("end korvel");
  pane.expect_left_as_found();
  EXPECT_EQ(file_text(saved), text);
  std::system(("rm -rf " + shell_quoted(dir)).c_str());
}

// However much pasted text waits behind a run, Ctrl+C reaches it at once;
// the paste is typed in afterwards.
TEST(TerminalInTmux, CtrlCStopsARunBehindALongPaste) {
  REQUIRE_TMUX();
  Pane pane(25, 80);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.line("10 goto 10");
  pane.line("run");
  ASSERT_TRUE(pane.wait_for_text("]run")) << pane.screen();
  std::string paste;
  for (int n = 100; paste.size() < 20000; ++n) paste += std::to_string(n) + " print \"pasted\"\n";
  const std::string file = pane.path("paste.txt");
  // The paste's last line leaves k4: it is typed only once the run is over.
  std::ofstream(file) << paste << "end korvel\n";
  pane.tmux("load-buffer " + shell_quoted(file));
  pane.tmux("paste-buffer -p -t k4");
  pane.press("C-c");
  ASSERT_TRUE(wait_long(pane, [&] { return ::access(pane.path("status").c_str(), F_OK) == 0; }, 60))
      << pane.screen();
  pane.expect_left_as_found();
}

// Frames are taken by time: a loop that toggles a block shows both colours
// within a second.
TEST(TerminalInTmux, AToggledBlockShowsBothStates) {
  REQUIRE_TMUX();
  Pane pane(25, 80);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  for (const char* line : {"gr", "10 color=1", "20 plot(0,0)", "30 color=2", "40 plot(0,0)", "50 goto 10", "run"})
    pane.line(line);
  ASSERT_TRUE(pane.wait_for_text("]run")) << pane.screen();
  // The top-left block's cell, with its colours, as tmux holds it.
  std::set<std::string> seen;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (seen.size() < 2 && std::chrono::steady_clock::now() < until) {
    const std::string top = pane.tmux("capture-pane -e -p -t k4 -S 0 -E 0");
    seen.insert(top);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(seen.size(), 2u) << *seen.begin();
  pane.press("C-c");
  pane.line("text");
  pane.line("end korvel");
  pane.expect_left_as_found();
}

TEST(TerminalInTmux, A6500LineProgramThroughAPipeLosesNoLine) {
  REQUIRE_TMUX();
  char folder[] = "/tmp/k4-pipe-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder, program = dir + "/prog.txt", saved = dir + "/saved.txt";
  const std::string text = long_program(6500);
  std::ofstream(program) << text;
  Pane pane(25, 80, "--save " + saved + " < " + program);
  ASSERT_TRUE(wait_long(pane, [&] { return ::access((saved).c_str(), F_OK) == 0; }, 120)) << pane.screen();
  pane.expect_left_as_found();
  EXPECT_EQ(file_text(saved), text);
  std::system(("rm -rf " + shell_quoted(dir)).c_str());
}

TEST(TerminalProgram, WithoutATerminalSaysHowToRunAndFails) {
  const std::string out = output_of(testing::k4_binary() + " </dev/null 2>&1 >/dev/null; echo status=$?");
  EXPECT_NE(out.find("terminal"), std::string::npos) << out;
  EXPECT_NE(out.find("--headless"), std::string::npos) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
}

}  // namespace
}  // namespace k4
