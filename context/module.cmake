# A benchmark of the context's hot paths (one permission check, one asset request). Built with
# the tests, never run by CTest.
if(VELTO_TESTS)
  find_package(benchmark REQUIRED)
  add_executable(context_benchmark ${CMAKE_SOURCE_DIR}/tests/context/context_benchmark.cpp
    $<TARGET_OBJECTS:velto_panel_messenger>)
  target_link_libraries(context_benchmark PRIVATE velto benchmark::benchmark_main)
endif()
