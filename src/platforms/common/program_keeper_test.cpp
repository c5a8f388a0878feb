/*
 * Exercises the keeper on real files in a temporary folder, checking both what ends up on disk and
 * what it tells the user. Helpers build a load report by reading a file through its source, open a
 * keeper, and make a store from pairs of number and text. The tests vary whether the keeper gets a
 * load report and what happens to the file between saves.
 */
#include "platforms/common/program_keeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platforms/common/program_source.h"
#include "temp_folder.h"

namespace k4 {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// FILE read to its end, as the driver reads it before the first save.
std::shared_ptr<LoadReport> loaded_from(const std::string& path) {
  // The source is given the report to fill, so it must be drained: the keeper takes an incomplete
  // report as a reason for a backup. Shared ownership lets the report outlive the source.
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

// The null report makes the first save copy the file. The second must not copy again, or "10
// first" would replace the original line in the tilde file.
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
  // Unlike the fresh store above, this one has held a line, so its empty text is a change to save.
  ProgramStore emptied = store_of({{10, "x"}});
  emptied.clear_all();
  ASSERT_TRUE(keeper->keep(emptied));  // emptied on purpose: saved empty
  EXPECT_EQ(read_bytes(path), "");
  struct stat before {
  }, after{};
  ::stat(path.c_str(), &before);
  ASSERT_TRUE(keeper->keep(emptied));
  ::stat(path.c_str(), &after);
  // Replacement through a new file would show as a different inode number.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Both names share one inode, so the write has to go into the file itself for the other name to
// see it. A crash could then damage the content, which is why a copy is made although the load was
// faithful.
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

// The target now exists but is not a regular file, so keep() refuses before any backup or write.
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

}  // namespace
}  // namespace k4
