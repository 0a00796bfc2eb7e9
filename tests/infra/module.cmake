# The infrastructure's own tests drive a bare WebKitGTK window of their own.
add_executable(infra_webview ${CMAKE_SOURCE_DIR}/tests/infra/webview_probe.cpp)
target_link_libraries(infra_webview PRIVATE velto)
if(TARGET infra_test)
  target_compile_definitions(infra_test PRIVATE VELTO_INFRA_WEBVIEW="$<TARGET_FILE:infra_webview>")
  add_dependencies(infra_test infra_webview)
endif()
