# The window platform (SDL2) and its tests.
find_package(SDL2 REQUIRED CONFIG)
k4_library(k4_window ${CMAKE_CURRENT_LIST_DIR} k4_platform_common SDL2::SDL2)
if(BUILD_TESTING)
  find_package(X11 REQUIRED)
  k4_add_tests(window_tests ${CMAKE_CURRENT_LIST_DIR} k4_window k4_test_process PNG::PNG X11::X11)
  add_dependencies(window_tests k4)
endif()
