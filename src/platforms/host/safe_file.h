// Writing a user's files so that none is ever left damaged or half written.
//
// A file is replaced in one step: the new content goes into an unnamed
// temporary file in the same folder, is flushed to the disk, linked in
// under a short name and renamed over the old file (where unnamed files
// are not supported, the short name is used from the start and removed on
// every failure). A symbolic link is followed: its target is replaced, the
// link stays (as the kernel would follow it: may_follow_link()). Mode,
// owner and group are kept.
//
// Two kinds of file cannot be replaced without losing something, and are
// written in place instead: one with other hard links (a new file would
// split them) and one whose owner or group k4 cannot give a new file.
// Space for the new content is reserved before the old is touched, and the
// content is flushed before the call returns. The new content is first
// written whole beside the file, as its journal (journal_name()), so that
// a write cut off in the middle can be completed; a caller also keeps a
// copy of the old content first (in_place()).
//
// Every call goes through the FileSystem it is given (file_system.h); the
// forms without one use the host's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platforms/driver/file_identity.h"
#include "platforms/host/file_system.h"

namespace k4 {

// Where writing a path lands: the end of its chain of symbolic links.
struct WriteTarget {
  std::string path;    // the file itself; its last part is no link
  std::string folder;  // the folder it is in
  std::string name;    // its name there
  bool exists = false;
  struct stat st {};  // when it exists
  bool refused_link = false;  // find_target met a link it may not follow

  // The content is written in place (see above) rather than replaced.
  bool in_place() const;
};

// Why a file of this kind cannot be a program file ("it is a FIFO"...).
std::string why_not_regular(const struct stat& st);

// A symbolic link is followed only where the kernel's protected_symlinks
// would follow it, whether or not the system turns that on: the link is
// k4's user's, or its folder is not both sticky and writable by all (/tmp),
// or the link's owner owns that folder. Another user's link there may point
// anywhere the user can write (or at nothing, to have a file made there).
// `link` is the link's path, `st` its lstat; false with the reason.
bool may_follow_link(FileSystem& fs, const std::string& link, const struct stat& st, std::string& reason);

// Follows path's links; false with "reason" when that fails (and
// target.refused_link set when a link may not be followed).
bool find_target(FileSystem& fs, const std::string& path, WriteTarget& target, std::string& reason);
inline bool find_target(const std::string& path, WriteTarget& target, std::string& reason) {
  return find_target(FileSystem::host(), path, target, reason);
}

// path, or a link on its way, is a link that may not be followed; the
// reason is set then.
bool link_refused(FileSystem& fs, const std::string& path, std::string& reason);
inline bool link_refused(const std::string& path, std::string& reason) {
  return link_refused(FileSystem::host(), path, reason);
}

// What is written.
enum class FileUse {
  Program,  // a program: a regular file or none, replaced in one step
  Dump,     // a screen dump: a FIFO or a device is also fine, written straight
};

// Checks before anything else happens that `path` can be written: not a
// directory, FIFO or device (for a program), not read-only, in a folder k4
// can write in. False with the reason (an strerror text where there is one).
bool check_writable(FileSystem& fs, const std::string& path, FileUse use, std::string& reason);
inline bool check_writable(const std::string& path, FileUse use, std::string& reason) {
  return check_writable(FileSystem::host(), path, use, reason);
}

// Writes what `fill` writes to the descriptor it is given (from its start,
// in order, through the file system it is given) as the new content of
// path, safely as above. `like`, when
// given, sets the mode, owner and group of the new content (a backup takes
// its original's, the owner where k4 may give it); otherwise the old
// file's are kept, or a new file gets the defaults. False with the reason; the old file is then as it was, except
// after a failure in the middle of an in-place write.
using FileFiller = std::function<bool(FileSystem& fs, int fd, std::string& reason)>;
bool write_file_safely(FileSystem& fs, const std::string& path, const FileFiller& fill, std::string& reason,
                       const struct stat* like = nullptr);
bool write_file_safely(FileSystem& fs, const std::string& path, std::string_view bytes, std::string& reason);
inline bool write_file_safely(const std::string& path, const FileFiller& fill, std::string& reason,
                              const struct stat* like = nullptr) {
  return write_file_safely(FileSystem::host(), path, fill, reason, like);
}
inline bool write_file_safely(const std::string& path, std::string_view bytes, std::string& reason) {
  return write_file_safely(FileSystem::host(), path, bytes, reason);
}

// A screen dump: a FIFO or a device is written straight, anything else as
// write_file_safely does.
bool write_dump(const std::string& path, std::string_view bytes, std::string& reason);

// Copies the file at `from` (whole) to `to`, safely, with from's mode and
// owner.
bool copy_file_safely(const std::string& from, const std::string& to, std::string& reason);

// The journal of an in-place write of the file `name`, beside it:
// ".NAME.k4-new", the whole new content, there while the copy over the old
// content is under way (and after, when the copy was cut off).
std::string journal_name(const std::string& name);

// The temporary files made here are named .k4-tmp-PID-XXXXXXXX (the
// process that made it, and eight letters or digits): a name no one else
// gives a file. The process id in such a name, or 0 for any other name.
long temp_file_owner(std::string_view name);

// Writes all of bytes to fd; false with errno set.
bool write_all(FileSystem& fs, int fd, std::string_view bytes);

// The same writes through a folder opened once (open_folder()), so that a
// folder or a link put in place of a path later is never followed: `name`
// is looked at with no-follow (look_in_folder) and replaced with renameat,
// which replaces a link itself, never its target.
//
// The folder for writing in; -1 with the reason.
int open_folder(FileSystem& fs, const std::string& folder, std::string& reason);
// How `name` stands in dir now, a link as a link (target.folder is set from
// `folder`, for messages). False with the reason when it cannot be looked at.
bool look_in_folder(FileSystem& fs, int dir, const std::string& folder, const std::string& name,
                    WriteTarget& target, std::string& reason);
// write_file_safely for a target found by look_in_folder (a link is refused).
bool write_in_folder(FileSystem& fs, int dir, const WriteTarget& target, const FileFiller& fill,
                     std::string& reason, const struct stat* like = nullptr);
// Replaces `target` in dir by a new file in one rename, whatever stands
// there (a link is replaced itself; a file with other links is not written
// in place: its other names keep the old content), with like's mode.
bool replace_in_folder(FileSystem& fs, int dir, const WriteTarget& target, const FileFiller& fill,
                       std::string& reason, const struct stat& like);
// A new file in dir under the first free name of name_for(0), name_for(1),
// ... (up to kNewNameTries): nothing there is ever replaced, a link
// included. Written whole before it gets its name (a crash leaves nothing
// under it), with like's mode and owner, else mode 0600. The name taken is
// set in `taken`.
using NameFor = std::function<std::string(int attempt)>;
inline constexpr int kNewNameTries = 1000;
bool write_new_in_folder(FileSystem& fs, int dir, const std::string& folder, const NameFor& name_for,
                         const FileFiller& fill, std::string& taken, std::string& reason,
                         const struct stat* like = nullptr);
// A copy of what from_fd holds (with like's mode and owner) as the first
// free NAME~N of the file `name` in dir, N from 1: the old content kept
// where nothing is ever replaced. `kept` is set to its path in folder.
bool keep_numbered_copy(FileSystem& fs, int dir, const std::string& folder, const std::string& name, int from_fd,
                        const struct stat& like, std::string& kept, std::string& reason);
// A filler that copies the open file from_fd (of the same file system)
// from its start to its end.
FileFiller copy_of(int from_fd);
// A filler that writes `bytes`, which must outlive it.
FileFiller bytes_of(std::string_view bytes);

}  // namespace k4
