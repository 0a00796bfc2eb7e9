# The sign-in tests' shared helpers, the shell for the flag rows, and the rows that lock the
# login keyring or use the shared vault entry, which run alone (names containing "Serial").
if(TARGET signin_test)
  target_sources(signin_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/signin_support.cpp)
  target_compile_definitions(signin_test PRIVATE VELTO_SHELL_BINARY="$<TARGET_FILE:velto-shell>")
  add_dependencies(signin_test velto-shell)
  set(serial_file ${CMAKE_CURRENT_BINARY_DIR}/signin_test_serial.cmake)
  file(WRITE ${serial_file}
    "foreach(t IN LISTS signin_test_TESTS)\n"
    "  if(t MATCHES \"Serial\")\n"
    "    set_tests_properties(\${t} PROPERTIES RUN_SERIAL TRUE)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${serial_file})
endif()

# The hand-off's start-up cost (not run by CTest; ./scripts/bench runs it in the desktop).
add_executable(signin_bench ${CMAKE_CURRENT_LIST_DIR}/bench/signin_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signin_support.cpp)
target_link_libraries(signin_bench PRIVATE velto_test_support)
target_compile_definitions(signin_bench PRIVATE VELTO_SHELL_BINARY="$<TARGET_FILE:velto-shell>")
add_dependencies(signin_bench velto-shell)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES signin_bench)
