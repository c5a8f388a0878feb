/*
 * Writes the machine's screen as text, as a PNG, or both, each only when its option holds a path.
 * The two dumps are tried one after the other and independently: a failed text dump prints its
 * reason and makes the result false, but the PNG is still attempted.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platforms/host/entry.h"
#include "platforms/driver/shown_name.h"
#include "platforms/driver/framebuffer.h"
#include "platforms/host/png_file.h"
#include "platforms/host/safe_file.h"
#include "platforms/driver/screen_text.h"
#include "shell/machine.h"

namespace k4 {

namespace {

bool write_text(const std::string& path, const std::string& text, std::string& reason) {
  if (path != "-") return write_dump(path, text, reason);
  // The flush is part of the test: fwrite may only fill stdio's buffer, so a full disk can show
  // first in fflush.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return true;
  reason = std::strerror(errno);
  return false;
}

}  // namespace

bool write_screen_dumps(const Options& options, const Machine& machine) {
  bool ok = true;
  std::string reason;
  if (!options.screen_text.empty() &&
      !write_text(options.screen_text, screen_text(machine.screen()), reason)) {
    std::fprintf(stderr, "k4: cannot write %s: %s\n", shown_name(options.screen_text).c_str(), reason.c_str());
    ok = false;
  }
  if (!options.screen_png.empty() &&
      !write_png(options.screen_png, render_frame(machine.screen()), &reason)) {
    std::fprintf(stderr, "k4: cannot write %s: %s\n", shown_name(options.screen_png).c_str(), reason.c_str());
    ok = false;
  }
  return ok;
}

}  // namespace k4
