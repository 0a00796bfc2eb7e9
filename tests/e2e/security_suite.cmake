# The security suite's end-to-end tests start the security-suite panel's shell.
if(TARGET e2e_test)
  target_compile_definitions(e2e_test PRIVATE
    VELTO_SECURITY_SUITE_BINARY="$<TARGET_FILE:velto-shell-security-suite>")
  add_dependencies(e2e_test velto-shell-security-suite)
endif()
