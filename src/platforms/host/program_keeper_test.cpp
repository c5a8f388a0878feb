#include "platforms/host/program_keeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platforms/host/program_file_source.h"
#include "temp_folder.h"

namespace k4 {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// FILE read to its end, as the driver reads it before the first save.
std::shared_ptr<LoadReport> loaded_from(const std::string& path) {
  auto report = std::make_shared<LoadReport>(path);
  std::string reason;
  auto source = ProgramFileSource::open(path, report, reason);
  EXPECT_TRUE(source) << reason;
  while (source && !source->ended()) source->next();
  return report;
}

std::unique_ptr<ProgramKeeper> keeper_for(const std::string& path, std::shared_ptr<const LoadReport> loaded) {
  std::string reason;
  long holder = 0;
  auto keeper = ProgramKeeper::open(path, std::move(loaded), reason, holder);
  EXPECT_TRUE(keeper) << reason;
  return keeper;
}

ProgramStore store_of(std::initializer_list<std::pair<int, std::string>> lines) {
  ProgramStore store;
  for (const auto& [n, text] : lines) store.set(n, text);
  return store;
}

TEST(ProgramKeeper, AFileItDidNotLoadIsKeptAsTildeOncePerRun) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  write_bytes(path, "10 someone else's\n");
  auto keeper = keeper_for(path, nullptr);
  ASSERT_TRUE(keeper->keep(store_of({{10, "first"}})));
  ASSERT_TRUE(keeper->keep(store_of({{10, "second"}})));
  EXPECT_EQ(read_bytes(path), "10 second\n");
  EXPECT_EQ(read_bytes(path + "~"), "10 someone else's\n");
  EXPECT_EQ(keeper->messages(),
            "k4: the old content of " + path + " is kept in " + path + "~ (k4 did not load it)\n");
}

TEST(ProgramKeeper, AFileLoadedWholeAndAsItStandsIsReplacedWithoutACopy) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  write_bytes(path, "10 a\n20 b\n");
  auto keeper = keeper_for(path, loaded_from(path));
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}, {20, "b"}, {30, "c"}})));
  EXPECT_EQ(read_bytes(path), "10 a\n20 b\n30 c\n");
  EXPECT_FALSE(std::filesystem::exists(path + "~"));
  EXPECT_EQ(keeper->messages(), "");
}

TEST(ProgramKeeper, WhatLoadingOrTheSaveWouldLoseIsKeptFirst) {
  struct Case {
    const char* file;
    const char* why;
  };
  for (const Case& c : {Case{"10 a\n7000 b\n", "loading it lost some of it"},
                        Case{"10 PRINT\nrun\n", "it held lines that do not come back as they stood"}}) {
    TempFolder dir;
    const std::string path = dir / "p.txt";
    write_bytes(path, c.file);
    auto keeper = keeper_for(path, loaded_from(path));
    ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));
    EXPECT_EQ(read_bytes(path + "~"), c.file);
    EXPECT_NE(keeper->messages().find(std::string("(") + c.why + ")"), std::string::npos)
        << keeper->messages();
  }
}

TEST(ProgramKeeper, AChangeByAnotherProgramIsKeptBeforeItIsReplaced) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  auto keeper = keeper_for(path, nullptr);
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));
  EXPECT_FALSE(std::filesystem::exists(path + "~"));  // there was nothing to keep
  write_bytes(path, "10 edited elsewhere, and longer\n");
  ASSERT_TRUE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(read_bytes(path + "~1"), "10 edited elsewhere, and longer\n");
  EXPECT_EQ(read_bytes(path), "10 b\n");
}

TEST(ProgramKeeper, NothingIsWrittenForAStoreThatNeverHeldALineOrAlreadyIsInTheFile) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  write_bytes(path, "10 keep\n");
  auto keeper = keeper_for(path, nullptr);
  EXPECT_TRUE(keeper->keep(ProgramStore{}));
  EXPECT_EQ(read_bytes(path), "10 keep\n");
  ProgramStore emptied = store_of({{10, "x"}});
  emptied.clear_all();
  ASSERT_TRUE(keeper->keep(emptied));  // emptied on purpose: saved empty
  EXPECT_EQ(read_bytes(path), "");
  struct stat before {
  }, after{};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(keeper->keep(emptied));
  ::stat(path.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(ProgramKeeper, AHardLinkedFileIsKeptAsTildeBeforeItIsWrittenInPlace) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  write_bytes(path, "10 a\n");
  ASSERT_EQ(::link(path.c_str(), (dir / "other").c_str()), 0);
  auto keeper = keeper_for(path, loaded_from(path));
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));  // what it holds already: nothing to do
  EXPECT_FALSE(std::filesystem::exists(path + "~"));
  ASSERT_TRUE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(read_bytes(dir / "other"), "10 b\n");
  EXPECT_EQ(read_bytes(path + "~"), "10 a\n");
  EXPECT_NE(keeper->messages().find("(it has other links, so it is written in place)"), std::string::npos);
}

TEST(ProgramKeeper, FailuresAreSaidWithTheReasonAndTheOldFileStays) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  write_bytes(path, "10 a\n");
  auto keeper = keeper_for(path, loaded_from(path));
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // replaced by a folder while k4 runs
  EXPECT_FALSE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(keeper->messages(), "k4: cannot save to " + path + ": Is a directory\n");
  std::string reason;
  long holder = 0;
  EXPECT_FALSE(ProgramKeeper::open(path, nullptr, reason, holder));
  EXPECT_EQ(reason, "Is a directory");
}

// Rescue files in a folder of the test's own (XDG_STATE_HOME), put back
// as it was afterwards.
class RescueHome {
 public:
  RescueHome() {
    if (const char* was = std::getenv("XDG_STATE_HOME")) was_ = was;
    ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  }
  ~RescueHome() {
    if (was_.empty()) ::unsetenv("XDG_STATE_HOME");
    else ::setenv("XDG_STATE_HOME", was_.c_str(), 1);
  }
  std::string folder() const { return dir_ / "k4"; }

 private:
  TempFolder dir_;
  std::string was_;
};

TEST(ProgramKeeper, ARescueFileIsNewPrivateAndTheSameOneAllRun) {
  RescueHome home;
  TempFolder dir;
  const std::string path = dir / "p.txt";
  // Names this run might take are taken already: they are left alone.
  std::filesystem::create_directories(home.folder());
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 2; ++t) write_bytes(home.folder() + "/" + rescue_name("p.txt", t, 0), "other\n");
  auto keeper = keeper_for(path, nullptr);
  ASSERT_TRUE(keeper->rescue(store_of({{10, "a"}}), RescueWhy::Failed));
  ASSERT_TRUE(keeper->rescue(store_of({{10, "b"}}), RescueWhy::Failed));
  const auto names = testing::names_in(home.folder());
  ASSERT_EQ(names.size(), 5u);
  std::string mine;
  for (const std::string& name : names)
    if (read_bytes(home.folder() + "/" + name) != "other\n") mine = home.folder() + "/" + name;
  ASSERT_FALSE(mine.empty());
  EXPECT_TRUE(mine.ends_with("-2.k4")) << mine;
  EXPECT_EQ(read_bytes(mine), "10 b\n");
  EXPECT_EQ(testing::stat_of(mine).st_mode & 07777, 0600u);
  EXPECT_EQ(testing::stat_of(home.folder()).st_mode & 07777, 0700u);
  EXPECT_EQ(keeper->messages(), "k4: the program is kept in " + mine + "\n");
}

// Nowhere to rescue to: the program itself is given at exit.
TEST(ProgramKeeper, AProgramThatCanBeKeptNowhereIsGivenAtExit) {
  RescueHome home;
  TempFolder dir;
  write_bytes(home.folder(), "a file where the folder should be\n");
  auto keeper = keeper_for(dir / "p.txt", nullptr);
  EXPECT_FALSE(keeper->rescue(store_of({{10, "a"}, {20, "b"}}), RescueWhy::Failed));
  const std::string messages = keeper->messages();
  EXPECT_TRUE(messages.starts_with("k4: cannot keep the program in a rescue file either: ")) << messages;
  EXPECT_TRUE(messages.ends_with("; here it is:\n10 a\n20 b\n")) << messages;
}

// What the screen says while saving fails, and once it works again.
TEST(ProgramKeeper, TheNoticeSaysASaveFailsAndWhenItWorksAgain) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  auto keeper = keeper_for(path, nullptr);
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));
  EXPECT_EQ(keeper->notice().text, "");
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(keeper->notice().text, "cannot save p.txt: Is a directory; k4 tries again");
  std::filesystem::remove(path);
  ASSERT_TRUE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(keeper->notice().text, "p.txt is saved again");
  write_bytes(path, "10 outside\n");
  ASSERT_TRUE(keeper->keep(store_of({{10, "c"}})));
  EXPECT_EQ(keeper->notice().text, "another program changed p.txt: its version is kept as p.txt~1");
  ASSERT_TRUE(keeper->keep(store_of({{10, "d"}})));
  EXPECT_EQ(keeper->notice().text, "");
}

// One keeper per file, through any link: the second is told who has it.
TEST(ProgramKeeper, ASecondKeeperOfTheSameFileIsRefused) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  ASSERT_EQ(::symlink("p.txt", (dir / "link").c_str()), 0);
  auto first = keeper_for(path, nullptr);
  std::string reason;
  long holder = 0;
  EXPECT_FALSE(ProgramKeeper::open(dir / "link", nullptr, reason, holder));
  EXPECT_EQ(holder, ::getpid());
  first.reset();
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"link"});  // the lock file went with it
  EXPECT_TRUE(ProgramKeeper::open(dir / "link", nullptr, reason, holder)) << reason;
}

}  // namespace
}  // namespace k4
