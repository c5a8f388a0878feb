# The terminal platform (k4 with no arguments) and its tests: the key
# decoder, the renderer against libvterm, and the whole k4 binary in tmux.
set(_terminal_dir ${CMAKE_CURRENT_LIST_DIR})
find_package(PkgConfig REQUIRED)
# terminfo: what the terminal can do.
pkg_check_modules(TINFO REQUIRED IMPORTED_TARGET tinfo)
# zlib: the PNG images of the kitty graphics protocol.
find_package(ZLIB REQUIRED)
k4_library(k4_terminal ${_terminal_dir} k4_host PkgConfig::TINFO ZLIB::ZLIB)

if(BUILD_TESTING)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
  k4_add_tests(terminal_tests ${_terminal_dir} k4_terminal PkgConfig::VTERM k4_test_process k4_test_support util)
  add_dependencies(terminal_tests k4)
endif()
