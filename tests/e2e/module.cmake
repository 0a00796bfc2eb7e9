# End-to-end tests start the real shell inside the desktop session. They share its one X
# server and its focus, so they run one at a time, each with a time limit.
if(TARGET e2e_test)
  target_compile_definitions(e2e_test PRIVATE VELTO_SHELL_BINARY="$<TARGET_FILE:velto-shell>")
  add_dependencies(e2e_test velto-shell)
  # Read by CTest after the discovered tests' own file, whose list it uses.
  set(serial_file ${CMAKE_CURRENT_BINARY_DIR}/e2e_test_serial.cmake)
  file(WRITE ${serial_file}
    "if(e2e_test_TESTS)\n"
    "  set_tests_properties(\${e2e_test_TESTS} PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${serial_file})
endif()

# Each module's own end-to-end build steps (its test programs) sit beside this file.
file(GLOB velto_e2e_parts CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cmake)
list(REMOVE_ITEM velto_e2e_parts ${CMAKE_CURRENT_LIST_FILE})
list(SORT velto_e2e_parts)
foreach(part IN LISTS velto_e2e_parts)
  include(${part})
endforeach()
