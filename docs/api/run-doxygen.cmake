# run-doxygen.cmake - one build of the API reference (the docs target).
#
#   cmake -DDOXYGEN=<doxygen> -DDOXYFILE=<Doxyfile> -DOUT=<dir>
#         -DEXAMPLES=<docs/examples> -P run-doxygen.cmake
#
# Runs Doxygen on DOXYFILE, whose output goes to OUT/html, and copies the
# guides' programs to OUT/html/examples, where the guides link to them.  A
# run with warnings fails and leaves no html behind, so nothing half-checked
# is installed; a successful one ends by writing OUT/html.stamp.
file(REMOVE ${OUT}/html.stamp)
file(REMOVE_RECURSE ${OUT}/html)
execute_process(COMMAND ${DOXYGEN} ${DOXYFILE} WORKING_DIRECTORY ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${OUT}/html)
  message(FATAL_ERROR "The API reference has warnings (above); every public declaration, "
                      "parameter and result must be documented.")
endif()
file(COPY ${EXAMPLES} DESTINATION ${OUT}/html)
file(TOUCH ${OUT}/html.stamp)
