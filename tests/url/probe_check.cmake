# Runs url-probe on INPUT and compares its standard output with EXPECTED.
execute_process(COMMAND ${PROBE} INPUT_FILE ${INPUT}
  OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "url-probe exited with ${status}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "url-probe wrote:\n${output}\nexpected:\n${expected}")
endif()
