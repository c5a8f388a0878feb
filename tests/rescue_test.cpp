// Nothing typed is lost however the real k4 ends: an ending its user did
// not choose (a hang-up, SIGTERM) puts a store kept nowhere into a rescue
// file and names it; the machine's own end keeps nothing and says nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "k4_process.h"
#include "temp_folder.h"
#include "tmux_pane.h"

namespace k4 {
namespace {

using testing::Child;
using testing::ChildSettings;
using testing::eventually;
using testing::read_file;

// A folder of the test's own, removed afterwards, with the rescue folder
// k4 uses under it (XDG_STATE_HOME=state).
struct Folder : testing::TempFolder {
  std::string state() const { return path() + "/state"; }
  std::vector<std::string> rescues() const {
    std::vector<std::string> found;
    if (!std::filesystem::exists(state() + "/k4")) return found;
    for (const auto& entry : std::filesystem::directory_iterator(state() + "/k4"))
      found.push_back(entry.path().string());
    return found;
  }
};

// What k4 says about a rescue file at PATH: how it ended, where the
// program is and the command that brings it back.
std::string rescued_line(const std::string& how, const std::string& path) {
  return "k4: " + how + "; the program is kept in " + path + " (k4 --edit " + path + " brings it back)\n";
}

// Headless, with or without FILE loaded: the typed line ends up in a rescue
// file named after FILE (or "k4"), and the message says how to get it back.
TEST(Rescue, ASignalRescuesWhatWasTypedHeadless) {
  struct Case {
    int signo;
    const char* how;
    bool with_file;  // a FILE typed in first, not kept (no --edit)
  };
  for (const Case& c : {Case{SIGHUP, "ended by SIGHUP", false}, Case{SIGTERM, "ended by SIGTERM", false},
                        Case{SIGHUP, "", true}}) {
    Folder dir;
    std::vector<std::string> args = {"--headless"};
    if (c.with_file) {
      testing::write_bytes(dir.path() + "/prog.txt", "10 print \"old\"\n");
      args.push_back(dir.path() + "/prog.txt");
    }
    ChildSettings settings;
    settings.env = {"XDG_STATE_HOME=" + dir.state()};
    Child k4(args, settings);
    k4.type("20 print \"keep me\"\r");
    ASSERT_TRUE(testing::wait_until_asleep(k4.pid(), [&] { return k4.unread() == 0; })) << c.signo;
    k4.signal(c.signo);
    EXPECT_EQ(k4.wait(), 0) << c.signo << k4.err();
    const auto rescued = dir.rescues();
    ASSERT_EQ(rescued.size(), 1u) << c.signo << k4.err();
    const std::string name = std::filesystem::path(rescued[0]).filename().string();
    EXPECT_TRUE(name.starts_with(c.with_file ? "prog.txt." : "k4.")) << name;
    if (c.with_file) {
      EXPECT_EQ(read_file(rescued[0]), "10 print \"old\"\n20 print \"keep me\"\n");
      EXPECT_NE(k4.err().find("it is kept in " + rescued[0]), std::string::npos) << k4.err();
    } else {
      EXPECT_EQ(read_file(rescued[0]), "20 print \"keep me\"\n");
      EXPECT_EQ(k4.err(), rescued_line(c.how, rescued[0]));
    }
  }
}

// The machine's own ways out, and a store with nothing in it, keep nothing
// and say nothing, as before.
TEST(Rescue, EndKorvelTheEndOfInputAndAnEmptyStoreKeepNothing) {
  struct Case {
    const char* typed;
    int signo;  // 0: none, the input ends
  };
  for (const Case& c : {Case{"10 print \"a\"\rend korvel\r", 0}, Case{"10 print \"a\"\r", 0},
                        Case{"10 print \"a\"\rnew\r", SIGTERM}, Case{"print \"only\"\r", SIGHUP}}) {
    Folder dir;
    ChildSettings settings;
    settings.env = {"XDG_STATE_HOME=" + dir.state()};
    Child k4({"--headless"}, settings);
    k4.type(c.typed);
    if (c.signo) {
      ASSERT_TRUE(testing::wait_until_asleep(k4.pid(), [&] { return k4.unread() == 0; }));
      k4.signal(c.signo);
    } else {
      k4.close_input();
    }
    EXPECT_EQ(k4.wait(), 0) << c.typed;
    EXPECT_EQ(dir.rescues(), std::vector<std::string>{}) << c.typed;
    EXPECT_EQ(k4.err(), "") << c.typed;
  }
}

// With --edit the program is in FILE already: a signal saves it there and
// says nothing more, as the machine's own end does.
TEST(Rescue, ASignalWithEditSavesToTheFileAndMakesNoRescueFile) {
  Folder dir;
  const std::string file = dir.path() + "/prog.txt";
  ChildSettings settings;
  settings.env = {"XDG_STATE_HOME=" + dir.state()};
  Child k4({"--headless", "--edit", file}, settings);
  k4.type("10 print \"keep me\"\r");
  ASSERT_TRUE(testing::wait_until_asleep(k4.pid(), [&] { return k4.unread() == 0; }));
  k4.signal(SIGHUP);
  EXPECT_EQ(k4.wait(), 0);
  EXPECT_EQ(read_file(file), "10 print \"keep me\"\n");
  EXPECT_EQ(k4.err(), "");
  EXPECT_EQ(dir.rescues(), std::vector<std::string>{});
}

// One typed `new` with --edit: the program FILE held stays one step back,
// in FILE~ (or FILE~1 when FILE~ holds another program), and k4 says where.
TEST(Rescue, NewWithEditKeepsTheOldProgramOneStepBack) {
  for (const bool older_backup : {false, true}) {
    Folder dir;
    const std::string file = dir.path() + "/prog.txt";
    const std::string program = "10 print \"a\"\n20 print \"b\"\n";
    testing::write_bytes(file, program);
    if (older_backup) testing::write_bytes(file + "~", "10 print \"older\"\n");
    const auto r = testing::run_k4({"--headless", "--edit", file}, "new\r");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "");
    const std::string kept = file + (older_backup ? "~1" : "~");
    EXPECT_EQ(read_file(kept), program);
    if (older_backup) {
      EXPECT_EQ(read_file(file + "~"), "10 print \"older\"\n");
    }
    EXPECT_EQ(r.err, "k4: a save emptied " + file + " or lost most of its lines; its old program is kept in " +
                         kept + "\n");
  }
}

std::string program_of(int lines) {
  std::string text;
  for (int n = 1; n <= lines; ++n) text += std::to_string(n) + " print \"line " + std::to_string(n) + "\"\n";
  return text;
}

// The rescue folder unusable (a file where it should be): the temporary
// folder takes the program, and k4 says so; with that unusable too, the
// program is given on standard error, whole, up to a line that says so.
TEST(Rescue, WhenTheRescueFolderFailsTheNextPlaceHoldsTheProgram) {
  for (const bool tmp_usable : {true, false}) {
    Folder dir;
    const std::string blocked = dir.path() + "/file";
    testing::write_bytes(blocked, "not a folder\n");
    std::filesystem::create_directory(dir.path() + "/tmp");
    ChildSettings settings;
    settings.env = {"XDG_STATE_HOME=" + blocked, "TMPDIR=" + (tmp_usable ? dir.path() + "/tmp" : blocked)};
    Child k4({"--headless"}, settings);
    k4.type("10 print \"keep me\"\r");
    ASSERT_TRUE(testing::wait_until_asleep(k4.pid(), [&] { return k4.unread() == 0; }));
    k4.signal(SIGTERM);
    const int status = k4.wait();
    const std::string said = k4.err();
    if (tmp_usable) {
      EXPECT_EQ(status, 0) << said;
      const std::string first = "k4: the rescue folder cannot take the program (" + blocked +
                                "/k4: Not a directory); it goes to " + dir.path() + "/tmp instead\n";
      ASSERT_TRUE(said.starts_with(first)) << said;
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/tmp"))
        names.push_back(entry.path().string());
      ASSERT_EQ(names.size(), 1u) << said;
      EXPECT_EQ(read_file(names[0]), "10 print \"keep me\"\n");
      EXPECT_EQ(said.substr(first.size()), rescued_line("ended by SIGTERM", names[0]));
    } else {
      EXPECT_EQ(status, 1) << said;
      EXPECT_TRUE(said.ends_with("here it is, up to the line \"k4: the program ends here\":\n"
                                 "10 print \"keep me\"\nk4: the program ends here\n"))
          << said;
    }
  }
}

// ulimit -f: FILE, the rescue folder and the temporary one all refuse the
// program (EFBIG, SIGXFSZ ignored), and so does standard error, a file,
// past the limit: the copy printed holds the whole lines that fit and says
// where it is cut.
TEST(Rescue, AFileSizeLimitCutsThePrintedCopyAndSaysSo) {
  Folder dir;
  constexpr rlim_t kLimit = 4096;
  ChildSettings settings;
  settings.file_limit = kLimit;
  settings.ignore_sigxfsz = false;  // k4 ignores it itself
  settings.env = {"XDG_STATE_HOME=" + dir.state(), "TMPDIR=" + dir.path()};
  const std::string file = dir.path() + "/prog.txt";
  Child k4({"--headless", "--save", file}, settings);
  const std::string program = program_of(500);
  ASSERT_GT(program.size(), 2 * kLimit);
  k4.type(program);
  k4.close_input();
  EXPECT_EQ(k4.wait(), 1);
  const std::string said = k4.err();
  EXPECT_LE(said.size(), kLimit);
  const std::string intro = "here it is, up to the line \"k4: the program ends here\":\n";
  const auto at = said.find(intro);
  ASSERT_NE(at, std::string::npos) << said;
  const std::string copy = said.substr(at + intro.size());
  const auto note = copy.rfind("k4: cut here: the other ");
  ASSERT_NE(note, std::string::npos) << said;
  EXPECT_TRUE(copy.ends_with(" bytes cannot be written (the limit on file sizes, ulimit -f)\n")) << said;
  EXPECT_GT(note, 0u);
  EXPECT_TRUE(program.starts_with(copy.substr(0, note))) << copy;
  EXPECT_EQ(copy[note - 1], '\n');  // whole lines
}

// Plain k4 in a terminal (tmux): the terminal closed under it, SIGHUP or
// SIGTERM, after a line was typed. Its standard error goes to a file, since
// a closed terminal takes nothing more.
TEST(Rescue, PlainK4InATerminalRescuesOnAHangUpAndOnSigterm) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int signo;  // 0: the terminal is closed
    std::vector<std::string> said;  // how k4 says it ended: one of these
  };
  for (const Case& c : {Case{0, {"the terminal was closed", "ended by SIGHUP"}}, Case{SIGHUP, {"ended by SIGHUP"}},
                        Case{SIGTERM, {"ended by SIGTERM"}}}) {
    SCOPED_TRACE(c.signo);
    Folder dir;
    const std::string err = dir.path() + "/err";
    testing::Pane pane(25, 80, "2>" + err, "", "XDG_STATE_HOME=" + dir.state());
    ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
    pane.line("10 print \"keep me\"");
    ASSERT_TRUE(pane.wait_for_text("10 print \"keep me\"")) << pane.screen();
    const int pid = pane.k4_pid();
    ASSERT_TRUE(testing::wait_until_asleep(pid));
    if (c.signo == 0)
      pane.tmux("kill-server");
    else
      ::kill(pid, c.signo);
    ASSERT_TRUE(eventually([&] { return read_file(err).ends_with("brings it back)\n"); }, 120))
        << read_file(err);
    const auto rescued = dir.rescues();
    ASSERT_EQ(rescued.size(), 1u) << read_file(err);
    EXPECT_EQ(read_file(rescued[0]), "10 print \"keep me\"\n");
    // A closed terminal reaches k4 as the terminal's end or as SIGHUP,
    // whichever comes first.
    const std::string said = read_file(err);
    const auto as_said = [&](const std::string& how) { return said == rescued_line(how, rescued[0]); };
    EXPECT_TRUE(std::any_of(c.said.begin(), c.said.end(), as_said)) << said;
  }
}

}  // namespace
}  // namespace k4
