# The character set is taken from a PC console font while the tree is built:
# tools/fontgen reads the font and writes font_data.cpp, which holds the 256
# glyphs, so the program itself needs no font file.
set(K4_FONT_FILE /usr/share/consolefonts/Uni2-VGA8.psf.gz CACHE FILEPATH
    "8x8 PSF console font (with a Unicode table) the character set is built from")
if(NOT EXISTS "${K4_FONT_FILE}")
  message(FATAL_ERROR
    "The console font ${K4_FONT_FILE} is missing. It comes with the Debian "
    "package console-setup-linux (apt-get install console-setup-linux); or set "
    "K4_FONT_FILE to another 8x8 PSF font with a Unicode table.")
endif()

find_package(ZLIB REQUIRED)

# Runs on the build machine. The code page 437 table is compiled in from
# cp437.cpp so the mapping is written down once.
add_executable(k4_fontgen
  ${PROJECT_SOURCE_DIR}/tools/fontgen/fontgen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp)
target_include_directories(k4_fontgen PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(k4_fontgen PRIVATE ZLIB::ZLIB)

add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/font_data.cpp
  COMMAND k4_fontgen ${K4_FONT_FILE} ${CMAKE_CURRENT_BINARY_DIR}/font_data.cpp
  DEPENDS k4_fontgen ${K4_FONT_FILE}
  COMMENT "Building the character set from ${K4_FONT_FILE}"
  VERBATIM)

list(APPEND K4_EXTRA_SOURCES_k4_console ${CMAKE_CURRENT_BINARY_DIR}/font_data.cpp)
