/*
 * Reads files whole and writes the program store back as numbered lines. Saving builds the full
 * text first, writes it to a temporary file, syncs it, and only then renames it over the target,
 * so a failure before the rename leaves the old file untouched. The keeper at the end remembers a
 * path and reports failed saves on stderr.
 */
#include "platforms/common/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>


namespace k4 {

bool read_whole_file(const std::string& path, std::string& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // On Linux fopen can open a directory for reading and only the read would fail, so this is
  // checked first.
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    error = path + ": is a directory";
    return false;
  }
  bytes.clear();
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f);
  const int saved = errno;
  std::fclose(f);
  if (failed) {
    error = path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

std::string program_text(const ProgramStore& store) {
  std::string out;
  for (int n = 0; n < ProgramStore::kSlots; ++n) {
    const std::string& text = store.slot(n);
    // An empty slot gives no line; slot 10 holding "PRINT" becomes "10 PRINT" and a newline.
    if (text.empty()) continue;
    out += std::to_string(n);
    out += ' ';
    out += text;
    out += '\n';
  }
  return out;
}

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool save_program(const ProgramStore& store, const std::string& path, std::string& error) {
  const std::string text = program_text(store);
  // Placed in the target's own folder, since rename cannot cross file systems; mkstemp fills in
  // the X's in place.
  std::string temp = path + ".k4-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // Keep the permissions of the file being replaced.
  struct stat st {};
  // umask can be read only by setting it, so it is put straight back. mkstemp makes the file
  // private to its owner; a new path gets 0666 & ~mask instead, which is 0644 for a mask of 022.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  const int saved = errno;
  // close comes first so that the descriptor is released even when the write failed; saved holds
  // the write's error, which close could have replaced.
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(written ? errno : saved);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

namespace {

class FileKeeper : public StoreKeeper {
 public:
  explicit FileKeeper(std::string path) : path_(std::move(path)) {}
  bool keep(const ProgramStore& store) override {
    std::string error;
    if (save_program(store, path_, error)) return true;
    std::fprintf(stderr, "k4: cannot save: %s\n", error.c_str());
    return false;
  }
  void not_kept(std::string_view why) override {
    std::fprintf(stderr, "k4: %s not saved: %.*s\n", path_.c_str(), static_cast<int>(why.size()),
                 why.data());
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<StoreKeeper> make_store_keeper(const std::string& path) {
  return std::make_unique<FileKeeper>(path);
}

}  // namespace k4
