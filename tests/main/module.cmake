# The shell's start-up benchmark against a bare WebKitGTK window (built with the tests, not run
# by CTest; it needs the desktop session; ./scripts/bench runs it).
add_executable(shell_floor ${CMAKE_CURRENT_LIST_DIR}/bench/floor.cpp)
target_link_libraries(shell_floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
add_executable(shell_bench ${CMAKE_CURRENT_LIST_DIR}/bench/shell_bench.cpp)
target_link_libraries(shell_bench PRIVATE velto_test_support benchmark::benchmark)
target_compile_definitions(shell_bench PRIVATE VELTO_SHELL_BINARY="$<TARGET_FILE:velto-shell>"
  VELTO_FLOOR_BINARY="$<TARGET_FILE:shell_floor>")
add_dependencies(shell_bench velto-shell shell_floor)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES shell_bench)
