# The accepted installer signers are build settings; the default build accepts none, so every
# install is refused until a build names the maker's signers. VELTO_TEST_SIGNER makes a
# throw-away signer at configure time (build/.../test-signer, never committed) and accepts
# only it: test builds only.
set(VELTO_AUTHENTICODE_CA_FILE "" CACHE STRING "CA bundle that the installers' Authenticode chains end in")
set(VELTO_AUTHENTICODE_LEAF_SHA256 "" CACHE STRING "SHA-256 (hex, ;-separated) of the accepted Authenticode leaf certificates")
set(VELTO_DEBSIG_POLICIES_DIR "" CACHE STRING "debsig-verify policy folder of the maker's packages")
set(VELTO_DEBSIG_KEYRINGS_DIR "" CACHE STRING "debsig-verify keyring folder of the maker's packages")
set(VELTO_APPIMAGE_KEYRING "" CACHE STRING "Binary OpenPGP keyring for the AppImages' embedded signatures")
option(VELTO_TEST_SIGNER "Accept only a signer made at configure time (test builds only)" OFF)

if(VELTO_TEST_SIGNER)
  set(VELTO_TEST_SIGNER_DIR ${CMAKE_BINARY_DIR}/test-signer)
  if(NOT EXISTS ${VELTO_TEST_SIGNER_DIR}/leaf.sha256)
    execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/tests/halvek/make-test-signer.sh ${VELTO_TEST_SIGNER_DIR}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "making the test signer failed: ${out}")
    endif()
  endif()
  file(STRINGS ${VELTO_TEST_SIGNER_DIR}/leaf.sha256 VELTO_AUTHENTICODE_LEAF_SHA256 LIMIT_COUNT 1)
  set(VELTO_AUTHENTICODE_CA_FILE ${VELTO_TEST_SIGNER_DIR}/ca.pem)
  set(VELTO_DEBSIG_POLICIES_DIR ${VELTO_TEST_SIGNER_DIR}/debsig/policies)
  set(VELTO_DEBSIG_KEYRINGS_DIR ${VELTO_TEST_SIGNER_DIR}/debsig/keyrings)
  set(VELTO_APPIMAGE_KEYRING ${VELTO_TEST_SIGNER_DIR}/appimage.gpg)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/installer_signers.hpp.in
  ${VELTO_GENERATED_DIR}/installer_signers.hpp @ONLY)
