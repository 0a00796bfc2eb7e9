# A benchmark of the call pipeline (envelope, key, permission, dispatch, answer). Built with the
# tests, never run by CTest: ./host_benchmark
add_executable(host_benchmark ${CMAKE_CURRENT_LIST_DIR}/pipeline_benchmark.cpp
  $<TARGET_OBJECTS:velto_panel_messenger>)
target_link_libraries(host_benchmark PRIVATE velto_test_support benchmark::benchmark)
