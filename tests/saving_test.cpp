// Keeping the store through the real k4: when the file is written, how, and
// what k4 never writes over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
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
  Child k4({"--headless", "--save", kept, fifo});
  const int writer = ::open(fifo.c_str(), O_WRONLY);  // returns once k4 has opened it
  ASSERT_GE(writer, 0);
  const std::string half = program_of(300);
  ASSERT_EQ(::write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  k4.signal(SIGTERM);
  EXPECT_EQ(k4.wait(), 1);
  ::close(writer);
  EXPECT_EQ(read_file(kept), "99 old\n");
  EXPECT_EQ(k4.err(),
            "k4: " + kept + " not saved: the program file was still being typed in; it is as it was\n");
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
  for (int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ}) {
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
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"kept.txt"});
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

}  // namespace
}  // namespace k4
