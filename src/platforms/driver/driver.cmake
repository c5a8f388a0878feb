# The portable half of the platforms: the driver and the rules every
# platform shares (keys, program files as text, the screen as text and as
# pixels, GIF recordings), with no file, signal or process of the host's.
# The native tree and the browser build both include this file; the
# includer names in K4_DRIVER_LINKS what the library links: the core and
# giflib, as that build has them; K4_DRIVER_TEST_LINKS what its tests
# link besides (the driver's tests also run it through the host's loop).
set(_driver_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _driver_sources CONFIGURE_DEPENDS ${_driver_dir}/*.cpp)
list(FILTER _driver_sources EXCLUDE REGEX "_test\\.cpp$")
add_library(k4_driver STATIC ${_driver_sources})
get_filename_component(_driver_src ${_driver_dir}/../.. ABSOLUTE)
target_include_directories(k4_driver PUBLIC ${_driver_src})
target_link_libraries(k4_driver PUBLIC ${K4_DRIVER_LINKS})
if(COMMAND k4_add_tests AND BUILD_TESTING)
  k4_add_tests(driver_tests ${_driver_dir} k4_driver ${K4_DRIVER_TEST_LINKS})
  add_test(NAME Driver.NeedsNothingOfTheHost
           COMMAND ${CMAKE_COMMAND} -DFOLDER=${_driver_dir} -P ${_driver_dir}/portable_check.cmake)
endif()
