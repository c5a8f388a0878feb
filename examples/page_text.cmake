# The example programs speak to a terminal's user (`--speed 40`); on the
# page the same choice is the Speed menu's 40/s, and the page's copies say
# that instead. k4_page_text(TEXT OUT_VAR) gives the page's text of a
# program; as a script, cmake -DK4_FROM=FILE -DK4_TO=FILE -P page_text.cmake
# writes the page's copy of FILE.
function(k4_page_text text out_var)
  string(REGEX REPLACE "--speed ([0-9]+)" "speed \\1/s" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

if(DEFINED K4_FROM AND DEFINED K4_TO)
  file(READ ${K4_FROM} _text)
  k4_page_text("${_text}" _text)
  file(WRITE ${K4_TO} "${_text}")
endif()
