// An in-place save that was cut off (k4 killed in the middle of the copy
// over the old content) leaves its journal beside the file (safe_file.h):
// the next k4 to keep the file makes it whole from there.
#pragma once

#include <string>

#include "platforms/host/file_system.h"
#include "platforms/host/safe_file.h"

namespace k4 {

// With the lock of `file` (in the folder dir) held: when its journal is
// there and k4's own, what the file holds is kept as FILE~N first (unless
// it is the journal's content already), and the save is completed from the
// journal; where the file can no longer be written, the journal goes to a
// rescue file. The journal is removed once its content is safe. Returns
// the lines for standard error (empty when there was no journal); `path`
// is the file as the user named it.
std::string complete_interrupted_save(FileSystem& fs, int dir, const WriteTarget& file, const std::string& path);

}  // namespace k4
