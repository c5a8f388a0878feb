#include "platforms/host/program_keeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <optional>
#include <string>

#include "memory_file_system.h"
#include "platforms/driver/program_format.h"
#include "temp_folder.h"

namespace k4 {
namespace {

using testing::MemoryFileSystem;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

std::unique_ptr<ProgramKeeper> keeper_for(const std::string& path, std::shared_ptr<const LoadReport> loaded,
                                          FileSystem& fs = FileSystem::host()) {
  std::string reason;
  long holder = 0;
  auto keeper = ProgramKeeper::open(path, std::move(loaded), reason, holder, fs);
  EXPECT_TRUE(keeper) << reason;
  return keeper;
}

ProgramStore store_of(std::initializer_list<std::pair<int, std::string>> lines) {
  ProgramStore store;
  for (const auto& [n, text] : lines) store.set(n, text);
  return store;
}

// The keeper's file /work/p.txt in a file system in memory.
struct InMemory {
  MemoryFileSystem fs;
  const std::string path = "/work/p.txt";

  InMemory() { fs.make_folders("/work"); }
  std::unique_ptr<ProgramKeeper> keeper(std::shared_ptr<const LoadReport> loaded) {
    return keeper_for(path, std::move(loaded), fs);
  }
  // The file read to its end as ProgramFileSource reads it: its bytes,
  // its lines, and how it stood then.
  std::shared_ptr<LoadReport> loaded() {
    auto report = std::make_shared<LoadReport>(path);
    const std::string bytes = fs.get(path);
    report->read_bytes(bytes);
    ProgramReader reader(*report);
    std::deque<Key> keys;
    for (std::string_view rest = bytes; !rest.empty();) rest.remove_prefix(reader.read(rest, keys));
    reader.end(keys);
    report->read_to_end(FileIdentity::of(fs.stat_of(path)));
    return report;
  }
};

TEST(ProgramKeeper, AFileItDidNotLoadIsKeptAsTildeOncePerRun) {
  InMemory m;
  const std::string& path = m.path;
  m.fs.put(path, "10 someone else's\n");
  auto keeper = m.keeper(nullptr);
  ASSERT_TRUE(keeper->keep(store_of({{10, "first"}})));
  ASSERT_TRUE(keeper->keep(store_of({{10, "second"}})));
  EXPECT_EQ(m.fs.get(path), "10 second\n");
  EXPECT_EQ(m.fs.get(path + "~"), "10 someone else's\n");
  EXPECT_EQ(keeper->messages(),
            "k4: the old content of " + path + " is kept in " + path + "~ (k4 did not load it)\n");
}

TEST(ProgramKeeper, AFileLoadedWholeAndAsItStandsIsReplacedWithoutACopy) {
  InMemory m;
  const std::string& path = m.path;
  m.fs.put(path, "10 a\n20 b\n");
  auto keeper = m.keeper(m.loaded());
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}, {20, "b"}, {30, "c"}})));
  EXPECT_EQ(m.fs.get(path), "10 a\n20 b\n30 c\n");
  EXPECT_FALSE(m.fs.exists(path + "~"));
  EXPECT_EQ(keeper->messages(), "");
}

TEST(ProgramKeeper, WhatLoadingOrTheSaveWouldLoseIsKeptFirst) {
  struct Case {
    const char* file;
    const char* why;
  };
  for (const Case& c : {Case{"10 a\n7000 b\n", "loading it lost some of it"},
                        Case{"10 PRINT\nrun\n", "it held lines that do not come back as they stood"}}) {
    InMemory m;
    m.fs.put(m.path, c.file);
    auto keeper = m.keeper(m.loaded());
    ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));
    EXPECT_EQ(m.fs.get(m.path + "~"), c.file);
    EXPECT_NE(keeper->messages().find(std::string("(") + c.why + ")"), std::string::npos)
        << keeper->messages();
  }
}

TEST(ProgramKeeper, AChangeByAnotherProgramIsKeptBeforeItIsReplaced) {
  InMemory m;
  const std::string& path = m.path;
  auto keeper = m.keeper(nullptr);
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));
  EXPECT_FALSE(m.fs.exists(path + "~"));  // there was nothing to keep
  m.fs.put(path, "10 edited elsewhere, and longer\n");
  ASSERT_TRUE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(m.fs.get(path + "~1"), "10 edited elsewhere, and longer\n");
  EXPECT_EQ(m.fs.get(path), "10 b\n");
}

// `new`, or most lines deleted, and the save that follows: the program
// FILE held is kept one step back first, in FILE~ unless that holds
// something else, and said once.
TEST(ProgramKeeper, ASaveThatLosesMostOfTheFileKeepsItsProgramFirst) {
  struct Case {
    const char* name;
    std::string file;
    const char* tilde;  // FILE~ before, or null for none
    std::vector<int> kept_lines;  // of 10, 20, 30: what the store keeps
    const char* kept_in;  // where the old program goes, or null for nowhere
  };
  const std::string three = "10 a\n20 b\n30 c\n";
  const std::vector<Case> cases = {
      {"emptied", three, nullptr, {}, "~"},
      {"two of three lost", three, nullptr, {10}, "~"},
      {"one of three lost", three, nullptr, {10, 20}, nullptr},
      {"FILE~ empty", three, "", {}, "~"},
      {"FILE~ the same", three, "10 a\n20 b\n30 c\n", {}, "~"},
      {"FILE~ another program", three, "10 older\n", {}, "~1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemory m;
    m.fs.put(m.path, c.file);
    if (c.tilde) m.fs.put(m.path + "~", c.tilde);
    auto keeper = m.keeper(m.loaded());
    ProgramStore store = store_of({{10, "a"}, {20, "b"}, {30, "c"}});
    for (int n : {10, 20, 30})
      if (std::find(c.kept_lines.begin(), c.kept_lines.end(), n) == c.kept_lines.end()) store.clear(n);
    ASSERT_TRUE(keeper->keep(store));
    EXPECT_EQ(m.fs.get(m.path), program_text(store));
    if (!c.kept_in) {
      EXPECT_FALSE(m.fs.exists(m.path + "~"));
      EXPECT_EQ(keeper->messages(), "");
      EXPECT_EQ(keeper->notice().text, "");
      continue;
    }
    const std::string kept = m.path + c.kept_in;
    EXPECT_EQ(m.fs.get(kept), c.file);
    if (kept != m.path + "~") {
      EXPECT_EQ(m.fs.get(m.path + "~"), c.tilde);  // another program there is left as it was
    }
    EXPECT_EQ(keeper->messages(), "k4: a save emptied " + m.path +
                                      " or lost most of its lines; its old program is kept in " + kept + "\n");
    EXPECT_EQ(keeper->notice().text, std::string("the old program of p.txt is kept as p.txt") + c.kept_in);
    // Said once: the next save writes on and keeps nothing more.
    store.set(40, "d");
    ASSERT_TRUE(keeper->keep(store));
    EXPECT_EQ(keeper->notice().text, "");
    EXPECT_EQ(m.fs.get(kept), c.file);
  }
}

TEST(ProgramKeeper, NothingIsWrittenForAStoreThatNeverHeldALineOrAlreadyIsInTheFile) {
  InMemory m;
  const std::string& path = m.path;
  m.fs.put(path, "10 keep\n");
  auto keeper = m.keeper(nullptr);
  EXPECT_TRUE(keeper->keep(ProgramStore{}));
  EXPECT_EQ(m.fs.get(path), "10 keep\n");
  ProgramStore emptied = store_of({{10, "x"}});
  emptied.clear_all();
  ASSERT_TRUE(keeper->keep(emptied));  // emptied on purpose: saved empty
  EXPECT_EQ(m.fs.get(path), "");
  const struct stat before = m.fs.stat_of(path);
  ASSERT_TRUE(keeper->keep(emptied));
  const struct stat after = m.fs.stat_of(path);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(ProgramKeeper, AHardLinkedFileIsKeptAsTildeBeforeItIsWrittenInPlace) {
  InMemory m;
  const std::string& path = m.path;
  m.fs.put(path, "10 a\n");
  m.fs.hard_link(path, "/work/other");
  auto keeper = m.keeper(m.loaded());
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));  // what it holds already: nothing to do
  EXPECT_FALSE(m.fs.exists(path + "~"));
  ASSERT_TRUE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(m.fs.get("/work/other"), "10 b\n");
  EXPECT_EQ(m.fs.get(path + "~"), "10 a\n");
  EXPECT_NE(keeper->messages().find("(it has other links, so it is written in place)"), std::string::npos);
}

TEST(ProgramKeeper, FailuresAreSaidWithTheReasonAndTheOldFileStays) {
  InMemory m;
  const std::string& path = m.path;
  m.fs.put(path, "10 a\n");
  auto keeper = m.keeper(m.loaded());
  m.fs.remove(path);
  m.fs.make_folders(path);  // replaced by a folder while k4 runs
  EXPECT_FALSE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(keeper->messages(), "k4: cannot save to " + path + ": Is a directory\n");
  std::string reason;
  long holder = 0;
  EXPECT_FALSE(ProgramKeeper::open(path, nullptr, reason, holder, m.fs));
  EXPECT_EQ(reason, "Is a directory");
}

// A save that fails at any one call loses nothing: the file is as it was
// or as the store has it, whole, or (written in place, and cut off) its
// old content is in PATH~; nothing of the save is left beside it, and the
// next save goes through.
TEST(ProgramKeeper, ASaveThatFailsAtAnyCallLosesNothing) {
  struct Case {
    const char* what;
    bool linked;   // the file has another name: written in place
    bool unnamed;  // temporary files have no name until they are linked in
  };
  for (const Case& c : {Case{"replaced", false, true}, Case{"replaced by way of a named file", false, false},
                        Case{"written in place", true, true}, Case{"in place, named files", true, false}}) {
    bool failed = true;
    for (int call = 0; failed; ++call) {
      SCOPED_TRACE(std::string(c.what) + ", call " + std::to_string(call) + " fails");
      InMemory m;
      if (!c.unnamed) m.fs.without_unnamed_files();
      m.fs.put(m.path, "10 old\n");
      if (c.linked) m.fs.hard_link(m.path, "/work/other");
      auto keeper = m.keeper(m.loaded());
      m.fs.fail_call(call);
      const bool kept = keeper->keep(store_of({{10, "new"}}));
      failed = m.fs.failed();  // else the save made fewer calls than that
      m.fs.fail_call(-1);
      const std::string now = m.fs.get(m.path);
      if (kept) {
        EXPECT_EQ(now, "10 new\n");
      } else if (now != "10 old\n") {
        EXPECT_EQ(m.fs.get(m.path + "~"), "10 old\n") << now;
      }
      for (const std::string& name : m.fs.names_in("/work")) {
        EXPECT_FALSE(name.starts_with(".k4-")) << name;
      }
      ASSERT_TRUE(keeper->keep(store_of({{10, "new"}})));
      EXPECT_EQ(m.fs.get(m.path), "10 new\n");
      keeper.reset();
      EXPECT_EQ(m.fs.open_descriptors(), 0u);
    }
  }
}

// Rescue files in a folder of the test's own (XDG_STATE_HOME): a real
// one, or `state` in a file system in memory; put back as it was
// afterwards.
class RescueHome {
 public:
  RescueHome() : RescueHome(std::string()) {}
  explicit RescueHome(std::string state) : state_(std::move(state)) {
    if (state_.empty()) dir_.emplace();
    if (const char* was = std::getenv("XDG_STATE_HOME")) was_ = was;
    ::setenv("XDG_STATE_HOME", home().c_str(), 1);
  }
  ~RescueHome() {
    if (was_.empty()) ::unsetenv("XDG_STATE_HOME");
    else ::setenv("XDG_STATE_HOME", was_.c_str(), 1);
  }
  std::string folder() const { return home() + "/k4"; }

 private:
  std::string home() const { return dir_ ? dir_->path() : state_; }

  std::optional<TempFolder> dir_;
  std::string state_;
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

// The rescue folder unusable: the temporary folder ($TMPDIR) takes the
// rescue file, and k4 says which; with neither, the program itself is
// given at exit, with a last line that shows it whole.
TEST(ProgramKeeper, WhenTheRescueFolderFailsTheNextPlaceTakesTheProgram) {
  for (const bool spare_there : {true, false}) {
    SCOPED_TRACE(spare_there ? "a temporary folder" : "none");
    InMemory m;
    RescueHome home("/state");
    m.fs.make_folders("/state");
    m.fs.put(home.folder(), "a file where the folder should be\n");
    if (spare_there) m.fs.make_folders("/spare");
    const std::string was = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", "/spare", 1);
    auto keeper = m.keeper(nullptr);
    EXPECT_EQ(keeper->rescue(store_of({{10, "a"}, {20, "b"}}), RescueWhy::Failed), spare_there);
    const std::string messages = keeper->messages();
    if (was.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", was.c_str(), 1);
    if (spare_there) {
      ASSERT_TRUE(messages.starts_with("k4: the rescue folder cannot take the program (/state/k4: Not a "
                                       "directory); it goes to /spare instead\n"
                                       "k4: the program is kept in /spare/p.txt."))
          << messages;
      const std::string rescued = messages.substr(messages.find("/spare/p.txt."));
      EXPECT_EQ(m.fs.get(rescued.substr(0, rescued.size() - 1)), "10 a\n20 b\n");
    } else {
      EXPECT_TRUE(messages.starts_with("k4: cannot keep the program in a rescue file either (the rescue folder: "
                                       "/state/k4: Not a directory; the temporary folder: /spare: "))
          << messages;
      EXPECT_TRUE(messages.ends_with("; here it is, up to the line \"k4: the program ends here\":\n"
                                     "10 a\n20 b\nk4: the program ends here\n"))
          << messages;
    }
  }
}

// What the screen says while saving fails, and once it works again.
TEST(ProgramKeeper, TheNoticeSaysASaveFailsAndWhenItWorksAgain) {
  InMemory m;
  const std::string& path = m.path;
  auto keeper = m.keeper(nullptr);
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));
  EXPECT_EQ(keeper->notice().text, "");
  m.fs.remove(path);
  m.fs.make_folders(path);
  EXPECT_FALSE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(keeper->notice().text, "cannot save p.txt: Is a directory; k4 tries again");
  m.fs.remove(path);
  ASSERT_TRUE(keeper->keep(store_of({{10, "b"}})));
  EXPECT_EQ(keeper->notice().text, "p.txt is saved again");
  m.fs.put(path, "10 outside\n");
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

// A program of `lines` lines, each saying `word`: big enough that a copy
// over it takes many writes.
std::string lines_of(int lines, const std::string& word) {
  std::string text;
  for (int n = 1; n <= lines; ++n) text += std::to_string(n) + " print \"" + word + "\"\n";
  return text;
}

// An in-place save cut off at any call (k4 killed there: no later save)
// leaves what the next start makes whole: the old program or the new one
// in the file, at every one of its names, and nothing lost on the way.
TEST(ProgramKeeper, AnInPlaceSaveCutOffAnywhereIsMadeWholeAtTheNextStart) {
  const std::string old_text = lines_of(6000, "old"), new_text = lines_of(6000, "new");
  ProgramStore store;
  for (int n = 1; n <= 6000; ++n) store.set(n, "print \"new\"");
  bool failed = true, cut_off_in_the_copy = false;
  for (int call = 0; failed; ++call) {
    SCOPED_TRACE("call " + std::to_string(call) + " fails");
    InMemory m;
    m.fs.put(m.path, old_text);
    m.fs.hard_link(m.path, "/work/other");
    auto keeper = m.keeper(m.loaded());
    m.fs.fail_call(call);
    const bool kept = keeper->keep(store);
    failed = m.fs.failed();
    m.fs.fail_call(-1);
    keeper.reset();
    RescueHome home("/state");
    auto next = m.keeper(nullptr);
    const std::string now = m.fs.get(m.path);
    EXPECT_TRUE(now == old_text || now == new_text) << now.size();
    if (kept) {
      EXPECT_EQ(now, new_text);
    }
    EXPECT_EQ(m.fs.get("/work/other"), now);
    if (m.fs.exists(m.path + "~")) {
      EXPECT_EQ(m.fs.get(m.path + "~"), old_text);
    }
    EXPECT_FALSE(m.fs.exists("/work/.p.txt.k4-new"));
    const std::string said = next->start_messages();
    if (!said.empty()) {
      EXPECT_NE(said.find("the save is completed"), std::string::npos) << said;
      cut_off_in_the_copy = true;
    }
  }
  EXPECT_TRUE(cut_off_in_the_copy);  // else no call of the copy was tried
}

// A file that loads damaged (as one cut off in the middle of a copy does)
// is kept aside under a new name: the PATH~ there may be the last good copy.
TEST(ProgramKeeper, AFileThatLoadsDamagedNeverReplacesTheBackup) {
  InMemory m;
  m.fs.put(m.path, "10 a\n7000 b\n");
  m.fs.put(m.path + "~", "10 good\n20 good\n");
  auto keeper = m.keeper(m.loaded());
  ASSERT_TRUE(keeper->keep(store_of({{10, "a"}})));
  EXPECT_EQ(m.fs.get(m.path + "~"), "10 good\n20 good\n");
  EXPECT_EQ(m.fs.get(m.path + "~1"), "10 a\n7000 b\n");
  EXPECT_NE(keeper->messages().find("kept in " + m.path + "~1 (loading it lost some of it)"), std::string::npos)
      << keeper->messages();
}

}  // namespace
}  // namespace k4
