target_compile_definitions(context_test PRIVATE VELTO_ASSETS_DIR="${CMAKE_SOURCE_DIR}/assets")

# A benchmark of the context's hot paths (one permission check, one asset request). Built with
# the tests, never run by CTest; ./scripts/bench runs it.
add_executable(context_bench ${CMAKE_CURRENT_LIST_DIR}/context_benchmark.cpp
  $<TARGET_OBJECTS:velto_panel_messenger>)
target_link_libraries(context_bench PRIVATE velto velto_test_support benchmark::benchmark)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES context_bench)
