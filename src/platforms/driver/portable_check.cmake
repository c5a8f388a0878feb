# cmake -DFOLDER=<driver folder> -P portable_check.cmake: fails when a
# source of the driver's half (its tests aside) includes what the page
# cannot have: the host's half, descriptors, folders, signals, terminals.
file(GLOB _files ${FOLDER}/*.h ${FOLDER}/*.cpp)
set(_found)
foreach(_file IN LISTS _files)
  if(_file MATCHES "_test\\.cpp$")
    continue()
  endif()
  file(STRINGS ${_file} _hits REGEX
       "^#include (\"platforms/host/|<(unistd|fcntl|poll|dirent|termios|signal)\\.h>|<csignal>|<sys/(file|wait|socket|ioctl)\\.h>)")
  foreach(_hit IN LISTS _hits)
    list(APPEND _found "${_file}: ${_hit}")
  endforeach()
endforeach()
if(_found)
  list(JOIN _found "\n" _found)
  message(FATAL_ERROR "The driver's half needs the host's:\n${_found}")
endif()
