/*
 * Looks for the module relative to the folder of the running executable, so the working directory
 * normally plays no part, and turns a failed search into one message on standard error and exit
 * status 1.
 */
#include "platforms/window_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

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
  // For an executable directly under the root, "/k4", this yields an empty string, and the "/" the
  // caller adds still forms a correct path.
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

k4_window_main_function find_window_module(std::string& why_not) {
  const std::string folder = executable_folder();
  why_not.clear();
  for (const std::string& path : {folder + "/" + kModuleName,
                                  folder + "/" K4_MODULE_FOLDER "/" + kModuleName}) {
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      // Keeps the first load error rather than the second; a module that loads without the entry
      // symbol overwrites it.
      if (why_not.empty()) why_not = ::dlerror();
      continue;
    }
    if (auto entry = reinterpret_cast<k4_window_main_function>(::dlsym(module, K4_WINDOW_MAIN))) return entry;
    why_not = path + ": no window in it";
  }
  return nullptr;
}

int window_not_available(const std::string& why_not) {
  std::fprintf(stderr, "k4: the window is not available (%s)\n", why_not.c_str());
  return 1;
}

}  // namespace k4
