# The bridge script's own tests run on Node's test runner against the joined script, with the
# build's service domain, so that every length and host test follows the setting.
find_program(VELTO_NODE node)
file(GLOB VELTO_BRIDGE_JS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.mjs)
if(VELTO_NODE AND VELTO_BRIDGE_JS_TESTS)
  list(SORT VELTO_BRIDGE_JS_TESTS)
  add_test(NAME bridge_js COMMAND ${VELTO_NODE} --test ${VELTO_BRIDGE_JS_TESTS})
  set_tests_properties(bridge_js PROPERTIES
    LABELS bridge
    ENVIRONMENT "VELTO_BRIDGE_SCRIPT=${VELTO_BRIDGE_SCRIPT};VELTO_SERVICE_DOMAIN=${VELTO_BRIDGE_DOMAIN}")
elseif(NOT VELTO_NODE)
  message(WARNING "node not found: the bridge script's tests are not registered")
endif()
if(TARGET bridge_test)
  target_compile_definitions(bridge_test PRIVATE
    VELTO_BRIDGE_SCRIPT_PATH="${VELTO_BRIDGE_SCRIPT}")
endif()
