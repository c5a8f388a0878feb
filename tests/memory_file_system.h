// For tests: a file system held in memory, for code that takes a
// FileSystem. Folders, files, symbolic and hard links, unnamed files,
// modes, owners, times and locks behave as on Linux; permissions are not
// checked (a test of them uses real folders). A path is absolute, or taken
// from "/". A test can make any one call that changes something fail
// (fail_call), to see what a failure at that point leaves behind.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platforms/host/file_system.h"

namespace k4::testing {

// Keeps a tree of nodes that folder entries and open descriptors share, so a removed file can
// still be read while a descriptor holds it. Paths go through walk, which yields a folder, a last
// name and the node there; calls on a descriptor get their node from find, writable or folder_of.
// Names come and go through enter and leave, which keep link counts and folder times right.
// Interface calls that change content, names, modes or owners check their arguments first and then
// ask fails() before changing anything, so an injected failure leaves the tree as it was.
class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem() {
    // Made in the body, not in an initializer: new_node uses the inode counter and the clock,
    // which are declared after root_ and have their values only by now.
    root_ = new_node(S_IFDIR | 0755);
    root_->links = 2;
  }

  // What a test sets up and looks at (links followed but by stat_of and
  // exists); a failure is a failed expectation.
  void put(const std::string& path, const std::string& bytes) {
    // Goes through the same calls as the code under test, so with fail_call set one put counts as
    // two calls: the open that creates or empties the file, and the write.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  std::string get(const std::string& path) {
    Found f;
    // Reads the node directly: no descriptor is given and fail_call's count does not move, so a
    // test can look around after a failure.
    if (walk(root_, path, true, f) != 0 || !f.node || !S_ISREG(f.node->mode)) {
      ADD_FAILURE() << path << " is no file";
      return "";
    }
    return f.node->data;
  }
  bool exists(const std::string& path) {
    Found f;
    // A walk also returns 0 when only the last part is missing, so the node has to be checked too.
    // A link whose target is gone still exists here.
    return walk(root_, path, false, f) == 0 && f.node;
  }
  struct stat stat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat_link(path, st), 0) << path;
    return st;
  }
  void make_folders(const std::string& path) {
    // Starts at 1 to pass over a leading slash: "/a/b" makes "/a" and then "/a/b". Results are
    // ignored, so folders already there do no harm.
    for (std::size_t at = 1; at <= path.size(); ++at)
      if (at == path.size() || path[at] == '/') make_folder(path.substr(0, at), 0755);
  }
  void symlink(const std::string& target, const std::string& path) {
    Found f;
    ASSERT_EQ(walk(root_, path, false, f), 0) << path;
    ASSERT_FALSE(f.node) << path;
    auto link = new_node(S_IFLNK | 0777);
    // The target is kept as text and looked up only when a walk follows the link, so it may name
    // nothing yet.
    link->data = target;
    enter(f.folder, f.name, link);
  }
  void hard_link(const std::string& from, const std::string& to) {
    Found a, b;
    // The last link is not followed: a hard link to a symbolic link names the link itself, not its
    // target.
    ASSERT_EQ(walk(root_, from, false, a), 0) << from;
    ASSERT_TRUE(a.node) << from;
    ASSERT_EQ(walk(root_, to, false, b), 0) << to;
    ASSERT_FALSE(b.node) << to;
    enter(b.folder, b.name, a.node);
  }
  // Removes what path names, a folder with all it holds.
  void remove(const std::string& path) {
    Found f;
    ASSERT_EQ(walk(root_, path, false, f), 0) << path;
    ASSERT_TRUE(f.node) << path;
    leave(f.folder, f.name);
  }
  // The names in a folder, sorted.
  std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    Found f;
    if (walk(root_, path, true, f) == 0 && f.node && S_ISDIR(f.node->mode))
      for (const auto& entry : f.node->entries) names.push_back(entry.first);
    return names;
  }
  // Descriptors given and not closed.
  std::size_t open_descriptors() const { return fds_.size(); }
  // The call that changes something `count` calls from now (0: the next)
  // fails with `error`; -1 lets every call succeed again.
  void fail_call(int count, int error = EIO) {
    // With 2, two changing calls pass and the third fails. After that the count is -1, so later
    // calls succeed without another fail_call.
    fail_in_ = count;
    fail_error_ = error;
  }
  // Whether the call set up by fail_call has failed.
  bool failed() const { return failed_; }
  // Without unnamed files (as on file systems that have none), every
  // temporary file has a name.
  void without_unnamed_files() { unnamed_ = false; }

  // FileSystem.
  int open(const std::string& path, int flags, mode_t mode = 0) override {
    return open_in(root_, path, flags, mode);
  }
  int open_at(int dir, const std::string& name, int flags, mode_t mode = 0) override {
    auto folder = folder_of(dir);
    // The name may have several parts, and one that begins with "/" is taken from the root
    // whatever dir is.
    return folder ? open_in(folder, name, flags, mode) : -1;
  }
  int open_unnamed(int dir, int flags, mode_t mode) override {
    auto folder = folder_of(dir);
    if (!folder) return -1;
    if (!unnamed_) return error(EOPNOTSUPP);
    if (fails()) return -1;
    // The node is never entered in a folder, so it has 0 links and lives only as long as a
    // descriptor holds it, or until name_unnamed enters it.
    return give(std::make_shared<Open>(Open{new_node(S_IFREG | (mode & 07777 & ~kUmask)), 0, flags, true}));
  }
  int name_unnamed(int fd, int dir, const std::string& name) override {
    Open* o = find(fd);
    auto folder = folder_of(dir);
    if (!o || !folder) return -1;
    if (!o->unnamed) return error(ENOENT);
    if (folder->entries.count(name)) return error(EEXIST);
    if (fails()) return -1;
    enter(folder, name, o->node);
    return 0;
  }
  int duplicate(int fd) override {
    auto it = fds_.find(fd);
    if (it == fds_.end()) return error(EBADF);
    // Both descriptors share one Open, and with it the offset and the lock.
    return give(it->second);
  }
  // Only the number goes away here. The Open, its lock and a node without names end with the last
  // shared_ptr to them.
  int close(int fd) override { return fds_.erase(fd) ? 0 : error(EBADF); }

  ssize_t read_at(int fd, void* buffer, std::size_t size, off_t at) override {
    Open* o = find(fd);
    if (!o) return -1;
    if ((o->flags & O_ACCMODE) == O_WRONLY) return error(EBADF);
    if (S_ISDIR(o->node->mode)) return error(EISDIR);
    const std::string& data = o->node->data;
    if (at < 0) return error(EINVAL);
    // The end of the file and anything past it read as 0 bytes, not as an error. This check also
    // keeps the subtraction below from wrapping.
    if (static_cast<std::size_t>(at) >= data.size()) return 0;
    // Of 10 bytes, a read of 5 at offset 8 gives 2.
    const std::size_t n = std::min(size, data.size() - static_cast<std::size_t>(at));
    std::memcpy(buffer, data.data() + at, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    Open* o = find(fd);
    if (!o) return -1;
    const ssize_t n = write_at(fd, bytes, size, o->at);
    // The offset moves only after a write that succeeded, so a failed one can be repeated at the
    // same place.
    if (n > 0) o->at += n;
    return n;
  }
  ssize_t write_at(int fd, const void* bytes, std::size_t size, off_t at) override {
    Open* o = writable(fd);
    if (!o || fails()) return -1;
    std::string& data = o->node->data;
    const auto from = static_cast<std::size_t>(at);
    // A gap before the new bytes is filled with zeros: with 3 bytes held, 2 written at offset 5
    // make 7, and bytes 3 and 4 are 0.
    if (data.size() < from + size) data.resize(from + size);
    std::memcpy(data.data() + from, bytes, size);
    touch(o->node);
    return static_cast<ssize_t>(size);
  }
  off_t position(int fd) override {
    Open* o = find(fd);
    return o ? o->at : -1;
  }
  int flush(int fd) override {
    // There is nothing to flush, but the call counts for fail_call, so a test can make it fail
    // between a write and a rename.
    if (!find(fd) || fails()) return -1;
    return 0;
  }
  int truncate(int fd, off_t size) override {
    Open* o = writable(fd);
    if (!o) return error(EINVAL);
    if (fails()) return -1;
    o->node->data.resize(static_cast<std::size_t>(size));
    touch(o->node);
    return 0;
  }
  int reserve(int fd, off_t) override {
    // The size is not used and the content stays as it is; the call is here to check the
    // descriptor and to be able to fail.
    if (!writable(fd) || fails()) return -1;
    return 0;
  }
  int give_owner(int fd, uid_t user, gid_t group) override {
    Open* o = find(fd);
    if (!o) return -1;
    // Depends on who runs the test: root may give a file to anyone, others only to the owner and
    // group it already has.
    if (::geteuid() != 0 && (user != o->node->user || group != o->node->group)) return error(EPERM);
    if (fails()) return -1;
    o->node->user = user;
    o->node->group = group;
    return 0;
  }
  int set_mode(int fd, mode_t mode) override {
    Open* o = find(fd);
    if (!o || fails()) return -1;
    // Only the permission bits are replaced; the type bits must stay, as the S_IS... checks
    // everywhere rely on them.
    o->node->mode = (o->node->mode & S_IFMT) | (mode & 07777);
    return 0;
  }
  int stat(int fd, struct stat& st) override {
    Open* o = find(fd);
    if (!o) return -1;
    fill(*o->node, st);
    return 0;
  }
  int lock(int fd) override {
    auto it = fds_.find(fd);
    if (it == fds_.end()) return error(EBADF);
    // The lock belongs to the Open, not to the number: a duplicate may lock again, while a second
    // open of the same file gets EWOULDBLOCK. Once the holder's last descriptor is closed, the
    // weak pointer is empty and the lock is free.
    const auto holder = it->second->node->lock.lock();
    if (holder && holder != it->second) return error(EWOULDBLOCK);
    it->second->node->lock = it->second;
    return 0;
  }

  int stat(const std::string& path, struct stat& st) override { return stat_in(path, true, st); }
  int stat_link(const std::string& path, struct stat& st) override { return stat_in(path, false, st); }
  int stat_at(int dir, const std::string& name, struct stat& st) override {
    auto folder = folder_of(dir);
    if (!folder) return -1;
    Found f;
    if (walk(folder, name, false, f) != 0) return -1;
    if (!f.node) return error(ENOENT);
    fill(*f.node, st);
    return 0;
  }
  ssize_t read_link(const std::string& path, char* buffer, std::size_t size) override {
    Found f;
    if (walk(root_, path, false, f) != 0) return -1;
    if (!f.node) return error(ENOENT);
    if (!S_ISLNK(f.node->mode)) return error(EINVAL);
    // As with readlink, a long target is cut to the buffer and no ending zero is added; the caller
    // has to use the returned length.
    const std::size_t n = std::min(size, f.node->data.size());
    std::memcpy(buffer, f.node->data.data(), n);
    return static_cast<ssize_t>(n);
  }
  int access(const std::string& path, int) override {
    // The kind of access asked for is ignored: the answer is only whether the path, links
    // followed, names something.
    Found f;
    if (walk(root_, path, true, f) != 0) return -1;
    return f.node ? 0 : error(ENOENT);
  }
  int rename_at(int dir, const std::string& from, const std::string& to) override {
    auto folder = folder_of(dir);
    if (!folder) return -1;
    // Both names are keys in this one folder and are not walked: a link is renamed itself, and a
    // name with a slash is not split.
    auto it = folder->entries.find(from);
    if (it == folder->entries.end()) return error(ENOENT);
    auto node = it->second;
    auto there = folder->entries.find(to);
    if (there != folder->entries.end()) {
      // Two hard links to one node, or a name renamed to itself: nothing changes and both names
      // stay. Without this, renaming a name to itself would remove it below.
      if (there->second == node) return 0;
      if (S_ISDIR(there->second->mode) && !S_ISDIR(node->mode)) return error(EISDIR);
      if (!S_ISDIR(there->second->mode) && S_ISDIR(node->mode)) return error(ENOTDIR);
      if (S_ISDIR(there->second->mode) && !there->second->entries.empty()) return error(ENOTEMPTY);
    }
    if (fails()) return -1;
    // The replaced node has to leave first: enter would overwrite its entry without taking the
    // link off its count. The iterator `there` is invalid from here on.
    if (there != folder->entries.end()) leave(folder, to);
    enter(folder, to, node);
    leave(folder, from);
    return 0;
  }
  int rename_new(int dir, const std::string& from, const std::string& to) override {
    auto folder = folder_of(dir);
    if (!folder) return -1;
    if (!folder->entries.count(from)) return error(ENOENT);
    if (folder->entries.count(to)) return error(EEXIST);
    // The new name is known to be free, so rename_at replaces nothing. It also asks fails(), so
    // the whole call counts once.
    return rename_at(dir, from, to);
  }
  int link_at(int dir, const std::string& from, const std::string& to) override {
    auto folder = folder_of(dir);
    if (!folder) return -1;
    auto it = folder->entries.find(from);
    if (it == folder->entries.end()) return error(ENOENT);
    if (S_ISDIR(it->second->mode)) return error(EPERM);
    if (folder->entries.count(to)) return error(EEXIST);
    if (fails()) return -1;
    enter(folder, to, it->second);
    return 0;
  }
  int remove_at(int dir, const std::string& name) override {
    auto folder = folder_of(dir);
    if (!folder) return -1;
    auto it = folder->entries.find(name);
    if (it == folder->entries.end()) return error(ENOENT);
    if (S_ISDIR(it->second->mode)) return error(EISDIR);
    if (fails()) return -1;
    leave(folder, name);
    return 0;
  }
  int make_folder(const std::string& path, mode_t mode) override {
    Found f;
    if (walk(root_, path, false, f) != 0) return -1;
    if (f.node) return error(EEXIST);
    if (fails()) return -1;
    auto folder = new_node(S_IFDIR | (mode & 07777 & ~kUmask));
    enter(f.folder, f.name, folder);
    // Set after enter, which has already counted one link: a new folder has 2, its name and its
    // own ".".
    folder->links = 2;
    return 0;
  }
  int list(int dir, std::vector<std::string>& names) override {
    auto folder = folder_of(dir);
    if (!folder) return -1;
    names.clear();
    // The map keeps names in order, so they come out sorted, without "." and "..".
    for (const auto& entry : folder->entries) names.push_back(entry.first);
    return 0;
  }

 private:
  static constexpr mode_t kUmask = 022;
  static constexpr dev_t kDevice = 0x4b34;

  struct Open;
  // What a name leads to: a file, a folder or a link, told apart by the type bits in mode. Hard
  // links are several entries with the same Node, so content, owner and times are shared by all
  // its names.
  struct Node {
    mode_t mode = 0;
    uid_t user = 0;
    gid_t group = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    std::string data;  // a file's content, a link's target
    std::map<std::string, std::shared_ptr<Node>> entries;
    std::int64_t modified_ns = 0;
    // Weak, because the Open owns its Node: a shared pointer back would keep both alive for good
    // and the lock would never be released.
    std::weak_ptr<Open> lock;
  };
  // One opening of a node, shared by duplicated descriptors. It is filled by position, as in
  // Open{node, 0, flags, false}, so the order of the fields matters.
  struct Open {
    std::shared_ptr<Node> node;
    off_t at = 0;
    int flags = 0;
    bool unnamed = false;
  };
  // Where a walk ended: the folder, the last name, and what it names
  // (null when nothing does).
  struct Found {
    std::shared_ptr<Node> folder, node;
    std::string name;
  };

  static int error(int e) {
    errno = e;
    return -1;
  }
  // Called once per changing call, after its other checks, since each call moves the count. From 1
  // it goes to 0 and passes; from 0 it goes to -1 and fails, with errno set for the caller.
  bool fails() {
    if (fail_in_ < 0) return false;
    if (fail_in_-- > 0) return false;
    failed_ = true;
    errno = fail_error_;
    return true;
  }
  std::shared_ptr<Node> new_node(mode_t mode) {
    auto node = std::make_shared<Node>();
    node->mode = mode;
    node->user = ::geteuid();
    node->group = ::getegid();
    node->inode = ++inodes_;
    touch(node);
    return node;
  }
  // Each touch moves the clock on by a nanosecond, so no two changes share a time and a test can
  // tell their order without sleeping.
  void touch(const std::shared_ptr<Node>& node) { node->modified_ns = ++clock_ns_; }
  void enter(const std::shared_ptr<Node>& folder, const std::string& name, const std::shared_ptr<Node>& node) {
    folder->entries[name] = node;
    ++node->links;
    touch(folder);
  }
  // The name must be in the folder: the iterator is used unchecked, so callers look it up first. A
  // folder's contents go with it when nothing else holds the node.
  void leave(const std::shared_ptr<Node>& folder, const std::string& name) {
    auto it = folder->entries.find(name);
    --it->second->links;
    folder->entries.erase(it);
    touch(folder);
  }
  static void fill(const Node& node, struct stat& st) {
    st = {};
    st.st_dev = kDevice;
    st.st_ino = node.inode;
    st.st_mode = node.mode;
    st.st_nlink = node.links;
    st.st_uid = node.user;
    st.st_gid = node.group;
    // Folders get a fixed size; a link's size is the length of its target.
    st.st_size = S_ISDIR(node.mode) ? 4096 : static_cast<off_t>(node.data.size());
    st.st_mtim.tv_sec = static_cast<time_t>(node.modified_ns / 1000000000);
    st.st_mtim.tv_nsec = static_cast<long>(node.modified_ns % 1000000000);
  }
  int give(std::shared_ptr<Open> open) {
    // Numbers are not used again after a close, so a stale descriptor gives EBADF instead of
    // reaching another file. They mean nothing to the kernel.
    const int fd = next_fd_++;
    fds_[fd] = std::move(open);
    return fd;
  }
  Open* find(int fd) {
    auto it = fds_.find(fd);
    if (it == fds_.end()) {
      errno = EBADF;
      return nullptr;
    }
    return it->second.get();
  }
  Open* writable(int fd) {
    Open* o = find(fd);
    if (o && ((o->flags & O_ACCMODE) == O_RDONLY || !S_ISREG(o->node->mode))) {
      errno = EBADF;
      return nullptr;
    }
    return o;
  }
  std::shared_ptr<Node> folder_of(int dir) {
    Open* o = find(dir);
    if (!o) return nullptr;
    if (!S_ISDIR(o->node->mode)) {
      errno = ENOTDIR;
      return nullptr;
    }
    return o->node;
  }

  // Follows `path` from `start` (from the root when it begins with "/"),
  // its last part's link only when `follow_last`.
  int walk(const std::shared_ptr<Node>& start, const std::string& path, bool follow_last, Found& out) {
    if (path.empty()) return error(ENOENT);
    // The folders passed on the way down. Nodes do not know their parent, so ".." goes back by
    // popping this, and stays put at the bottom.
    std::vector<std::shared_ptr<Node>> stack{path[0] == '/' ? root_ : start};
    std::deque<std::string> rest = parts(path);
    // For a path without parts, such as "/", the loop does not run and this is the answer.
    out = {stack.back(), stack.back(), "."};
    for (int hops = 0; !rest.empty();) {
      const std::string part = rest.front();
      rest.pop_front();
      const bool last = rest.empty();
      const auto folder = stack.back();
      if (!S_ISDIR(folder->mode)) return error(ENOTDIR);
      if (part == "." || part == "..") {
        if (part == ".." && stack.size() > 1) stack.pop_back();
        if (last) out = {stack.back(), stack.back(), part};
        continue;
      }
      auto it = folder->entries.find(part);
      if (it == folder->entries.end()) {
        if (!last) return error(ENOENT);
        out = {folder, nullptr, part};
        return 0;
      }
      const auto node = it->second;
      if (S_ISLNK(node->mode) && (!last || follow_last)) {
        // Only links count, so a deep path is fine while a link to itself ends with ELOOP at the
        // 41st.
        if (++hops > 40) return error(ELOOP);
        if (node->data.empty()) return error(ENOENT);
        if (node->data[0] == '/') stack = {root_};
        const auto target = parts(node->data);
        // The target's parts go before what is left, and a relative one continues from the link's
        // folder: in "/a/l/x" with l naming "../b", the rest becomes "..", "b", "x", which ends at
        // "/b/x".
        rest.insert(rest.begin(), target.begin(), target.end());
        // A last link to "/" adds no parts, so the loop ends here and the result must be set now.
        if (rest.empty()) out = {stack.back(), stack.back(), "."};
        continue;
      }
      if (last) {
        out = {folder, node, part};
        return 0;
      }
      // May be a file: the folder check at the next part then returns ENOTDIR.
      stack.push_back(node);
    }
    return 0;
  }
  static std::deque<std::string> parts(const std::string& path) {
    std::deque<std::string> out;
    std::size_t at = 0;
    while (at <= path.size()) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      // Empty parts are dropped: "/a//b/" gives "a" and "b", and "/" gives none.
      if (slash > at) out.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    return out;
  }

  int open_in(const std::shared_ptr<Node>& start, const std::string& path, int flags, mode_t mode) {
    const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
    Found f;
    // An exclusive create does not follow a last link, so even a dangling one is EEXIST. A plain
    // create does follow it and makes the file where the link points.
    if (walk(start, path, !(flags & O_NOFOLLOW) && !exclusive, f) != 0) return -1;
    auto node = f.node;
    if (!node) {
      if (!(flags & O_CREAT)) return error(ENOENT);
      if (fails()) return -1;
      node = new_node(S_IFREG | (mode & 07777 & ~kUmask));
      enter(f.folder, f.name, node);
    } else {
      if (exclusive) return error(EEXIST);
      // Reached only with O_NOFOLLOW, since otherwise the walk has followed the link or failed.
      if (S_ISLNK(node->mode)) return error(ELOOP);
      if ((flags & O_DIRECTORY) && !S_ISDIR(node->mode)) return error(ENOTDIR);
      if (S_ISDIR(node->mode) && (flags & O_ACCMODE) != O_RDONLY) return error(EISDIR);
      if ((flags & O_TRUNC) && S_ISREG(node->mode) && (flags & O_ACCMODE) != O_RDONLY) {
        // Opening counts for fail_call only when it creates or empties a file; a plain open passes
        // without moving the count.
        if (fails()) return -1;
        node->data.clear();
        touch(node);
      }
    }
    return give(std::make_shared<Open>(Open{node, 0, flags, false}));
  }

  int stat_in(const std::string& path, bool follow, struct stat& st) {
    Found f;
    if (walk(root_, path, follow, f) != 0) return -1;
    if (!f.node) return error(ENOENT);
    fill(*f.node, st);
    return 0;
  }

  std::shared_ptr<Node> root_;
  std::map<int, std::shared_ptr<Open>> fds_;
  int next_fd_ = 3;
  ino_t inodes_ = 0;
  std::int64_t clock_ns_ = 1700000000ll * 1000000000ll;
  int fail_in_ = -1;
  int fail_error_ = EIO;
  bool failed_ = false;
  bool unnamed_ = true;
};

}  // namespace k4::testing
