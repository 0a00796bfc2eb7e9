# The password helper that velto_rd_set_password starts through pkexec, beside the shells. It
# links nothing but the C++ runtime, as it runs elevated.
add_executable(velto-rd-password ${CMAKE_CURRENT_LIST_DIR}/helper/password_helper.cpp)
target_include_directories(velto-rd-password PRIVATE ${CMAKE_SOURCE_DIR}/src)
add_dependencies(velto-shell velto-rd-password)
foreach(panel IN LISTS VELTO_PANELS)
  add_dependencies(velto-shell-${panel} velto-rd-password)
endforeach()
