# The remote-desktop build on its own page.
if(TARGET e2e_test)
  target_compile_definitions(e2e_test PRIVATE
    VELTO_REMOTE_DESKTOP_SHELL="$<TARGET_FILE:velto-shell-remote-desktop>")
  add_dependencies(e2e_test velto-shell-remote-desktop)
endif()
