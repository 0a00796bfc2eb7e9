# The system monitor's end-to-end test starts the system-monitor build of the shell.
if(TARGET e2e_test)
  target_compile_definitions(e2e_test PRIVATE
    VELTO_SYSMON_SHELL_BINARY="$<TARGET_FILE:velto-shell-system-monitor>")
  add_dependencies(e2e_test velto-shell-system-monitor)
endif()
