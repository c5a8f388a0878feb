// Rescue files: where the store goes when it cannot go where it belongs
// (its file cannot be written, it was never meant to be, or k4 ends in a
// way that leaves no time to try again).
//
// They live in $XDG_STATE_HOME/k4/ (an absolute XDG_STATE_HOME), else in
// ~/.local/state/k4/: the folder made 0700, each file 0600, named after the
// program file and the local time, NAME.YYYY-MM-DDTHH-MM-SS.k4 (-2, -3...
// before ".k4" when that is taken). A name is never reused: nothing there
// is ever written over but the rescue file of this very run.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platforms/host/safe_file.h"

namespace k4 {

// The folder rescue files go in (not made yet); empty when there is no
// home to put it in.
std::string rescue_folder();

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

  // Writes what `fill` writes as the rescue file's content: under a new
  // name the first time, later in its place (whole or not at all). False
  // with the reason.
  bool write(const FileFiller& fill, std::string& reason);
  bool write(std::string_view bytes, std::string& reason);
  // The rescue file's path, once written.
  const std::string& path() const { return path_; }

 private:
  bool open_folder_once(std::string& reason);

  FileSystem& fs_;
  std::string base_;
  std::string folder_;
  int dir_ = -1;
  std::string name_;
  std::string path_;
};

}  // namespace k4
