# The example programs: installed with the documentation (and so in the
# package k4), and run by a test that compares each final screen with the
# PNG beside the program (sh examples/examples_test.sh build/k4 --update
# writes the PNGs anew after a deliberate change; look at them).
include(GNUInstallDirs)
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/k4/examples
        COMPONENT k4 FILES_MATCHING PATTERN "*.txt")
if(BUILD_TESTING)
  add_test(NAME Examples.EachDrawsItsPicture
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/examples_test.sh $<TARGET_FILE:k4>)
  set_tests_properties(Examples.EachDrawsItsPicture PROPERTIES TIMEOUT 300)
endif()
