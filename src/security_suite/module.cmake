# Security suite: nftables for the firewall rules; the quarantine folder and the signature
# mirror are build settings.
pkg_check_modules(NFTABLES REQUIRED IMPORTED_TARGET libnftables)
target_link_libraries(velto PUBLIC PkgConfig::NFTABLES)

# The test builds (those that trust the test CA) keep their quarantine inside the build folder.
if(VELTO_TRUST_TEST_CA)
  set(velto_quarantine_default "${CMAKE_BINARY_DIR}/test-quarantine/moved-aside/security-quarantine")
else()
  set(velto_quarantine_default "/var/lib/velto/moved-aside/security-quarantine")
endif()
set(VELTO_QUARANTINE_DIR "${velto_quarantine_default}" CACHE PATH
  "Absolute folder that receives the quarantined copies (ends moved-aside/security-quarantine)")
set(VELTO_SIGNATURE_MIRROR_URL "https://${VELTO_PANEL_HOST}/clamav" CACHE STRING
  "The signature mirror probed by av_update")
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.hpp.in
  ${VELTO_GENERATED_DIR}/security_suite_settings.hpp @ONLY)

if(VELTO_TESTS)
  add_executable(security_suite_bench ${CMAKE_SOURCE_DIR}/tests/security_suite/bench/scan_bench.cpp)
  target_link_libraries(security_suite_bench PRIVATE velto_test_support)
  set_property(GLOBAL APPEND PROPERTY VELTO_BENCHES security_suite_bench)
endif()
