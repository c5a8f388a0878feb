// How a file stood when it was read, and a cheap hash of what it held: a
// program read in is later told apart from the same file changed since.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace k4 {

// A file and how it stood: equal for two looks at the same unchanged file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modified_ns = 0;

  static FileIdentity of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  bool same_file(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// 64-bit FNV-1a, to tell two contents apart cheaply; `hash` carries on
// from the bytes before.
constexpr std::uint64_t content_hash(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ull) {
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace k4
