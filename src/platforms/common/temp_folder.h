// For tests: a private folder under /tmp, removed with all it holds.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace k4::testing {

// Ties a uniquely named directory to an object's lifetime; tests build paths in it with operator/
// and pass them to the two binary-mode helpers below.
class TempFolder {
 public:
  TempFolder() {
    std::string name = "/tmp/k4-unit-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs name's writable buffer.
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
    path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the test program.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  // The temporary stream closes as the statement ends, so a following read_bytes() sees the data.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened adds nothing here, so the result is empty.
  s << in.rdbuf();
  return s.str();
}

}  // namespace k4::testing
