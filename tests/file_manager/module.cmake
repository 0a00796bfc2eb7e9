# fm_list and fm_search beside find, in one run: file_manager_bench [DIR]. Built with the
# tests, never run by CTest.
add_executable(file_manager_bench ${CMAKE_CURRENT_LIST_DIR}/bench/file_manager_bench.cpp
  $<TARGET_OBJECTS:velto_panel_file_manager>)
target_link_libraries(file_manager_bench PRIVATE velto)
set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES file_manager_bench)
