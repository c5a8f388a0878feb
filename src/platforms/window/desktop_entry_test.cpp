// What `make install` gives a desktop: a valid entry that starts the
// window, and the icon in the hicolor theme at each of its sizes.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>

#include "k4_process.h"

namespace k4 {
namespace {

// Runs a shell command and returns its output, with stderr folded in so that a failing assertion
// can show it. `status` gets the wait status from pclose(), 0 for a successful exit, and keeps the
// caller's value if popen() fails.
std::string output_of(const std::string& command, int& status) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    status = ::pclose(p);
  }
  return out;
}

TEST(DesktopEntry, IsValidAndStartsTheWindow) {
  int status = -1;
  // A missing validator fails here with a hint, rather than below as if the entry were invalid.
  output_of("command -v desktop-file-validate", status);
  ASSERT_EQ(status, 0) << "desktop-file-validate is not installed (make test-deps installs it)";
  const std::string out = output_of(std::string("desktop-file-validate ") + K4_DESKTOP_ENTRY, status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");  // no warnings either
  const std::string entry = testing::read_file(K4_DESKTOP_ENTRY);
  // The newlines on both sides demand the whole line: `Exec=k4 --window %f` would not match.
  EXPECT_NE(entry.find("\nExec=k4 --window\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=k4\n"), std::string::npos) << entry;
}

TEST(DesktopEntry, InstallPutsTheEntryAndTheIconsInPlace) {
  const std::string prefix = testing::temp_path("install");
  int status = -1;
  // The folder is removed first, so files left by an earlier run can't satisfy the checks below.
  const std::string out = output_of("rm -rf '" + prefix + "' && cmake --install '" K4_BUILD_DIR
                                    "' --prefix '" + prefix + "'", status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(testing::read_file(prefix + "/share/applications/k4.desktop"),
            testing::read_file(K4_DESKTOP_ENTRY));
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    const std::string path = prefix + "/share/icons/hicolor/" + dir + "/apps/k4.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reading the header is enough to learn the dimensions. No pixels are decoded, so
    // png_image_free() has to release the read state.
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    EXPECT_EQ(image.width, png_uint_32(size)) << path;
    EXPECT_EQ(image.height, png_uint_32(size)) << path;
    png_image_free(&image);
  }
  output_of("rm -rf '" + prefix + "'", status);
}

}  // namespace
}  // namespace k4
