target_compile_definitions(url_test PRIVATE
  VELTO_URL_CORPUS="${CMAKE_CURRENT_LIST_DIR}/data/urltestdata.json")

# The probe answers a URL, a failure, a relative reference and a line that is not a request.
add_test(NAME url_probe_lines
  COMMAND ${CMAKE_COMMAND}
    -DPROBE=$<TARGET_FILE:url-probe>
    -DINPUT=${CMAKE_CURRENT_LIST_DIR}/data/probe_input.jsonl
    -DEXPECTED=${CMAKE_CURRENT_LIST_DIR}/data/probe_expected.jsonl
    -P ${CMAKE_CURRENT_LIST_DIR}/probe_check.cmake)
set_tests_properties(url_probe_lines PROPERTIES LABELS url)
