# The terminal build, whose page runs a real terminal on the pty commands.
if(TARGET e2e_test)
  target_compile_definitions(e2e_test PRIVATE
    VELTO_TERMINAL_SHELL_BINARY="$<TARGET_FILE:velto-shell-terminal>")
  add_dependencies(e2e_test velto-shell-terminal)
endif()
