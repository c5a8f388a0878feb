/*
 * Drives the safe writing calls against real files, links, FIFOs and folders on the host's file
 * system, then judges them by what the disk shows afterwards. The inode number tells a replacement
 * from a write in place, and the exact list of names in the folder shows that no temporary file or
 * journal is left. Each test that touches the disk builds its own temporary folder, so the tests
 * share no files and need no order. Some expectations depend on whether the tests run as root,
 * since root passes permission checks and may give files away.
 */
#include "platforms/host/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace k4 {
namespace {

using testing::names_in;
using testing::read_bytes;
using testing::stat_of;
using testing::TempFolder;
using testing::write_bytes;

// Only a name made here says which k4 made it; every other stays the user's.
TEST(SafeFile, TemporaryNamesSayTheirMakerAndNoOtherNameDoes) {
  // The refused names each break one rule: seven or nine characters at the end instead of eight,
  // no process id, a leading zero, a letter in the id, a hyphen among the last eight, no leading
  // dot, or an id of eleven digits, more than a 32-bit pid holds.
  const struct {
    std::string name;
    long owner;
  } cases[] = {
      {".k4-tmp-4242-AbCd0123", 4242}, {".k4-tmp-1-zzzzzzzz", 1},  {".k4-backup", 0},
      {".k4-Ab12Cd", 0},               {".k4-tmp-4242-AbCd012", 0}, {".k4-tmp-4242-AbCd01234", 0},
      {".k4-tmp--AbCd0123", 0},        {".k4-tmp-0042-AbCd0123", 0}, {".k4-tmp-42x-AbCd0123", 0},
      {".k4-tmp-4242-AbCd-123", 0},    {"k4-tmp-4242-AbCd0123", 0}, {".k4-tmp-12345678901-AbCd0123", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_file_owner(c.name), c.owner) << c.name;
}

TEST(SafeFile, ReplacesInOneStepKeepingModeAndLeavingNothingBehind) {
  TempFolder dir;
  const std::string path = dir / "p.txt";
  write_bytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The old file still holds its inode while the new one is made, so the two numbers must differ
  // after a replacement; a write in place would keep the number.
  const ino_t before = stat_of(path).st_ino;
  std::string reason;
  ASSERT_TRUE(write_file_safely(path, "new", reason)) << reason;
  EXPECT_EQ(read_bytes(path), "new");
  EXPECT_NE(stat_of(path).st_ino, before);  // a new file took the name at once
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0640u);
  // A fill that fails leaves the old file and no temporary one.
  const FileFiller failing = [](FileSystem& fs, int fd, std::string& why) {
    // Some content must already be in the temporary file when the fill fails; otherwise the test
    // would not show that a partial write is thrown away.
    write_all(fs, fd, "half");
    why = "no more";
    return false;
  };
  EXPECT_FALSE(write_file_safely(path, failing, reason));
  EXPECT_EQ(reason, "no more");
  EXPECT_EQ(read_bytes(path), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.txt"});
}

TEST(SafeFile, NewFilesTakeTheDefaultModeAndLongNamesWork) {
  TempFolder dir;
  // The mask belongs to the whole process, so it is fixed here and put back below. A default of
  // 0666 less 022 gives the 0644 expected.
  const mode_t mask = ::umask(022);
  // Common file systems allow 255 bytes in a name, so a temporary name made by adding more than
  // five characters to this one would fail.
  const std::string path = dir / std::string(250, 'n');
  std::string reason;
  // EXPECT rather than ASSERT: a failure must not return before the old mask is restored.
  EXPECT_TRUE(write_file_safely(path, "x", reason)) << reason;
  ::umask(mask);
  EXPECT_EQ(read_bytes(path), "x");
  EXPECT_EQ(stat_of(path).st_mode & 07777, 0644u);
}

TEST(SafeFile, ALinksTargetIsReplacedAndTheLinkStays) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "real");
  write_bytes(dir / "real/p.txt", "old");
  // A relative link counts from the folder the link is in, while link2 is absolute and points at
  // another link, so both forms are followed in one chain.
  ASSERT_EQ(::symlink("real/p.txt", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "link").c_str(), (dir / "link2").c_str()), 0);
  // The file is missing but its folder exists, so the write has to make real/new.txt rather than
  // put a file in the link's place.
  ASSERT_EQ(::symlink("real/new.txt", (dir / "dangling").c_str()), 0);
  std::string reason;
  ASSERT_TRUE(write_file_safely(dir / "link2", "new", reason)) << reason;
  ASSERT_TRUE(write_file_safely(dir / "dangling", "made", reason)) << reason;
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "link").st_mode));
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "link2").st_mode));
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "dangling").st_mode));
  EXPECT_EQ(read_bytes(dir / "real/p.txt"), "new");
  EXPECT_EQ(read_bytes(dir / "real/new.txt"), "made");
}

TEST(SafeFile, AFileWithOtherLinksIsWrittenInPlaceAndKeepsThem) {
  TempFolder dir;
  // The old content must be the longer one: without cutting the file to its new length, "new"
  // would leave "newonger old content".
  write_bytes(dir / "p.txt", "a longer old content");
  ASSERT_EQ(::link((dir / "p.txt").c_str(), (dir / "other").c_str()), 0);
  WriteTarget target;
  std::string reason;
  ASSERT_TRUE(find_target(dir / "p.txt", target, reason));
  EXPECT_TRUE(target.in_place());
  ASSERT_TRUE(write_file_safely(dir / "p.txt", "new", reason)) << reason;
  EXPECT_EQ(read_bytes(dir / "other"), "new");
  EXPECT_EQ(stat_of(dir / "p.txt").st_ino, stat_of(dir / "other").st_ino);
  // The journal .p.txt.k4-new would show up here if it outlived a completed write.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other", "p.txt"}));
}

TEST(SafeFile, OwnerAndGroupAreKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to someone else";
  TempFolder dir;
  const std::string path = dir / "p.txt";
  write_bytes(path, "old");
  // The two ids differ so that an owner and group mixed up would be noticed.
  ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  std::string reason;
  ASSERT_TRUE(write_file_safely(path, "new", reason)) << reason;
  const struct stat st = stat_of(path);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST(SafeFile, WhatCannotBeWrittenIsRefusedBeforehandWithTheReason) {
  TempFolder dir;
  write_bytes(dir / "read-only", "x");
  ASSERT_EQ(::chmod((dir / "read-only").c_str(), 0444), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  write_bytes(dir / "a-file", "x");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod((dir / "device").c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
  }
  struct Case {
    std::string path;
    FileUse use;
    std::string reason;  // "" when writable
  };
  // Root gets another text for the read-only file because the system would let root write it; the
  // refusal then rests on the mode bits. Where the folder itself is missing, the reason names that
  // folder.
  std::vector<Case> cases = {
      {dir / "new.txt", FileUse::Program, ""},
      {dir / "a-file", FileUse::Program, ""},
      {dir.path(), FileUse::Program, "Is a directory"},
      {dir / "fifo", FileUse::Program, "it is a FIFO"},
      {dir / "fifo", FileUse::Dump, ""},
      {dir / "read-only", FileUse::Program, root ? "it is read-only" : "Permission denied"},
      {dir / "none/p.txt", FileUse::Program, dir / "none: No such file or directory"},
      {dir / "a-file/p.txt", FileUse::Program, "Not a directory"},
  };
  if (root) cases.push_back({dir / "device", FileUse::Program, "it is a device"});
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(check_writable(c.path, c.use, reason), c.reason.empty()) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
  // new.txt is absent although it was found writable: the check must leave no file behind, not
  // even one made to try the folder.
  EXPECT_EQ(names_in(dir.path()), root ? (std::vector<std::string>{"a-file", "device", "fifo", "read-only"})
                                       : (std::vector<std::string>{"a-file", "fifo", "read-only"}));
}

// A folder k4 may not write in, seen by a user who is not root (root may
// write anywhere, so the check runs as nobody when the test is root).
TEST(SafeFile, AnUnwritableFolderIsRefused) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "locked");
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  // The child may run as another user and must be able to pass through the outer folder, or the
  // lookup would fail before it reached the locked one.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Dropping root cannot be undone, hence the child process. The group goes first, as after
    // setuid the process may no longer change it. Exit code 3 tells a failed drop from a wrong
    // answer, which gives 1.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    std::string reason;
    const bool ok = check_writable(dir / "locked/p.txt", FileUse::Program, reason);
    ::_exit(!ok && reason == "cannot make a file in " + dir / "locked: Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SafeFile, DumpsGoStraightIntoFifosAndDevices) {
  TempFolder dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end is opened first and without blocking: it returns at once with no writer, and a
  // writer that finds no reader would wait or fail.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string reason;
  EXPECT_TRUE(write_dump(fifo, "screen", reason)) << reason;
  // Zeroed and larger than the six bytes expected, so the text is terminated for the string
  // comparison.
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 6);
  EXPECT_STREQ(got, "screen");
  ::close(reader);
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
  // Linux's /dev/full fails writes with ENOSPC, which shows that an error from a device written
  // straight reaches the caller.
  if (std::filesystem::is_character_file("/dev/full")) {
    EXPECT_FALSE(write_dump("/dev/full", "x", reason));
    EXPECT_EQ(reason, "No space left on device");
  }
}

TEST(SafeFile, CopiesTakeTheOriginalsModeWhatever) {
  TempFolder dir;
  // Long enough that a copy through, say, a 64 KiB buffer takes four rounds, so a loop that stops
  // early is caught.
  write_bytes(dir / "p.txt", std::string(200000, 'x'));
  ASSERT_EQ(::chmod((dir / "p.txt").c_str(), 0600), 0);
  write_bytes(dir / "p.txt~", "older");
  // The older copy is readable by all; keeping its mode would expose the content of a file that is
  // 0600.
  ASSERT_EQ(::chmod((dir / "p.txt~").c_str(), 0644), 0);
  std::string reason;
  ASSERT_TRUE(copy_file_safely(dir / "p.txt", dir / "p.txt~", reason)) << reason;
  EXPECT_EQ(read_bytes(dir / "p.txt~"), std::string(200000, 'x'));
  EXPECT_EQ(stat_of(dir / "p.txt~").st_mode & 07777, 0600u);
}

// A new name never replaces anything: a file, a folder, a dangling link
// all stay, and the first free name is taken.
TEST(SafeFile, ANewFileTakesTheFirstFreeNameAndReplacesNothing) {
  TempFolder dir;
  write_bytes(dir / "f~1", "one\n");
  std::filesystem::create_directory(dir / "f~2");
  // A check that follows links would take this name for free, since its target does not exist.
  ASSERT_EQ(::symlink("nowhere", (dir / "f~3").c_str()), 0);
  std::string reason;
  FileSystem& fs = FileSystem::host();
  const int folder = open_folder(fs, dir.path(), reason);
  ASSERT_GE(folder, 0) << reason;
  std::string taken;
  const FileFiller fill = bytes_of("new\n");
  // Attempts count from 0, so the names tried are f~1, f~2, f~3 and then f~4, at i = 3. No `like`
  // is given, hence mode 0600 below.
  ASSERT_TRUE(write_new_in_folder(
      fs, folder, dir.path(), [](int i) { return "f~" + std::to_string(i + 1); }, fill, taken, reason))
      << reason;
  EXPECT_EQ(taken, "f~4");
  EXPECT_EQ(read_bytes(dir / "f~4"), "new\n");
  EXPECT_EQ(stat_of(dir / "f~4").st_mode & 07777, 0600u);
  EXPECT_EQ(read_bytes(dir / "f~1"), "one\n");
  EXPECT_TRUE(S_ISLNK(stat_of(dir / "f~3").st_mode));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f~1", "f~2", "f~3", "f~4"}));
  // Through the folder opened once: a link put in a file's place is refused,
  // not followed.
  write_bytes(dir / "target", "target\n");
  ASSERT_EQ(::symlink("target", (dir / "p").c_str()), 0);
  WriteTarget target;
  // Looking succeeds, because it describes the link as a link; the refusal comes only from the
  // write that is handed this target.
  ASSERT_TRUE(look_in_folder(fs, folder, dir.path(), "p", target, reason));
  EXPECT_FALSE(write_in_folder(fs, folder, target, fill, reason));
  EXPECT_EQ(reason, "a symbolic link was put in its place; k4 does not follow it");
  EXPECT_EQ(read_bytes(dir / "target"), "target\n");
  ::close(folder);
}

}  // namespace
}  // namespace k4
