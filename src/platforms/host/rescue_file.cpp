#include "platforms/host/rescue_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platforms/driver/shown_name.h"

namespace k4 {

namespace {

// Makes each missing folder of `path` with mode 0700.
bool make_folders(FileSystem& fs, const std::string& path, std::string& reason) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (fs.make_folder(part, 0700) != 0 && errno != EEXIST) {
      reason = part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::string rescue_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/k4";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/k4";
  return "";
}

std::string base_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return name.empty() || name == "/" || name == "." || name == ".." ? "k4" : name;
}

std::string rescue_name(std::string_view base, std::time_t when, int attempt) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &local);
  // Room for the stamp and the count within a file name's 255 bytes.
  std::string name(base.substr(0, 200));
  name += '.';
  name += stamp;
  if (attempt > 0) name += "-" + std::to_string(attempt + 1);
  return name + ".k4";
}

RescueFile::~RescueFile() {
  if (dir_ >= 0) fs_.close(dir_);
}

bool RescueFile::open_folder_once(std::string& reason) {
  if (dir_ >= 0) return true;
  folder_ = rescue_folder();
  if (folder_.empty()) {
    reason = "neither XDG_STATE_HOME nor HOME names a folder";
    return false;
  }
  if (!make_folders(fs_, folder_, reason)) return false;
  dir_ = fs_.open(folder_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_ < 0) {
    reason = shown_name(folder_) + ": " + std::strerror(errno);
    return false;
  }
  // k4's own folder: readable by its user alone, also when made by another.
  struct stat st {};
  if (fs_.stat(dir_, st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077)) fs_.set_mode(dir_, 0700);
  return true;
}

bool RescueFile::write(const FileFiller& fill, std::string& reason) {
  if (!open_folder_once(reason)) return false;
  if (name_.empty()) {
    const std::time_t now = std::time(nullptr);
    const std::string base = base_;
    if (!write_new_in_folder(
            fs_, dir_, folder_, [&](int attempt) { return rescue_name(base, now, attempt); }, fill, name_, reason))
      return false;
    path_ = folder_ + "/" + name_;
    return true;
  }
  WriteTarget target;
  if (!look_in_folder(fs_, dir_, folder_, name_, target, reason)) return false;
  struct stat mode {};
  mode.st_mode = S_IFREG | 0600;
  mode.st_uid = ::geteuid();
  mode.st_gid = ::getegid();
  return write_in_folder(fs_, dir_, target, fill, reason, &mode);
}

bool RescueFile::write(std::string_view bytes, std::string& reason) { return write(bytes_of(bytes), reason); }

}  // namespace k4
