/*
 * Writes the machine's screen as text, as a PNG, or both, to whichever paths the options name. The
 * two outputs are independent: a failure is reported on stderr and remembered, but the other is
 * still attempted.
 */
#include <cstdio>
#include <string>

#include "platforms/common/entry.h"
#include "platforms/common/framebuffer.h"
#include "platforms/common/png_file.h"
#include "platforms/common/screen_text.h"
#include "shell/machine.h"

namespace k4 {

namespace {

bool write_text_file(const std::string& path, const std::string& text) {
  const bool to_stdout = path == "-";
  std::FILE* f = to_stdout ? stdout : std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may leave only here, so a full disk can show up after fwrite succeeded; stdout
  // is flushed, not closed, because it was not opened here.
  const bool closed = to_stdout ? std::fflush(f) == 0 : std::fclose(f) == 0;
  return ok && closed;
}

}  // namespace

bool write_screen_dumps(const Options& options, const Machine& machine) {
  bool ok = true;
  if (!options.screen_text.empty() &&
      !write_text_file(options.screen_text, screen_text(machine.screen()))) {
    std::fprintf(stderr, "k4: cannot write %s\n", options.screen_text.c_str());
    ok = false;
  }
  if (!options.screen_png.empty()) {
    std::string error;
    if (!write_png(options.screen_png, render_frame(machine.screen()), &error)) {
      std::fprintf(stderr, "k4: cannot write %s: %s\n", options.screen_png.c_str(), error.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace k4
