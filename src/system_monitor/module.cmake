# System monitor: processes, CPU and memory through libproc2, temperatures through libsensors,
# services over the system bus (GIO), the window list through XCB with the X-Resource extension.
pkg_check_modules(PROC2 REQUIRED IMPORTED_TARGET libproc2)
pkg_check_modules(XCB_RES REQUIRED IMPORTED_TARGET xcb xcb-res)
find_library(SENSORS_LIBRARY sensors REQUIRED)
target_link_libraries(velto PUBLIC PkgConfig::PROC2 PkgConfig::XCB_RES ${SENSORS_LIBRARY})

if(VELTO_TESTS)
  add_executable(sysmon_bench ${CMAKE_SOURCE_DIR}/tests/system_monitor/bench/sysmon_bench.cpp
    $<TARGET_OBJECTS:velto_panel_system_monitor>)
  target_link_libraries(sysmon_bench PRIVATE velto)
  set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES sysmon_bench)
endif()
