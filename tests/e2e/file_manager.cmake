# The file-manager build's end-to-end test starts that panel's shell.
if(TARGET e2e_test)
  target_compile_definitions(e2e_test PRIVATE
    VELTO_FILE_MANAGER_SHELL="$<TARGET_FILE:velto-shell-file-manager>")
  add_dependencies(e2e_test velto-shell-file-manager)
endif()
