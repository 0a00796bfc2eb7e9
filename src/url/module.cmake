# The URL probe and benchmark have a main() of their own: keep them out of the library.
set(VELTO_URL_TOOL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/tools/url_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tools/url_bench.cpp)
get_target_property(velto_url_library_sources velto SOURCES)
list(REMOVE_ITEM velto_url_library_sources ${VELTO_URL_TOOL_SOURCES})
set_property(TARGET velto PROPERTY SOURCES ${velto_url_library_sources})

if(VELTO_TESTS)
  add_executable(url-probe ${CMAKE_CURRENT_LIST_DIR}/tools/url_probe.cpp)
  target_link_libraries(url-probe PRIVATE velto)

  find_package(benchmark REQUIRED)
  add_executable(url_bench ${CMAKE_CURRENT_LIST_DIR}/tools/url_bench.cpp)
  target_include_directories(url_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(url_bench PRIVATE velto benchmark::benchmark)
  target_compile_definitions(url_bench PRIVATE
    VELTO_URL_CORPUS="${CMAKE_SOURCE_DIR}/tests/url/data/urltestdata.json")
  set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES url_bench)
endif()
