// What k4 does with the names and files of a folder, through the real k4:
// names in messages, links, locks, temporary files, outputs, a file made
// read-only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "k4_process.h"
#include "temp_folder.h"

namespace k4 {
namespace {

using testing::Child;
using testing::ChildSettings;
using testing::eventually;
using testing::names_in;
using testing::read_file;
using testing::run_k4;

// A fresh folder of its own under /tmp, open to every user.
class Folder {
 public:
  Folder() {
    path_ = "/tmp/k4-files-XXXXXX";
    if (!::mkdtemp(path_.data())) throw std::runtime_error("mkdtemp");
    ::chmod(path_.c_str(), 0755);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The control bytes in text other than line ends.
std::string controls_in(const std::string& text) {
  std::string found;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) found += c;
  return found;
}

// A name that sets the terminal's title and hides what follows, in every
// message that names a file: it is shown escaped, never as itself.
TEST(FileNames, NoControlByteOfANameReachesStandardError) {
  Folder dir;
  const std::string evil = "prog\033]0;owned\a\033[8m.txt", shown = "prog\\033]0;owned\\007\\033[8m.txt";
  const std::string kept = dir / evil;
  testing::write_bytes(kept, "10 old\n");
  const struct {
    std::vector<std::string> args;
    std::string keys;
    std::string says;
  } cases[] = {
      {{"--headless", dir / ("none/" + evil)}, "", "cannot read"},
      {{"--headless", "--edit", dir / ("none/" + evil)}, "", "cannot save to"},
      {{"--headless", "--save", kept}, "20 new\r", "the old content of"},
      {{"--headless", kept}, "30 more\r", "kept in"},
      {{"--headless", "--screen-png", dir / ("none/" + evil + ".png")}, "", "cannot write"},
      {{"--headless", "--bogus" + evil}, "", "unknown option"},
  };
  for (const auto& c : cases) {
    ChildSettings settings;
    settings.env = {"XDG_STATE_HOME=" + dir / "state"};
    Child k4(c.args, settings);
    k4.type(c.keys);
    k4.close_input();
    k4.wait();
    const std::string err = k4.err();
    EXPECT_EQ(controls_in(err), "") << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find(shown), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace k4
