# cmake -DOUT=FOLDER -DTEMPLATE=FILE -DFILES=a,b,... -P service_worker.cmake:
# writes FOLDER/sw.js from TEMPLATE, with the list of the page's files and a
# version that is a digest of their contents.
string(REPLACE "," ";" FILES "${FILES}")
set(_digests "")
set(_list "")
foreach(_file IN LISTS FILES)
  file(SHA256 ${OUT}/${_file} _digest)
  string(APPEND _digests "${_file} ${_digest}\n")
  if(_list)
    string(APPEND _list ", ")
  endif()
  string(APPEND _list "'${_file}'")
endforeach()
string(SHA256 _version "${_digests}")
string(SUBSTRING ${_version} 0 16 K4_PAGE_VERSION)
set(K4_PAGE_FILES "[${_list}]")
configure_file(${TEMPLATE} ${OUT}/sw.js.tmp @ONLY)
file(RENAME ${OUT}/sw.js.tmp ${OUT}/sw.js)
