/*
 * Runs one script of calls on two file systems, the host's in a temporary folder and the tests'
 * own in memory, and compares the lines written down. The steps build on one another: names, links
 * and descriptors made early are used later, so a step moved or left out can change the answers
 * after it. Many calls are meant to fail, and the error text is then the answer compared.
 */
#include "platforms/host/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memory_file_system.h"
#include "temp_folder.h"

namespace k4 {
namespace {

// The same calls in a folder of a file system, each answer written down:
// what the in-memory file system of the tests says must be what the
// host's says, or tests on it would try rules against a file system that
// does not exist.
std::vector<std::string> transcript(FileSystem& fs, const std::string& folder,
                                    const std::function<void(const std::string& target, const std::string& path)>& symlink) {
  std::vector<std::string> out;
  // Only success or the error's text is kept, as descriptor numbers may differ between the two
  // file systems. The result is passed on, so a call can be noted and its descriptor used.
  const auto say = [&](const std::string& what, long result) {
    out.push_back(what + ": " + (result >= 0 ? "ok" : std::strerror(errno)));
    return result;
  };
  const auto stat_text = [&](const std::string& what, int result, const struct stat& st) {
    if (say(what, result) < 0) return;
    // The link count of a folder and the size of anything but a regular file depend on the file
    // system, so they are written as 0.
    out.push_back(what + (S_ISLNK(st.st_mode) ? " link" : S_ISDIR(st.st_mode) ? " folder" : " file") +
                  " links " + std::to_string(S_ISDIR(st.st_mode) ? 0 : st.st_nlink) + " size " +
                  std::to_string(S_ISREG(st.st_mode) ? st.st_size : 0));
  };
  const int dir = static_cast<int>(say("open folder", fs.open(folder, O_RDONLY | O_DIRECTORY)));
  int fd = static_cast<int>(say("create f", fs.open_at(dir, "f", O_WRONLY | O_CREAT | O_EXCL, 0644)));
  say("write", fs.write(fd, "abc", 3));
  say("read from a file open to write", fs.read_at(fd, nullptr, 0, 0));
  say("close", fs.close(fd));
  say("create f again", fs.open_at(dir, "f", O_WRONLY | O_CREAT | O_EXCL, 0644));
  say("open what is not there", fs.open_at(dir, "none", O_RDONLY));
  // A file stands where the path needs a folder, which is another error (ENOTDIR) than a missing
  // name (ENOENT).
  say("open through a file", fs.open(folder + "/f/x", O_RDONLY));
  // FileSystem has no call that makes a symbolic link, so the caller hands one in.
  symlink("f", folder + "/link");
  symlink("none", folder + "/dangling");
  say("open a link, no-follow", fs.open_at(dir, "link", O_RDONLY | O_NOFOLLOW));
  // O_CREAT with O_EXCL does not follow the link: the name counts as taken though its target is
  // missing.
  say("create over a dangling link", fs.open_at(dir, "dangling", O_WRONLY | O_CREAT | O_EXCL, 0644));
  fd = static_cast<int>(say("open a link", fs.open_at(dir, "link", O_RDONLY)));
  char buffer[8] = {};
  // Reading abc from offset 1 gives bc, and the zeroed rest of the buffer ends the string.
  say("read", fs.read_at(fd, buffer, sizeof buffer, 1));
  out.push_back(std::string("read ") + buffer);
  say("write to a file open to read", fs.write(fd, "x", 1));
  struct stat st {};
  stat_text("stat of the link", fs.stat_at(dir, "link", st), st);
  stat_text("stat through the link", fs.stat(folder + "/link", st), st);
  const ssize_t n = fs.read_link(folder + "/link", buffer, sizeof buffer);
  say("read link", n);
  // readlink adds no ending zero, so the length must come from its result; a failure's -1 becomes
  // 0 instead of a huge size.
  out.push_back("link to " + std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))));
  say("read link of a file", fs.read_link(folder + "/f", buffer, sizeof buffer));
  say("link g", fs.link_at(dir, "f", "g"));
  stat_text("stat of f", fs.stat_at(dir, "f", st), st);
  say("link over a name", fs.link_at(dir, "f", "g"));
  say("rename onto a name, no replacing", fs.rename_new(dir, "g", "f"));
  // Both names belong to one file, so the rename succeeds and does nothing; g is still there for
  // the first removal, and only the second one fails.
  say("rename onto another name of itself", fs.rename_at(dir, "g", "f"));
  say("remove g", fs.remove_at(dir, "g"));
  say("remove g again", fs.remove_at(dir, "g"));
  say("make folder d", fs.make_folder(folder + "/d", 0755));
  say("make folder d again", fs.make_folder(folder + "/d", 0755));
  say("remove a folder", fs.remove_at(dir, "d"));
  say("open a file as a folder", fs.open_at(dir, "f", O_RDONLY | O_DIRECTORY));
  say("open a folder to write", fs.open_at(dir, "d", O_WRONLY));
  say("rename a file over a folder", fs.rename_at(dir, "f", "d"));
  const int unnamed = static_cast<int>(say("unnamed file", fs.open_unnamed(dir, O_WRONLY, 0600)));
  say("write it", fs.write(unnamed, "new", 3));
  // The name f is taken, so this fails and the file stays unnamed until the next step calls it u.
  say("name it f", fs.name_unnamed(unnamed, dir, "f"));
  say("name it u", fs.name_unnamed(unnamed, dir, "u"));
  stat_text("stat of u", fs.stat_at(dir, "u", st), st);
  // Unlike rename_new, this replaces: f is now the file that holds new, three bytes long and with
  // one link.
  say("rename u over f", fs.rename_at(dir, "u", "f"));
  stat_text("stat of f", fs.stat_at(dir, "f", st), st);
  fs.close(unnamed);
  const int second = static_cast<int>(fs.open_at(dir, "f", O_RDONLY));
  say("lock", fs.lock(fd));
  say("lock again through the same descriptor", fs.lock(fd));
  say("lock through another", fs.lock(second));
  const int copy = static_cast<int>(say("duplicate", fs.duplicate(fd)));
  fs.close(fd);
  say("lock through another while a duplicate holds it", fs.lock(second));
  fs.close(copy);
  say("lock through another once it is let go", fs.lock(second));
  fs.close(second);
  std::vector<std::string> names;
  say("list", fs.list(dir, names));
  // The order of a listing is not fixed, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out.push_back("holds " + name);
  say("close the folder", fs.close(dir));
  say("close it again", fs.close(dir));
  return out;
}

TEST(FileSystem, TheTestsFileSystemInMemoryAnswersAsTheHostsDoes) {
  testing::TempFolder real;
  const auto real_symlink = [](const std::string& target, const std::string& path) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  };
  testing::MemoryFileSystem memory;
  memory.make_folders("/work");
  const auto memory_symlink = [&](const std::string& target, const std::string& path) {
    memory.symlink(target, path);
  };
  const auto expected = transcript(FileSystem::host(), real.path(), real_symlink);
  const auto got = transcript(memory, "/work", memory_symlink);
  EXPECT_EQ(got, expected);
  // The script closes the descriptors it opened, so one left over means that the in-memory file
  // system lost count.
  EXPECT_EQ(memory.open_descriptors(), 0u);
}

}  // namespace
}  // namespace k4
