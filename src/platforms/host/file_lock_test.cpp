#include "platforms/host/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "temp_folder.h"

namespace k4 {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

std::unique_ptr<FileLock> take(const TempFolder& dir, const std::string& name, std::string& reason) {
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  long holder = 0;
  auto lock = FileLock::take(FileSystem::host(), fd, dir.path(), name, holder, reason);
  ::close(fd);
  return lock;
}

// Whatever stands at the lock's name that is not a lock of k4's is left
// as it is and the lock refused: a hard link or a symbolic link to someone's
// file, a folder, a file of other content.
TEST(FileLock, WhatIsNotK4sOwnLockIsNeverWritten) {
  const struct {
    std::string what;
    std::function<void(const TempFolder&)> plant;
    std::string says;
  } cases[] = {
      {"a hard link", [](const TempFolder& d) { ASSERT_EQ(::link((d / "other").c_str(), (d / ".p.txt.k4-lock").c_str()), 0); },
       "has other links"},
      {"a symbolic link", [](const TempFolder& d) { ASSERT_EQ(::symlink("other", (d / ".p.txt.k4-lock").c_str()), 0); },
       "cannot make its lock file"},
      {"a file of words", [](const TempFolder& d) { write_bytes(d / ".p.txt.k4-lock", "precious\n"); },
       "is not a lock of k4's"},
      {"a number and more", [](const TempFolder& d) { write_bytes(d / ".p.txt.k4-lock", "123\n456\n"); },
       "is not a lock of k4's"},
      {"a folder", [](const TempFolder& d) { ASSERT_EQ(::mkdir((d / ".p.txt.k4-lock").c_str(), 0700), 0); },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    write_bytes(dir / "other", "precious");
    c.plant(dir);
    std::string reason;
    EXPECT_FALSE(take(dir, "p.txt", reason)) << c.what;
    EXPECT_NE(reason.find(c.says), std::string::npos) << c.what << ": " << reason;
    EXPECT_EQ(read_bytes(dir / "other"), "precious") << c.what;
  }
}

// A lock file a killed k4 left is taken over; the lock goes with its file.
TEST(FileLock, ALeftLockIsTakenAndRemovedAtTheEnd) {
  TempFolder dir;
  for (const std::string left : {"", "4194304\n", "77"}) {
    write_bytes(dir / ".p.txt.k4-lock", left);
    std::string reason;
    auto lock = take(dir, "p.txt", reason);
    ASSERT_TRUE(lock) << reason;
    EXPECT_EQ(read_bytes(dir / ".p.txt.k4-lock"), std::to_string(::getpid()) + "\n");
    lock.reset();
    EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{});
  }
}

// Two names of one file have two lock files: the file itself is locked
// as well, so the second k4 is refused whichever name it is given.
TEST(FileLock, AHardLinkOfAKeptFileIsRefused) {
  TempFolder dir;
  write_bytes(dir / "p.txt", "10 a\n");
  ASSERT_EQ(::link((dir / "p.txt").c_str(), (dir / "q.txt").c_str()), 0);
  std::string reason;
  auto first = take(dir, "p.txt", reason);
  ASSERT_TRUE(first) << reason;
  EXPECT_FALSE(take(dir, "q.txt", reason));
  EXPECT_NE(reason.find("another k4 keeps it under another of its names"), std::string::npos) << reason;
  first.reset();
  auto second = take(dir, "q.txt", reason);
  EXPECT_TRUE(second) << reason;
  EXPECT_EQ(read_bytes(dir / "p.txt"), "10 a\n");
}

}  // namespace
}  // namespace k4
