# The Debian packages, made with CPack (make deb, or cpack -G DEB in a tree):
#   k4         the program (terminal and headless), its manual page, the
#              README, the example programs, the copyright file
#   k4-window  the window module and whatever belongs to the desktop (the
#              desktop entry, its icons), so that SDL and the fifty libraries
#              behind it are needed only by those who want the window
# Included from the top CMakeLists.txt after every other install rule, so
# that the components it lists are all known.

include(GNUInstallDirs)

set(K4_PACKAGE_MAINTAINER "k4 maintainers <maintainers@users.noreply.c-seed-45a187de.example>"
    CACHE STRING "Maintainer field of the Debian packages")

# Beside the install rules of the programs and the examples: the README and
# the copyright (make install too), and what only the packages carry
# (EXCLUDE_FROM_ALL: installed by component, as CPack does).
set(K4_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/k4)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${K4_DOC_DIR} COMPONENT k4)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/changelog
        DESTINATION ${K4_DOC_DIR} COMPONENT k4 EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/packaging/changelog
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/k4-window COMPONENT window EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/k4-window.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME k4-window
        COMPONENT window EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME k4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${K4_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL k4 window)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # k4_1.0_amd64.deb, k4-window_1.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_K4_PACKAGE_NAME k4)
set(CPACK_DEBIAN_K4_PACKAGE_RECOMMENDS k4-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME k4-window)
# The first line is the summary; CPack indents the others (an empty line
# ends a paragraph). No double quotes (CPack writes these into its own
# configuration file as they stand) and no square brackets (CPack splits
# the text as a list, and a bracket hides the separators).
set(CPACK_COMPONENT_K4_DESCRIPTION
    "Korvel K4 home computer, with its prompt and block graphics
k4 brings back the Korvel K4, an 8-bit home computer: its power-on title,
the prompt with its line editor, immediate statements, numbered program
lines and run, and low-resolution block graphics (a 40 by 40 grid of
coloured blocks above four rows of text) on a 40x25 text screen and a
320x200, 16-colour surface.

This package runs the machine in a terminal, or headless for scripts that
type keys in and take the screen out as text or as a PNG picture. Example
programs come with it. The window is in the package k4-window.")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
    "Korvel K4 home computer, in a window
k4 brings back the Korvel K4, an 8-bit home computer with its prompt,
numbered program lines and block graphics.

This package adds the window (k4 --window), drawn pixel for pixel with SDL
and scaled by whole numbers, in full screen or at any size of window, with
the entry and the icon for the desktop's menu. Without it, k4 runs in a
terminal or headless.")
# k4-window needs the very k4 it was built with.
set(CPACK_COMPONENT_WINDOW_DEPENDS k4)

# Between the staging and the packing: sorts the window's files into their
# package and compresses what Debian keeps compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/stage.cmake)

include(CPack)

# The packages of this tree, built, checked with lintian and run from an
# unpacked root (make deb checks its own the same way).
if(BUILD_TESTING)
  add_test(NAME Package.DebianPackagesAreCleanAndRun
           COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/deb_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(Package.DebianPackagesAreCleanAndRun PROPERTIES TIMEOUT 300)
endif()
