// Rescue files: where the store goes when it cannot go where it belongs
// (its file cannot be written, it was never meant to be, or k4 ends in a
// way that leaves no time to try again).
//
// They live in $XDG_STATE_HOME/k4/ (an absolute XDG_STATE_HOME), else in
// ~/.local/state/k4/: the folder made 0700, each file 0600, named after the
// program file and the local time, NAME.YYYY-MM-DDTHH-MM-SS.k4 (-2, -3...
// before ".k4" when that is taken). A name is never reused: nothing there
// is ever written over but the rescue file of this very run. When that
// folder cannot take it (no home, a full disk, no permission), the file
// goes to $TMPDIR (an absolute one), else /tmp, under the same name; the
// last resort, standard error, is the caller's (say()).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platforms/host/safe_file.h"

namespace k4 {

// The folder rescue files go in (not made yet); empty when there is no
// home to put it in.
std::string rescue_folder();
// Where they go when that folder cannot take them: $TMPDIR or /tmp.
std::string temporary_folder();

// The name of a rescue file of `base` (a file's name without its folder)
// made at `when`; attempt 0 is the plain name, later ones count up.
std::string rescue_name(std::string_view base, std::time_t when, int attempt);

// The last part of a path ("prog.txt" of "a/b/prog.txt").
std::string base_name(std::string_view path);

class RescueFile {
 public:
  // For the program file named `base` (its base name is used), in fs.
  explicit RescueFile(std::string_view base, FileSystem& fs = FileSystem::host())
      : fs_(fs), base_(base_name(base)) {}
  RescueFile(const RescueFile&) = delete;
  RescueFile& operator=(const RescueFile&) = delete;
  ~RescueFile();

  // Writes what `fill` writes as the rescue file's content, in the first
  // place that takes it (the rescue folder, then the temporary one): under
  // a new name the first time in a place, later in its place (whole or not
  // at all). False with the reason of each place.
  bool write(const FileFiller& fill, std::string& reason);
  bool write(std::string_view bytes, std::string& reason);
  // The rescue file's path, once written: the place that took it last.
  const std::string& path() const { return path_; }
  // Why the rescue folder did not take the last write that the temporary
  // folder took; else empty.
  const std::string& passed_over() const { return passed_over_; }

 private:
  // A folder that may hold rescue files, opened once it is first needed.
  struct Place {
    std::string folder;
    int dir = -1;
    std::string name;  // of this run's file there, once written
  };
  bool open_place(Place& place, bool own, std::string& reason);
  bool write_in(Place& place, const FileFiller& fill, std::string& reason);

  FileSystem& fs_;
  std::string base_;
  Place places_[2];  // the rescue folder, the temporary folder
  std::string path_;
  std::string passed_over_;
};

// Writes all of `text` to fd (standard error, as a rule), taking short
// writes, EINTR and EAGAIN; a file whose size limit (ulimit -f) leaves no
// room for all of it gets the whole lines that fit and a last line saying
// that the rest is cut. True when all of it was written; false when it was
// cut, which is said where that can still be written.
bool say(int fd, std::string_view text);

}  // namespace k4
