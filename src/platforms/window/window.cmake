# The window platform (SDL2), its tests, its icon and its desktop entry.
find_package(SDL2 REQUIRED CONFIG)
k4_library(k4_window ${CMAKE_CURRENT_LIST_DIR} k4_host SDL2::SDL2 ${CMAKE_DL_LIBS})
if(BUILD_TESTING)
  find_package(X11 REQUIRED)
  k4_add_tests(window_tests ${CMAKE_CURRENT_LIST_DIR} k4_window k4_test_process PNG::PNG X11::X11)
  add_dependencies(window_tests k4 k4_icons)
  target_compile_definitions(window_tests PRIVATE
                             K4_DESKTOP_ENTRY="${CMAKE_CURRENT_LIST_DIR}/k4.desktop")
endif()

# The icon, drawn from the machine's font at build time in the sizes of the
# desktop's icon theme (the window draws its own at run time the same way).
add_executable(k4_make_icons ${CMAKE_CURRENT_LIST_DIR}/icon/make_icons.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/icon.cpp)
target_include_directories(k4_make_icons PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(k4_make_icons PRIVATE k4_console PNG::PNG)
set(K4_ICON_SIZES 16 32 48 64 128 256)
set(K4_ICON_FOLDER ${PROJECT_BINARY_DIR}/icons)
set(_icons)
foreach(size IN LISTS K4_ICON_SIZES)
  list(APPEND _icons ${K4_ICON_FOLDER}/k4-${size}.png)
endforeach()
add_custom_command(OUTPUT ${_icons}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${K4_ICON_FOLDER}
                   COMMAND k4_make_icons ${K4_ICON_FOLDER} ${K4_ICON_SIZES}
                   DEPENDS k4_make_icons VERBATIM)
add_custom_target(k4_icons ALL DEPENDS ${_icons})

include(GNUInstallDirs)
foreach(size IN LISTS K4_ICON_SIZES)
  install(FILES ${K4_ICON_FOLDER}/k4-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME k4.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/k4.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
