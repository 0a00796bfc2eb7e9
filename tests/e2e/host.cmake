# The web-view host's end-to-end program: windows from a scenario and a trivial command handler.
add_executable(host_app ${CMAKE_CURRENT_LIST_DIR}/host_app.cpp
  $<TARGET_OBJECTS:velto_panel_messenger>)
target_link_libraries(host_app PRIVATE velto)
if(TARGET e2e_test)
  target_compile_definitions(e2e_test PRIVATE VELTO_HOST_APP_BINARY="$<TARGET_FILE:host_app>")
  add_dependencies(e2e_test host_app)
endif()
