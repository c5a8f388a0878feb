// run_window for the k4 binary: loads the window module that lies beside
// k4 (in the build tree) or in k4's library folder (once installed) and
// hands over to it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platforms/host/entry.h"

#ifndef K4_MODULE_FOLDER
#define K4_MODULE_FOLDER "../lib/k4"
#endif

namespace k4 {

namespace {

constexpr const char* kModuleName = "k4-window.so";

std::string executable_folder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

int run_window(const Options& options) {
  const std::string folder = executable_folder();
  std::string error;
  for (const std::string& path : {folder + "/" + kModuleName,
                                  folder + "/" K4_MODULE_FOLDER "/" + kModuleName}) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      if (error.empty()) error = ::dlerror();
      continue;
    }
    using Entry = int (*)(const Options*);
    if (auto entry = reinterpret_cast<Entry>(::dlsym(module, "k4_window_main"))) return entry(&options);
    error = path + ": no window in it";
  }
  std::fprintf(stderr, "k4: the window is not available (%s)\n", error.c_str());
  return 1;
}

}  // namespace k4
