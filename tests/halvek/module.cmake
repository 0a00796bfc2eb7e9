# The store's tests sign their fixtures with the test build's own signer.
if(TARGET halvek_test)
  target_sources(halvek_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fixtures.cpp)
  target_compile_definitions(halvek_test PRIVATE VELTO_TEST_SIGNER_DIR="${VELTO_TEST_SIGNER_DIR}")
endif()

# The chunk ingestion benchmark (built with the tests, run by ./scripts/bench, never by CTest).
add_executable(halvek_floor ${CMAKE_CURRENT_LIST_DIR}/bench/floor.cpp)
target_link_libraries(halvek_floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
add_executable(halvek_bench ${CMAKE_CURRENT_LIST_DIR}/bench/halvek_bench.cpp)
target_link_libraries(halvek_bench PRIVATE velto_test_support)
target_compile_definitions(halvek_bench PRIVATE VELTO_SHELL_BINARY="$<TARGET_FILE:velto-shell>"
  VELTO_FLOOR_BINARY="$<TARGET_FILE:halvek_floor>")
add_dependencies(halvek_bench velto-shell halvek_floor)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES halvek_bench)
