# Run by CPack once every component is staged (CPACK_PRE_BUILD_SCRIPTS):
# does what Debian's helpers would do to the staged trees before they are
# packed.
#  - The window's files go to k4-window whatever install rule put them in
#    the default component: the module folder (lib/.../k4), the desktop
#    entry and the icons. So a new install rule for the desktop needs no
#    change here, and k4 never depends on SDL.
#  - Manual pages and changelogs are compressed (gzip -9n: no name, no time,
#    so the same tree gives the same bytes).
#  - Programs and shared objects, already stripped, also lose the sections
#    Debian's strip removes (.comment, .note); shared objects lose their
#    execute bits.
set(_root "${CPACK_TEMPORARY_DIRECTORY}")
set(_main "${_root}/k4")
set(_window "${_root}/window")
if(NOT IS_DIRECTORY "${_main}" OR NOT IS_DIRECTORY "${_window}")
  message(FATAL_ERROR "stage.cmake: expected the components k4 and window in ${_root}")
endif()

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_main}" "${_main}/*")
foreach(_file IN LISTS _files)
  if(_file MATCHES "^usr/lib/([^/]+/)?k4/" OR
     _file MATCHES "^usr/share/(applications|icons|pixmaps|metainfo)/")
    get_filename_component(_folder "${_window}/${_file}" DIRECTORY)
    file(MAKE_DIRECTORY "${_folder}")
    file(RENAME "${_main}/${_file}" "${_window}/${_file}")
  endif()
endforeach()

# Folders the move left empty (deepest first).
file(GLOB_RECURSE _folders LIST_DIRECTORIES true "${_main}/*")
list(SORT _folders ORDER DESCENDING)
foreach(_folder IN LISTS _folders)
  if(IS_DIRECTORY "${_folder}")
    file(GLOB _left "${_folder}/*")
    if(NOT _left)
      file(REMOVE_RECURSE "${_folder}")
    endif()
  endif()
endforeach()

foreach(_tree IN ITEMS "${_main}" "${_window}")
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_tree}" "${_tree}/*")
  foreach(_file IN LISTS _files)
    if(_file MATCHES "^usr/share/man/.*\\.[0-9]$" OR _file MATCHES "^usr/share/doc/[^/]+/changelog$")
      execute_process(COMMAND gzip -9nf "${_tree}/${_file}" RESULT_VARIABLE _status)
      if(NOT _status EQUAL 0)
        message(FATAL_ERROR "stage.cmake: gzip ${_file} failed")
      endif()
      continue()
    endif()
    file(READ "${_tree}/${_file}" _magic LIMIT 4 HEX)
    if(NOT _magic STREQUAL "7f454c46")
      continue()
    endif()
    set(_strip --remove-section=.comment --remove-section=.note)
    if(_file MATCHES "\\.so(\\.[0-9.]+)?$")
      list(APPEND _strip --strip-unneeded)
      file(CHMOD "${_tree}/${_file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
    execute_process(COMMAND strip ${_strip} "${_tree}/${_file}" RESULT_VARIABLE _status)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "stage.cmake: strip ${_file} failed")
    endif()
  endforeach()
endforeach()
