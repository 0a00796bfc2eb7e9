# A private certificate authority and a server certificate for the local HTTPS test service.
# Only a build configured with VELTO_TRUST_TEST_CA trusts it: its web views (host/test_trust)
# and its test clients read the CA file named by VELTO_TEST_CA_FILE. Nothing is trusted
# system-wide. The files are made once; the server certificate is made again when its names
# change.

option(VELTO_TRUST_TEST_CA "Trust the generated test CA (test builds only)" OFF)
set(VELTO_TEST_CA_EXTRA_NAMES "" CACHE STRING
  "More DNS names (;-separated) for the test server certificate")

if(VELTO_TRUST_TEST_CA)
  find_program(VELTO_OPENSSL openssl REQUIRED)
  set(VELTO_TEST_CA_DIR ${CMAKE_BINARY_DIR}/test-ca)
  file(MAKE_DIRECTORY ${VELTO_TEST_CA_DIR})

  # Every name the tests load pages from. A wildcard covers one label only, and the web views
  # trust a name for frames and sub-resources only when it is listed by itself (a name that
  # only the wildcard covers serves top-level pages), so the names in use are listed.
  set(names
    ${VELTO_PANEL_HOST} ${VELTO_GLOBE_HOST} ${VELTO_SERVICE_DOMAIN} "*.${VELTO_SERVICE_DOMAIN}"
    "a.${VELTO_SERVICE_DOMAIN}" "b.${VELTO_SERVICE_DOMAIN}" "x.${VELTO_SERVICE_DOMAIN}"
    "y.${VELTO_SERVICE_DOMAIN}" "sub.${VELTO_SERVICE_DOMAIN}" "other.${VELTO_SERVICE_DOMAIN}"
    "a.b.${VELTO_SERVICE_DOMAIN}" "x.y.${VELTO_SERVICE_DOMAIN}" "evil${VELTO_SERVICE_DOMAIN}"
    "${VELTO_SERVICE_DOMAIN}.foreign.localhost" "foreign.localhost" "*.foreign.localhost"
    "other.localhost" "localhost" ${VELTO_TEST_CA_EXTRA_NAMES})
  list(REMOVE_DUPLICATES names)
  set(san "")
  foreach(name IN LISTS names)
    string(APPEND san "DNS:${name},")
  endforeach()
  string(APPEND san "IP:127.0.0.1,IP:::1")

  function(velto_openssl)
    execute_process(COMMAND ${VELTO_OPENSSL} ${ARGN}
      WORKING_DIRECTORY ${VELTO_TEST_CA_DIR}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl ${ARGN} failed: ${out}")
    endif()
  endfunction()

  set(ca ${VELTO_TEST_CA_DIR}/ca.pem)
  set(ca_key ${VELTO_TEST_CA_DIR}/ca-key.pem)
  set(server ${VELTO_TEST_CA_DIR}/server.pem)
  set(server_key ${VELTO_TEST_CA_DIR}/server-key.pem)
  set(stamp ${VELTO_TEST_CA_DIR}/server-names.txt)

  if(NOT EXISTS ${ca} OR NOT EXISTS ${ca_key})
    message(STATUS "Making the test CA in ${VELTO_TEST_CA_DIR}")
    file(REMOVE ${server} ${stamp})
    velto_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
      -keyout ca-key.pem -out ca.pem -days 3650 -subj "/CN=Velto Test CA"
      -addext "basicConstraints=critical,CA:TRUE"
      -addext "keyUsage=critical,keyCertSign,cRLSign")
  endif()

  set(old_san "")
  if(EXISTS ${stamp})
    file(READ ${stamp} old_san)
  endif()
  if(NOT EXISTS ${server} OR NOT EXISTS ${server_key} OR NOT old_san STREQUAL san)
    message(STATUS "Making the test server certificate")
    file(WRITE ${VELTO_TEST_CA_DIR}/server-ext.cnf
      "basicConstraints=critical,CA:FALSE\n"
      "keyUsage=critical,digitalSignature,keyEncipherment\n"
      "extendedKeyUsage=serverAuth\n"
      "subjectAltName=${san}\n")
    velto_openssl(req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
      -keyout server-key.pem -out server.csr -subj "/CN=${VELTO_PANEL_HOST}")
    string(RANDOM LENGTH 15 ALPHABET 0123456789 serial)
    velto_openssl(x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -set_serial 1${serial}
      -days 825 -sha256 -extfile server-ext.cnf -out server.pem)
    file(REMOVE ${VELTO_TEST_CA_DIR}/server.csr)
    file(WRITE ${stamp} "${san}")
  endif()

  target_compile_definitions(velto PUBLIC VELTO_TEST_CA_FILE="${ca}")
endif()
