# The character set is taken from a PC console font while the tree is built:
# tools/fontgen reads the font and writes font_data.cpp, which holds the 256
# glyphs, so the program itself needs no font file. The native tree and the
# browser build both include this file.
set(K4_FONT_FILE /usr/share/consolefonts/Uni2-VGA8.psf.gz CACHE FILEPATH
    "8x8 PSF console font (with a Unicode table) the character set is built from")
if(NOT EXISTS "${K4_FONT_FILE}")
  message(FATAL_ERROR
    "The console font ${K4_FONT_FILE} is missing. It comes with the Debian "
    "package console-setup-linux (apt-get install console-setup-linux); or set "
    "K4_FONT_FILE to another 8x8 PSF font with a Unicode table.")
endif()

# The generator's sources: the code page 437 table is compiled in from
# cp437.cpp so the mapping is written down once.
set(K4_FONTGEN_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../../tools/fontgen/fontgen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cp437.cpp)

# k4_generate_font(<output> <fontgen>): writes the glyph table to <output>
# with <fontgen>, a target or a program built for the build machine.
function(k4_generate_font output fontgen)
  if(NOT CMAKE_CROSSCOMPILING AND NOT TARGET ${fontgen})
    find_package(ZLIB REQUIRED)
    add_executable(${fontgen} ${K4_FONTGEN_SOURCES})
    target_include_directories(${fontgen} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
    target_link_libraries(${fontgen} PRIVATE ZLIB::ZLIB)
  endif()
  set(_run ${fontgen})
  if(TARGET ${fontgen})
    set(_run $<TARGET_FILE:${fontgen}>)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${_run} ${K4_FONT_FILE} ${output}
    DEPENDS ${fontgen} ${K4_FONT_FILE}
    COMMENT "Building the character set from ${K4_FONT_FILE}"
    VERBATIM)
endfunction()

# The core's sources, for a build that makes its own target of them.
function(k4_core_sources out_var)
  set(_src ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  file(GLOB _core CONFIGURE_DEPENDS
    ${_src}/console/*.cpp ${_src}/interpreter/*.cpp ${_src}/shell/*.cpp)
  list(FILTER _core EXCLUDE REGEX "_test\\.cpp$")
  set(${out_var} ${_core} PARENT_SCOPE)
endfunction()
