// Keeping the store through the real k4: when the file is written, how, and
// what k4 never writes over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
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
using testing::names_in;
using testing::run_k4;
using testing::stat_of;

// A fresh folder of its own under /tmp, open to every user (so that a k4
// run as nobody can reach it).
std::string fresh_folder() {
  std::string name = "/tmp/k4-save-XXXXXX";
  if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
  ::chmod(name.c_str(), 0755);
  return name;
}

// The rescue files k4 made with XDG_STATE_HOME=state, sorted.
std::vector<std::string> rescues_in(const std::string& state) {
  std::vector<std::string> paths;
  if (!std::filesystem::exists(state + "/k4")) return paths;
  for (const std::string& name : names_in(state + "/k4")) paths.push_back(state + "/k4/" + name);
  return paths;
}

std::string program_of(int lines) {
  std::string text;
  for (int n = 1; n <= lines; ++n) text += std::to_string(n) + " print \"line " + std::to_string(n) + "\"\n";
  return text;
}

// FILE that never ends (a FIFO whose writer stays): a SIGTERM then finds it
// half typed in, and the file kept must not be cut down to that half.
TEST(Saving, SigtermWhileFileIsTypedInLeavesTheFileAsItWas) {
  const std::string dir = fresh_folder();
  const std::string fifo = dir + "/fifo", kept = dir + "/kept.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::write_bytes(kept, "99 old\n");
  ChildSettings settings;
  settings.env = {"XDG_STATE_HOME=" + dir + "/state"};
  Child k4({"--headless", "--save", kept, fifo}, settings);
  const int writer = ::open(fifo.c_str(), O_WRONLY);  // returns once k4 has opened it
  ASSERT_GE(writer, 0);
  // More than a pipe holds: the write returns once k4 has typed in lines.
  const std::string sent = program_of(6500);
  ASSERT_GT(sent.size(), 2u * 65536);
  ASSERT_EQ(::write(writer, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  k4.signal(SIGTERM);
  EXPECT_EQ(k4.wait(), 1);
  ::close(writer);
  EXPECT_EQ(read_file(kept), "99 old\n");
  // What was typed in by then, which the FIFO will not give again, is kept
  // in a rescue file.
  const auto rescued = rescues_in(dir + "/state");
  ASSERT_EQ(rescued.size(), 1u) << k4.err();
  const std::string part = read_file(rescued[0]);
  EXPECT_FALSE(part.empty());
  EXPECT_TRUE(sent.starts_with(part));
  EXPECT_EQ(k4.err(), "k4: " + kept + " not saved: the program file was still being typed in; it is as it was\n" +
                          "k4: the program is kept in " + rescued[0] + "\n");
  std::filesystem::remove_all(dir);
}

// The whole program or the old file, whenever the signal comes.
TEST(Saving, SigtermAtAnyTimeWritesTheWholeProgramOrNothing) {
  const std::string dir = fresh_folder();
  const std::string program = dir + "/program.txt", kept = dir + "/kept.txt";
  testing::write_bytes(program, program_of(6500));
  for (int ms : {0, 3, 10, 20, 40, 80, 160, 400}) {
    testing::write_bytes(kept, "99 old\n");
    std::filesystem::remove(kept + "~");
    Child k4({"--headless", "--save", kept, program});
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    k4.signal(SIGTERM);
    const int status = k4.wait();
    if (status == 0) {
      EXPECT_EQ(read_file(kept), read_file(program)) << ms << " ms";
      EXPECT_EQ(read_file(kept + "~"), "99 old\n") << ms << " ms";
    } else {
      EXPECT_TRUE(status == 1 || status == 128 + SIGTERM) << status << " after " << ms << " ms";
      EXPECT_EQ(read_file(kept), "99 old\n") << ms << " ms";
    }
  }
  std::filesystem::remove_all(dir);
}

// Every signal that would end k4 saves first and ends it with status 0.
TEST(Saving, EverySignalThatEndsK4SavesFirst) {
  const std::string dir = fresh_folder();
  const std::string kept = dir + "/kept.txt";
  for (int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
    std::filesystem::remove(kept);
    Child k4({"--headless", "--save", kept});
    k4.type("10 x\r");
    ASSERT_TRUE(eventually([&] { return read_file(kept) == "10 x\n"; })) << signo;  // at the prompt
    k4.type("20 y\r");
    ASSERT_TRUE(eventually([&] { return k4.unread() == 0; })) << signo;  // read, so typed in
    k4.signal(signo);
    EXPECT_EQ(k4.wait(), 0) << signo;
    EXPECT_EQ(read_file(kept), "10 x\n20 y\n") << signo;
  }
  std::filesystem::remove_all(dir);
}

TEST(Saving, EndKorvelInsideFileLeavesTheFileAsItWas) {
  const std::string dir = fresh_folder();
  const std::string program = dir + "/p.txt";
  const std::string text = "10 print \"a\"\nend korvel\n20 print \"b\"\n";
  testing::write_bytes(program, text);
  const auto r = run_k4({"--headless", "--edit", program}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(program), text);
  EXPECT_NE(r.err.find(program + " not saved: the program file was still being typed in"), std::string::npos)
      << r.err;
  std::filesystem::remove_all(dir);
}

// The store is written while k4 runs, so a kill -9 costs at most the last
// second of work.
TEST(SavingInTmux, ALineTypedIsInTheFileSoonAndSurvivesKillNine) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = fresh_folder();
  const std::string kept = dir + "/kept.txt";
  testing::Pane pane(25, 80, "--save " + kept);
  ASSERT_TRUE(pane.wait_for_text("]")) << pane.screen();
  pane.line("10 print \"kept\"");
  EXPECT_TRUE(eventually([&] { return read_file(kept) == "10 print \"kept\"\n"; }));
  pane.line("20 print \"also\"");
  EXPECT_TRUE(eventually([&] { return read_file(kept) == "10 print \"kept\"\n20 print \"also\"\n"; }));
  const int pid = pane.k4_pid();
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(pane.wait_for_exit());
  EXPECT_EQ(read_file(kept), "10 print \"kept\"\n20 print \"also\"\n");
  // No temporary file; the lock of the killed k4 is left, and taken over
  // by the next.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{".kept.txt.k4-lock", "kept.txt"}));
  std::filesystem::remove_all(dir);
}

TEST(Saving, LinksOwnerAndModeAreKept) {
  const std::string dir = fresh_folder();
  std::filesystem::create_directory(dir + "/real");
  testing::write_bytes(dir + "/real/p.txt", "10 old\n");
  ASSERT_EQ(::symlink("real/p.txt", (dir + "/link").c_str()), 0);
  testing::write_bytes(dir + "/linked.txt", "10 old\n");
  ASSERT_EQ(::link((dir + "/linked.txt").c_str(), (dir + "/other-name").c_str()), 0);
  testing::write_bytes(dir + "/owned.txt", "10 old\n");
  ASSERT_EQ(::chmod((dir + "/owned.txt").c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir + "/owned.txt").c_str(), 1234, 5678), 0);
  }
  for (const char* name : {"link", "linked.txt", "owned.txt"}) {
    const auto r = run_k4({"--headless", "--save", dir + "/" + name}, "20 new\r");
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  }
  EXPECT_TRUE(S_ISLNK(stat_of(dir + "/link").st_mode));
  EXPECT_EQ(read_file(dir + "/real/p.txt"), "20 new\n");
  EXPECT_EQ(read_file(dir + "/real/p.txt~"), "10 old\n");
  EXPECT_EQ(read_file(dir + "/other-name"), "20 new\n");
  EXPECT_EQ(stat_of(dir + "/other-name").st_ino, stat_of(dir + "/linked.txt").st_ino);
  const struct stat owned = stat_of(dir + "/owned.txt");
  EXPECT_EQ(read_file(dir + "/owned.txt"), "20 new\n");
  EXPECT_EQ(owned.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(owned.st_uid, 1234u);
    EXPECT_EQ(owned.st_gid, 5678u);
  }
  std::filesystem::remove_all(dir);
}

// Refused at the start, before the console is touched or a key typed: the
// screen dump is not even written.
TEST(Saving, WhatCannotBeKeptIsRefusedBeforeAnythingIsTyped) {
  const std::string dir = fresh_folder();
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  testing::write_bytes(dir + "/read-only.txt", "10 old\n");
  ASSERT_EQ(::chmod((dir + "/read-only.txt").c_str(), 0444), 0);
  std::filesystem::create_directory(dir + "/locked");
  ASSERT_EQ(::chmod((dir + "/locked").c_str(), 0555), 0);
  struct Case {
    std::string path;
    std::string reason;
    uid_t user = 0;
  };
  std::vector<Case> cases = {
      {dir + "/fifo", "it is a FIFO"},
      {dir + "/read-only.txt", root ? "it is read-only" : "Permission denied"},
      {dir, "Is a directory"},
      {dir + "/none/p.txt", dir + "/none: No such file or directory"},
      {dir + "/locked/p.txt", "cannot make a file in " + dir + "/locked: Permission denied",
       root ? 65534u : 0u},
  };
  if (root) {
    // A device node of its own, in the test's folder: /dev is never touched.
    ASSERT_EQ(::mknod((dir + "/device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
    cases.push_back({dir + "/device", "it is a device"});
  }
  for (const Case& c : cases) {
    ChildSettings settings;
    settings.user = c.user;
    Child k4({"--headless", "--screen-text", "-", "--save", c.path}, settings);
    k4.type("10 x\rend korvel\r");
    k4.close_input();
    EXPECT_EQ(k4.wait(), 1) << c.path;
    EXPECT_EQ(k4.out(), "") << c.path;
    EXPECT_EQ(k4.err(), "k4: cannot save to " + c.path + ": " + c.reason + "\n");
  }
  EXPECT_TRUE(S_ISFIFO(stat_of(dir + "/fifo").st_mode));
  if (root) {
    EXPECT_TRUE(S_ISCHR(stat_of(dir + "/device").st_mode));
  }
  EXPECT_EQ(read_file(dir + "/read-only.txt"), "10 old\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/locked"));
  std::filesystem::remove_all(dir);
}

TEST(Saving, AFileNotLoadedIsKeptAsTildeAndSaid) {
  const std::string dir = fresh_folder();
  const std::string kept = dir + "/p.txt";
  testing::write_bytes(kept, "10 someone else's\n");
  const auto r = run_k4({"--headless", "--save", kept}, "20 mine\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(kept), "20 mine\n");
  EXPECT_EQ(read_file(kept + "~"), "10 someone else's\n");
  EXPECT_EQ(r.err, "k4: the old content of " + kept + " is kept in " + kept + "~ (k4 did not load it)\n");
  // Loaded and kept with --edit, it is replaced without a copy.
  std::filesystem::remove(kept + "~");
  const auto edit = run_k4({"--headless", "--edit", kept}, "30 more\r");
  EXPECT_EQ(edit.status, 0);
  EXPECT_EQ(edit.err, "");
  EXPECT_EQ(read_file(kept), "20 mine\n30 more\n");
  EXPECT_FALSE(std::filesystem::exists(kept + "~"));
  std::filesystem::remove_all(dir);
}

TEST(Saving, ALongFileNameCanBeSavedTo) {
  const std::string dir = fresh_folder();
  const std::string kept = dir + "/" + std::string(250, 'k');
  const auto r = run_k4({"--headless", "--save", kept}, "10 x\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(kept), "10 x\n");
  std::filesystem::remove_all(dir);
}

// A dump that cannot be written whole leaves the old file, and no part of
// the new one.
TEST(Saving, AScreenDumpIsWrittenWholeOrNotAtAll) {
  const std::string dir = fresh_folder();
  const std::string dump = dir + "/screen.txt";
  testing::write_bytes(dump, "old screen\n");
  ChildSettings settings;
  settings.file_limit = 200;  // the dump is 25 rows of 40
  Child k4({"--headless", "--screen-text", dump}, settings);
  k4.type("print \"x\"\r");
  k4.close_input();
  EXPECT_EQ(k4.wait(), 1);
  EXPECT_EQ(k4.err(), "k4: cannot write " + dump + ": File too large\n");
  EXPECT_EQ(read_file(dump), "old screen\n");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"screen.txt"});
  std::filesystem::remove_all(dir);
}

// Whatever stands where FILE was when a save comes, the program is not
// lost: it goes to a rescue file, and the exit says where. A link put in
// FILE's place is never followed.
TEST(Saving, ASaveThatFailsIsRescuedAndTheExitSaysWhere) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"a folder", [](const std::string& f) { std::filesystem::remove(f), std::filesystem::create_directory(f); },
       "Is a directory"},
      {"a FIFO", [](const std::string& f) { std::filesystem::remove(f), ::mkfifo(f.c_str(), 0600); },
       "it is a FIFO"},
      {"a link",
       [](const std::string& f) {
         std::filesystem::remove(f), ::symlink((f + ".important").c_str(), f.c_str());
       },
       "a symbolic link was put in its place; k4 does not follow it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_folder();
    const std::string file = dir + "/p.txt", state = dir + "/state";
    testing::write_bytes(file + ".important", "keep me\n");
    ChildSettings settings;
    settings.env = {"XDG_STATE_HOME=" + state};
    Child k4({"--headless", "--edit", file}, settings);
    k4.type("10 a\r");
    ASSERT_TRUE(eventually([&] { return read_file(file) == "10 a\n"; }));
    c.spoil(file);
    k4.type("20 b\r");
    k4.close_input();
    EXPECT_EQ(k4.wait(), 1);
    const auto rescued = rescues_in(state);
    ASSERT_EQ(rescued.size(), 1u) << k4.err();
    EXPECT_EQ(read_file(rescued[0]), "10 a\n20 b\n");
    EXPECT_EQ(stat_of(rescued[0]).st_mode & 07777, 0600u);
    EXPECT_EQ(stat_of(state + "/k4").st_mode & 07777, 0700u);
    EXPECT_TRUE(rescued[0].starts_with(state + "/k4/p.txt.2")) << rescued[0];
    EXPECT_TRUE(rescued[0].ends_with(".k4")) << rescued[0];
    EXPECT_EQ(k4.err(), "k4: cannot save to " + file + ": " + c.reason + "\nk4: the program is kept in " +
                            rescued[0] + "\n");
    EXPECT_EQ(read_file(file + ".important"), "keep me\n");
    std::filesystem::remove_all(dir);
  }
}

// FILE's folder is opened once: renamed while k4 runs, FILE goes with it.
TEST(Saving, FilesFolderRenamedWhileK4RunsIsStillWhereItSaves) {
  const std::string dir = fresh_folder();
  std::filesystem::create_directory(dir + "/a");
  Child k4({"--headless", "--edit", dir + "/a/p.txt"});
  k4.type("10 a\r");
  ASSERT_TRUE(eventually([&] { return read_file(dir + "/a/p.txt") == "10 a\n"; }));
  std::filesystem::rename(dir + "/a", dir + "/b");
  std::filesystem::create_directory(dir + "/a");  // and another put in its place
  k4.type("20 b\r");
  k4.close_input();
  EXPECT_EQ(k4.wait(), 0) << k4.err();
  EXPECT_EQ(read_file(dir + "/b/p.txt"), "10 a\n20 b\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/a"));
  std::filesystem::remove_all(dir);
}

// A file size limit (ulimit -f) makes a save fail: said at once on the
// hint's line, tried again, and said again when a save that fits works.
TEST(SavingInTmux, AFailingSaveIsShownAtOnceAndWhenItWorksAgain) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = fresh_folder();
  const std::string file = dir + "/p.txt";
  testing::Pane pane(30, 100, "--edit " + file, "", "XDG_STATE_HOME=" + dir + "/state prlimit --fsize=100");
  ASSERT_TRUE(pane.wait_for_text("end korvel leaves k4")) << pane.screen();
  pane.line("10 a");
  ASSERT_TRUE(eventually([&] { return read_file(file) == "10 a\n"; }));
  pane.line("20 rem " + std::string(100, 'x'));
  ASSERT_TRUE(pane.wait_for_text("cannot save p.txt: File too large; k4 tries again")) << pane.screen();
  pane.line("20");
  ASSERT_TRUE(pane.wait_for_text("p.txt is saved again")) << pane.screen();
  EXPECT_EQ(read_file(file), "10 a\n");
  pane.line("end korvel");
  ASSERT_TRUE(pane.wait_for_exit());
  EXPECT_EQ(pane.file("status"), "0\n");
  std::filesystem::remove_all(dir);
}

// Ctrl+C stops typing in a FILE that holds an endless run: FILE is not
// written over by the part typed in, and what is typed after goes to a
// rescue file, which the exit names.
TEST(SavingInTmux, CtrlCStopsTypingFileInAndFileIsNotWrittenOver) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  const std::string dir = fresh_folder();
  const std::string file = dir + "/p.txt", state = dir + "/state";
  const std::string text = "10 goto 10\nrun\n20 rem never typed\n";
  testing::write_bytes(file, text);
  testing::Pane pane(30, 100, "--edit " + file, "", "XDG_STATE_HOME=" + state);
  ASSERT_TRUE(pane.wait_for_text("Ctrl+C stops typing the file in")) << pane.screen();
  ASSERT_TRUE(pane.wait_for_text("]run")) << pane.screen();  // the endless run holds the rest back
  pane.press("C-c");
  ASSERT_TRUE(pane.wait_for_text("typing the file in was stopped: the file is not written over")) << pane.screen();
  pane.line("30 rem mine");
  ASSERT_TRUE(pane.wait_for_text("p.txt is not written over: changes go to a rescue file")) << pane.screen();
  pane.line("end korvel");
  ASSERT_TRUE(pane.wait_for_exit());
  EXPECT_EQ(pane.file("status"), "0\n");
  EXPECT_EQ(read_file(file), text);
  const auto rescued = rescues_in(state);
  ASSERT_EQ(rescued.size(), 1u);
  EXPECT_EQ(read_file(rescued[0]), "10 goto 10\n30 rem mine\n");
  std::filesystem::remove_all(dir);
}

// SIGINT stops typing FILE in as Ctrl+C does; the exit says where what
// came after is kept.
TEST(Saving, SigintStopsTypingFileInAndTheExitSaysWhereTheProgramIs) {
  const std::string dir = fresh_folder();
  const std::string file = dir + "/p.txt", state = dir + "/state";
  const std::string text = "10 goto 10\nrun\n20 rem never typed\n";
  testing::write_bytes(file, text);
  ChildSettings settings;
  settings.env = {"XDG_STATE_HOME=" + state};
  Child k4({"--headless", "--edit", file}, settings);
  ASSERT_TRUE(testing::wait_until_catching(k4.pid(), SIGINT));
  k4.signal(SIGINT);
  k4.type("30 rem mine\r");
  k4.close_input();
  EXPECT_EQ(k4.wait(), 0);
  EXPECT_EQ(read_file(file), text);
  const auto rescued = rescues_in(state);
  ASSERT_EQ(rescued.size(), 1u) << k4.err();
  EXPECT_TRUE(read_file(rescued[0]).ends_with("30 rem mine\n")) << read_file(rescued[0]);
  EXPECT_EQ(k4.err(), "k4: typing " + file + " in was stopped, so " + file +
                          " is not written over; the program is kept in " + rescued[0] + "\n");
  std::filesystem::remove_all(dir);
}

// A FILE without end (/dev/zero) is stopped the same way, and k4 leaves.
TEST(SavingInTmux, CtrlCStopsAFileWithoutEnd) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  testing::Pane pane(30, 100, "/dev/zero");
  ASSERT_TRUE(pane.wait_for_text("Ctrl+C stops typing the file in")) << pane.screen();
  pane.press("C-c");
  ASSERT_TRUE(pane.wait_for_text("typing the file in was stopped")) << pane.screen();
  pane.line("end korvel");
  pane.expect_left_as_found();
}

// Two k4s cannot keep one file, through any name; reading it stays free,
// and the lock of a killed k4 is taken over.
TEST(Saving, OneK4PerFile) {
  const std::string dir = fresh_folder();
  const std::string file = dir + "/f.txt";
  testing::write_bytes(file, "10 a\n");
  ASSERT_EQ(::symlink("f.txt", (dir + "/link").c_str()), 0);
  Child first({"--headless", "--edit", file});
  first.type("20 b\r");
  ASSERT_TRUE(eventually([&] { return read_file(file) == "10 a\n20 b\n"; }));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--headless", "--edit", file}, {"--headless", "--edit", dir + "/link"},
        {"--headless", "--save", file}}) {
    const auto r = run_k4(args, "30 c\r");
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_EQ(r.err, "k4: " + args[2] + " is kept by another k4 (process " + std::to_string(first.pid()) + ")\n");
  }
  const auto reader = run_k4({"--headless", "--screen-text", "-", file}, "list\r");
  EXPECT_EQ(reader.status, 0);
  EXPECT_NE(reader.out.find("20 b"), std::string::npos) << reader.out;
  first.signal(SIGKILL);
  first.wait();
  const auto next = run_k4({"--headless", "--edit", file}, "30 c\r");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(read_file(file), "10 a\n20 b\n30 c\n");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"f.txt", "link"}));  // its lock went with it
  std::filesystem::remove_all(dir);
}

// What another program writes into FILE while k4 keeps it is kept aside,
// each time, under a new name.
TEST(Saving, EveryOutsideEditIsKeptUnderANewName) {
  const std::string dir = fresh_folder();
  const std::string file = dir + "/f.txt";
  testing::write_bytes(file + "~1", "not to be touched\n");
  Child k4({"--headless", "--edit", file});
  k4.type("10 a\r");
  ASSERT_TRUE(eventually([&] { return read_file(file) == "10 a\n"; }));
  std::string expected;
  for (const std::string outside : {"10 first outside\n", "10 second outside\n"}) {
    testing::write_bytes(file, outside);
    expected += "k4: another program changed " + file + " while k4 kept it; that version is kept in " + file +
                "~" + std::to_string(outside[3] == 'f' ? 2 : 3) + "\n";
    k4.type(outside[3] == 'f' ? "20 b\r" : "30 c\r");
    ASSERT_TRUE(eventually([&] { return read_file(file).ends_with(outside[3] == 'f' ? "20 b\n" : "30 c\n"); }));
  }
  k4.close_input();
  EXPECT_EQ(k4.wait(), 0);
  EXPECT_EQ(read_file(file), "10 a\n20 b\n30 c\n");
  EXPECT_EQ(read_file(file + "~1"), "not to be touched\n");
  EXPECT_EQ(read_file(file + "~2"), "10 first outside\n");
  EXPECT_EQ(read_file(file + "~3"), "10 second outside\n");
  EXPECT_EQ(k4.err(), expected);
  std::filesystem::remove_all(dir);
}

// FILE~ is never written through a link, and a folder of that name takes
// nothing away: the old content goes to FILE~1.
TEST(Saving, TheBackupNeverFollowsALink) {
  const std::string dir = fresh_folder();
  const std::string file = dir + "/f.txt";
  testing::write_bytes(dir + "/important.txt", "important\n");
  ASSERT_EQ(::symlink("important.txt", (file + "~").c_str()), 0);
  testing::write_bytes(file, "10 old\n");
  const auto r = run_k4({"--headless", "--save", file}, "20 new\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/important.txt"), "important\n");
  EXPECT_FALSE(S_ISLNK(stat_of(file + "~").st_mode));
  EXPECT_EQ(read_file(file + "~"), "10 old\n");
  std::filesystem::remove(file + "~");
  std::filesystem::create_directory(file + "~");
  const auto again = run_k4({"--headless", "--save", file}, "30 newer\r");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(file), "30 newer\n");
  EXPECT_EQ(read_file(file + "~1"), "20 new\n");
  EXPECT_EQ(again.err, "k4: the old content of " + file + " is kept in " + file + "~1 (k4 did not load it)\n");
  std::filesystem::remove_all(dir);
}

// A file read as code page 437 is said, with the line that decided, and
// the first save keeps it as it stood.
TEST(Saving, AFileReadAsCodePage437IsSaidAndKept) {
  const std::string dir = fresh_folder();
  const std::string file = dir + "/f.txt";
  const std::string original = "10 print \"plain\"\n20 print \"caf\x82\"\n";  // 0x82 is e acute
  testing::write_bytes(file, original);
  const auto r = run_k4({"--headless", "--edit", file}, "30 rem\r");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(file), "10 print \"plain\"\n20 print \"caf\xC3\xA9\"\n30 rem\n");
  EXPECT_EQ(read_file(file + "~"), original);
  EXPECT_EQ(r.err, "k4: " + file + ":2: not UTF-8, so the file is read as code page 437 (saved, it is written " +
                       "as UTF-8)\nk4: the old content of " + file + " is kept in " + file +
                       "~ (it was read as code page 437 and is saved as UTF-8)\n");
  std::filesystem::remove_all(dir);
}

// The temporary files of a k4 that was killed (named after its process,
// now gone) are removed, or moved to a rescue file when newer than FILE;
// any other name, also one like theirs, is the user's and stays.
TEST(Saving, TemporaryFilesOfAKilledK4AreRescuedOrRemoved) {
  const std::string dir = fresh_folder();
  const std::string file = dir + "/f.txt", state = dir + "/state";
  testing::write_bytes(file, "10 a\n");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string prefix = dir + "/.k4-tmp-" + std::to_string(gone) + "-";
  testing::write_bytes(prefix + "Old12345", "10 older\n");
  testing::write_bytes(prefix + "New45678", "10 newer\n");
  const std::vector<std::string> users = {".k4-backup", ".k4-Old123",
                                          ".k4-tmp-" + std::to_string(::getpid()) + "-Alive123",
                                          ".k4-tmp-" + std::to_string(gone) + "-short", ".k4-tmp-x-Abcdefgh"};
  for (const std::string& name : users) testing::write_bytes(dir + "/" + name, "10 mine\n");
  const struct stat st = stat_of(file);
  const timespec older[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec - 100, 0}};
  const timespec newer[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (prefix + "Old12345").c_str(), older, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (prefix + "New45678").c_str(), newer, 0), 0);
  for (const std::string& name : users) ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), newer, 0), 0);
  ChildSettings settings;
  settings.env = {"XDG_STATE_HOME=" + state};
  Child k4({"--headless", "--edit", file}, settings);
  k4.close_input();
  EXPECT_EQ(k4.wait(), 0);
  const auto rescued = rescues_in(state);
  ASSERT_EQ(rescued.size(), 1u) << k4.err();
  EXPECT_EQ(read_file(rescued[0]), "10 newer\n");
  EXPECT_EQ(k4.err(), "k4: " + prefix + "New45678 was left by a k4 that ended while it saved f.txt; it is newer " +
                          "than f.txt, so it is kept in " + rescued[0] + "\n");
  std::vector<std::string> left = users;
  left.push_back("f.txt");
  left.push_back("state");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(dir), left);
  for (const std::string& name : users) EXPECT_EQ(read_file(dir + "/" + name), "10 mine\n") << name;
  EXPECT_EQ(read_file(file), "10 a\n");
  std::filesystem::remove_all(dir);
}

// k4 FILE keeps nothing in FILE; what was changed goes to a rescue file,
// and the exit says where and how to keep it in FILE.
TEST(Saving, ChangesToAFileLoadedWithoutEditGoToARescueFile) {
  const std::string dir = fresh_folder();
  const std::string file = dir + "/f.txt", state = dir + "/state";
  testing::write_bytes(file, "10 a\n");
  ChildSettings settings;
  settings.env = {"XDG_STATE_HOME=" + state};
  {
    Child k4({"--headless", file}, settings);
    k4.type("list\r");
    k4.close_input();
    EXPECT_EQ(k4.wait(), 0);
    EXPECT_EQ(k4.err(), "");  // nothing changed: nothing to say
    EXPECT_TRUE(rescues_in(state).empty());
  }
  Child k4({"--headless", file}, settings);
  k4.type("20 b\r");
  k4.close_input();
  EXPECT_EQ(k4.wait(), 0);
  const auto rescued = rescues_in(state);
  ASSERT_EQ(rescued.size(), 1u);
  EXPECT_EQ(read_file(rescued[0]), "10 a\n20 b\n");
  EXPECT_EQ(read_file(file), "10 a\n");
  EXPECT_EQ(k4.err(), "k4: the program differs from " + file + "; it is kept in " + rescued[0] + " (k4 --edit " +
                          file + " keeps it in " + file + ")\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace k4
