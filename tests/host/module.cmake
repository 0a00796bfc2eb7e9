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
