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
#include <sstream>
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
  ASSERT_TRUE(pane.wait_for_text("40 columns")) << pane.screen();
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
  std::this_thread::sleep_for(300ms);
  const long busy_before = cpu_ticks(pid);
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(cpu_ticks(pid) - busy_before, 10) << "the program runs";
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

TEST(TerminalInTmux, TerminatingSignalsRestoreTheTerminal) {
  REQUIRE_TMUX();
  for (int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    Pane pane(24, 80);
    ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
    pane.keys("half a line");
    ASSERT_TRUE(pane.wait_for_text("]half a line")) << pane.screen();
    ASSERT_EQ(::kill(pane.k4_pid(), signo), 0);
    pane.expect_left_as_found();
  }
}

// A crash puts the terminal back before k4 dies of it.
TEST(TerminalInTmux, FatalSignalsRestoreTheTerminalFirst) {
  REQUIRE_TMUX();
  for (int signo : {SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(signo));
    Pane pane(25, 80);
    ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
    ASSERT_EQ(::kill(pane.k4_pid(), signo), 0);
    ASSERT_TRUE(pane.wait_for_exit()) << pane.screen();
    EXPECT_NE(pane.file("status"), "0\n");
    EXPECT_EQ(pane.file("stty.after"), pane.file("stty.before"));
    // Back on the shell's screen (whatever the crash report printed there).
    EXPECT_EQ(pane.tmux("display -p -t k4 '#{alternate_on},#{cursor_flag}'"), "0,1\n");
    EXPECT_EQ(pane.screen().find("Korvel K4"), std::string::npos) << pane.screen();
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
  std::this_thread::sleep_for(300ms);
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
