# The store's tests sign their fixtures with the test build's own signer.
if(TARGET halvek_test)
  target_sources(halvek_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fixtures.cpp)
  target_compile_definitions(halvek_test PRIVATE VELTO_TEST_SIGNER_DIR="${VELTO_TEST_SIGNER_DIR}")
endif()
