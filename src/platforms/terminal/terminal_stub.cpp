/*
 * Ignores its options, points the user to --headless on stderr, returns 0.
 */
#include <cstdio>

#include "platforms/common/entry.h"

namespace k4 {

int run_terminal(const Options&) {
  std::fputs("k4: the terminal display is not built yet; try: k4 --headless\n", stderr);
  return 0;
}

}  // namespace k4
