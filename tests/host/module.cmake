# A benchmark of the call pipeline (envelope, key, permission, dispatch, answer). Built with the
# tests, never run by CTest; ./scripts/bench runs it.
add_executable(host_bench ${CMAKE_CURRENT_LIST_DIR}/pipeline_benchmark.cpp
  $<TARGET_OBJECTS:velto_panel_messenger>)
target_link_libraries(host_bench PRIVATE velto_test_support benchmark::benchmark)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES host_bench)

# Rows for ./scripts/bench: what refused hostile calls and a store chunk cost before the command.
add_executable(host_refusal_bench ${CMAKE_CURRENT_LIST_DIR}/refusal_bench.cpp
  $<TARGET_OBJECTS:velto_panel_messenger>)
target_link_libraries(host_refusal_bench PRIVATE velto_test_support)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES host_refusal_bench)

# The host's calls from real pages: a large answer from call to result against a bare script
# message's reply of the same size, and where a trivial call's round trip goes (needs the
# desktop session; ./scripts/bench runs it).
add_executable(host_page_bench ${CMAKE_CURRENT_LIST_DIR}/page_bench.cpp)
target_link_libraries(host_page_bench PRIVATE velto_test_support benchmark::benchmark)
target_compile_definitions(host_page_bench PRIVATE
  VELTO_FILE_MANAGER_SHELL="$<TARGET_FILE:velto-shell-file-manager>"
  VELTO_HOST_APP_BINARY="$<TARGET_FILE:host_app>")
add_dependencies(host_page_bench velto-shell-file-manager host_app)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES host_page_bench)
