# The infrastructure's own tests drive a bare WebKitGTK window of their own.
add_executable(infra_webview ${CMAKE_SOURCE_DIR}/tests/infra/webview_probe.cpp)
target_link_libraries(infra_webview PRIVATE velto)
if(TARGET infra_test)
  target_compile_definitions(infra_test PRIVATE VELTO_INFRA_WEBVIEW="$<TARGET_FILE:infra_webview>")
  add_dependencies(infra_test infra_webview)
endif()

# Taking the test service off line disturbs every other test: that one runs alone.
if(TARGET infra_test)
  set(serial_file ${CMAKE_CURRENT_BINARY_DIR}/infra_test_serial.cmake)
  file(WRITE ${serial_file}
    "list(FIND infra_test_TESTS TestService.GoesOfflineAndComesBack at)\n"
    "if(at GREATER -1)\n"
    "  set_tests_properties(TestService.GoesOfflineAndComesBack PROPERTIES RUN_SERIAL TRUE)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${serial_file})
endif()

# The tree's own rules (layering, scripts), checked on its files.
add_test(NAME Layout.Rules COMMAND bash ${CMAKE_SOURCE_DIR}/tests/infra/layout_test.sh
  ${CMAKE_SOURCE_DIR})
set_tests_properties(Layout.Rules PROPERTIES LABELS infra)
