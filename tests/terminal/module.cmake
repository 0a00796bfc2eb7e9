# Terminal throughput benchmark (built with the tests, run by ./scripts/bench in the desktop
# session, never by CTest); it is the terminal build.
add_executable(terminal_bench ${CMAKE_CURRENT_LIST_DIR}/bench/terminal_bench.cpp
  $<TARGET_OBJECTS:velto_panel_terminal>)
target_link_libraries(terminal_bench PRIVATE velto_test_support)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES terminal_bench)
