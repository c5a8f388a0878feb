// What k4 does with the names and files of a folder, through the real k4:
// names in messages, links, locks, temporary files, outputs, a file made
// read-only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "k4_process.h"
#include "temp_folder.h"

namespace k4 {
namespace {

using testing::Child;
using testing::ChildSettings;
using testing::eventually;
using testing::names_in;
using testing::read_file;
using testing::run_k4;

// A fresh folder of its own under /tmp, open to every user.
struct Folder : testing::TempFolder {
  Folder() { ::chmod(path().c_str(), 0755); }
};

// The control bytes in text other than line ends.
std::string controls_in(const std::string& text) {
  std::string found;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) found += c;
  return found;
}

// A name that sets the terminal's title and hides what follows, in every
// message that names a file: it is shown escaped, never as itself.
TEST(FileNames, NoControlByteOfANameReachesStandardError) {
  Folder dir;
  const std::string evil = "prog\033]0;owned\a\033[8m.txt", shown = "prog\\033]0;owned\\007\\033[8m.txt";
  const std::string kept = dir / evil;
  testing::write_bytes(kept, "10 old\n");
  const struct {
    std::vector<std::string> args;
    std::string keys;
    std::string says;
  } cases[] = {
      {{"--headless", dir / ("none/" + evil)}, "", "cannot read"},
      {{"--headless", "--edit", dir / ("none/" + evil)}, "", "cannot save to"},
      {{"--headless", "--save", kept}, "20 new\r", "the old content of"},
      {{"--headless", kept}, "30 more\r", "kept in"},
      {{"--headless", "--screen-png", dir / ("none/" + evil + ".png")}, "", "cannot write"},
      {{"--headless", "--bogus" + evil}, "", "unknown option"},
  };
  for (const auto& c : cases) {
    ChildSettings settings;
    settings.env = {"XDG_STATE_HOME=" + dir / "state"};
    Child k4(c.args, settings);
    k4.type(c.keys);
    k4.close_input();
    k4.wait();
    const std::string err = k4.err();
    EXPECT_EQ(controls_in(err), "") << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find(shown), std::string::npos) << err;
  }
}

// A FILE made read-only while k4 keeps it is not written again: the saves
// stop, which is said once, and the program goes to a rescue file.
TEST(FileReadOnly, AFileMadeReadOnlyStopsTheSavesAndTheProgramIsRescued) {
  Folder dir;
  const std::string file = dir / "p.txt", state = dir / "state";
  ChildSettings settings;
  settings.env = {"XDG_STATE_HOME=" + state};
  Child k4({"--headless", "--edit", file}, settings);
  k4.type("10 print \"a\"\r");
  ASSERT_TRUE(eventually([&] { return read_file(file) == "10 print \"a\"\n"; }));
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  k4.type("20 print \"b\"\r");
  k4.close_input();
  EXPECT_EQ(k4.wait(), 0) << k4.err();
  EXPECT_EQ(read_file(file), "10 print \"a\"\n");
  EXPECT_EQ(testing::stat_of(file).st_mode & 07777, 0444u);
  const std::vector<std::string> rescued = names_in(state + "/k4");
  ASSERT_EQ(rescued.size(), 1u);
  const std::string rescue = state + "/k4/" + rescued[0];
  EXPECT_EQ(read_file(rescue), "10 print \"a\"\n20 print \"b\"\n");
  EXPECT_EQ(k4.err(), "k4: " + file + " was made read-only while k4 ran, so it is not written over; " +
                          "the program is kept in " + rescue + "\n");
}

// Two names of one file (a hard link) are one file to keep: while a k4
// keeps it under one name, one given the other is refused, and the lock
// file at the first name is never a way into another file.
TEST(FileLocks, OneK4PerFileWhateverItsName) {
  Folder dir;
  const std::string file = dir / "p.txt", other = dir / "q.txt";
  testing::write_bytes(file, "10 a\n");
  ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
  testing::write_bytes(dir / "precious", "precious");
  ASSERT_EQ(::link((dir / "precious").c_str(), (dir / ".r.txt.k4-lock").c_str()), 0);
  Child first({"--headless", "--edit", file});
  first.type("20 b\r");
  ASSERT_TRUE(eventually([&] { return read_file(other) == "10 a\n20 b\n"; }));
  const auto second = run_k4({"--headless", "--edit", other}, "30 c\r");
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another k4 keeps it under another of its names"), std::string::npos) << second.err;
  const auto third = run_k4({"--headless", "--edit", dir / "r.txt"}, "30 c\r");
  EXPECT_EQ(third.status, 1);
  EXPECT_NE(third.err.find("has other links"), std::string::npos) << third.err;
  EXPECT_EQ(read_file(dir / "precious"), "precious");
  first.close_input();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(read_file(file), "10 a\n20 b\n");
}

// A user with no account here, for links and files of "another user".
constexpr uid_t kOther = 54321;

// A symbolic link owned by `owner`.
void plant_link(const std::string& to, const std::string& at, uid_t owner) {
  ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

// In a folder all may write in with the sticky bit (/tmp), another user's
// link is refused for every file k4 reads or writes, as the kernel's
// protected_symlinks does, at start with status 2 and nothing written
// anywhere; k4's user's own links, and links in folders not shared so
// (or shared by the link's owner), are followed.
TEST(FileLinks, AnotherUsersLinkInAStickySharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make links of another user";
  Folder dir;
  const std::string shared = dir / "shared", theirs = dir / "theirs", open = dir / "open",
                    hidden = dir / "private";
  for (const auto& [folder, mode] : {std::pair{shared, 01777}, {theirs, 01777}, {open, 0777}, {hidden, 0700}}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
  }
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  const std::string secret = hidden + "/secret";
  testing::write_bytes(secret, "root only\n");
  plant_link(secret, shared + "/notes.txt", kOther);
  for (const char* name : {"made.txt", "pic.png", "rec.gif", "t.txt"})
    plant_link(hidden + "/" + name, shared + "/" + name, kOther);
  plant_link(hidden, shared + "/folder", kOther);  // a folder on the way
  const std::vector<std::vector<std::string>> refused = {
      {"--edit", shared + "/notes.txt"},
      {shared + "/notes.txt"},
      {"--save", shared + "/made.txt"},
      {"--screen-png", shared + "/pic.png"},
      {"--record", shared + "/rec.gif"},
      {"--screen-text", shared + "/t.txt"},
      {"--edit", shared + "/folder/secret"},
      {"--screen-png", shared + "/folder/new.png"},
  };
  for (std::vector<std::string> args : refused) {
    args.insert(args.begin(), "--headless");
    const auto r = run_k4(args, "10 print \"x\"\r");
    EXPECT_EQ(r.status, 2) << args[1] << r.err;
    EXPECT_NE(r.err.find("another user in a folder all may write in"), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(secret), "root only\n");
  EXPECT_EQ(names_in(hidden), std::vector<std::string>{"secret"});

  // Followed: k4's user's own link, a link of the folder's owner, a link
  // in a folder that is not sticky.
  plant_link(hidden + "/mine.txt", shared + "/mine.txt", 0);
  plant_link(hidden + "/theirs.txt", theirs + "/t.txt", kOther);
  plant_link(hidden + "/open.txt", open + "/t.txt", kOther);
  const auto r = run_k4({"--headless", "--save", shared + "/mine.txt", "--screen-text", theirs + "/t.txt",
                         "--screen-png", open + "/t.txt"},
                        "10 print \"x\"\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(hidden + "/mine.txt"), "10 print \"x\"\n");
  EXPECT_NE(read_file(hidden + "/theirs.txt").find("10 print"), std::string::npos);
  EXPECT_EQ(read_file(hidden + "/open.txt").substr(1, 3), "PNG");
}

}  // namespace
}  // namespace k4
