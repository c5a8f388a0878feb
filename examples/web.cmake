# The example programs for the browser page (included by its build): each
# program's page text (page_text.cmake) in OUT/examples/NAME.txt, their list in
# OUT/examples/index.json and, for a page opened from disk (where the
# browser fetches no files), the same list with the programs' text in
# OUT/examples/examples.js, which sets window.k4Examples. Each entry is
# {"name": "colours", "title": what the first line prints,
#  "file": "examples/colours.txt"}, and in examples.js also "text".
file(GLOB _k4_examples CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.txt)
set(_k4_example_outputs ${K4_WEB_OUT}/examples/index.json ${K4_WEB_OUT}/examples/examples.js)
set(_k4_example_copies)
foreach(_example IN LISTS _k4_examples)
  get_filename_component(_name ${_example} NAME)
  list(APPEND _k4_example_copies ${K4_WEB_OUT}/examples/${_name})
  add_custom_command(OUTPUT ${K4_WEB_OUT}/examples/${_name}
                     COMMAND ${CMAKE_COMMAND} -DK4_FROM=${_example} -DK4_TO=${K4_WEB_OUT}/examples/${_name}
                             -P ${CMAKE_CURRENT_LIST_DIR}/page_text.cmake
                     DEPENDS ${_example} ${CMAKE_CURRENT_LIST_DIR}/page_text.cmake VERBATIM)
endforeach()
add_custom_command(OUTPUT ${_k4_example_outputs}
                   COMMAND ${CMAKE_COMMAND} -DOUT=${K4_WEB_OUT}/examples
                           -DPROGRAMS=${CMAKE_CURRENT_LIST_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/list.cmake
                   DEPENDS ${_k4_examples} ${CMAKE_CURRENT_LIST_DIR}/list.cmake
                           ${CMAKE_CURRENT_LIST_DIR}/page_text.cmake VERBATIM)
add_custom_target(k4_examples ALL DEPENDS ${_k4_example_copies} ${_k4_example_outputs})
