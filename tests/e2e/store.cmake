# The program store's end-to-end tests sign their installers with the test build's signer.
if(TARGET e2e_test)
  target_sources(e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/halvek/fixtures.cpp)
  target_compile_definitions(e2e_test PRIVATE VELTO_TEST_SIGNER_DIR="${VELTO_TEST_SIGNER_DIR}")
endif()
