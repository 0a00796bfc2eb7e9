# Terminal throughput benchmark (built with the tests, run by ./scripts/bench in the desktop
# session, never by CTest); it is the terminal build.
add_executable(terminal_bench ${CMAKE_CURRENT_LIST_DIR}/bench/terminal_bench.cpp
  $<TARGET_OBJECTS:velto_panel_terminal>)
target_link_libraries(terminal_bench PRIVATE velto_test_support)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES terminal_bench)

# The terminal flood against the real terminal build (./scripts/bench runs it).
add_executable(terminal_flood_bench ${CMAKE_CURRENT_LIST_DIR}/bench/flood_bench.cpp)
target_link_libraries(terminal_flood_bench PRIVATE velto_test_support benchmark::benchmark)
target_compile_definitions(terminal_flood_bench PRIVATE
  VELTO_TERMINAL_SHELL_BINARY="$<TARGET_FILE:velto-shell-terminal>")
add_dependencies(terminal_flood_bench velto-shell-terminal)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES terminal_flood_bench)
