# Fuzz targets (libFuzzer): ./scripts/fuzz builds them with clang in build/fuzz
# (-DVELTO_FUZZ=ON) and runs each; fuzz_test replays every kept input in the normal test run.
target_sources(fuzz_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/targets.cpp)
target_compile_definitions(fuzz_test PRIVATE VELTO_FUZZ_INPUTS="${CMAKE_CURRENT_LIST_DIR}")

option(VELTO_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(VELTO_FUZZ)
  # Coverage for the code under test; the targets link libFuzzer's main.
  target_compile_options(velto PRIVATE -fsanitize=fuzzer-no-link)
  set(velto_fuzz_lines "")
  foreach(name url invoke_message arguments asset_path)  # the names of targets()
    add_executable(${name}_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz_main.cpp
      ${CMAKE_CURRENT_LIST_DIR}/targets.cpp $<TARGET_OBJECTS:velto_panel_messenger>)
    target_include_directories(${name}_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(${name}_fuzz PRIVATE VELTO_FUZZ_TARGET="${name}")
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzz PRIVATE velto)
    string(APPEND velto_fuzz_lines "${name}\t$<TARGET_FILE:${name}_fuzz>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${velto_fuzz_lines}")
endif()
