# The bridge script: its sections, joined in this order at build time into one text, with the
# service domain written in. The joined text is kept both as a script (for the script's own
# tests) and as a C++ header that src/main/bridge_script.cpp embeds.
set(VELTO_BRIDGE_SECTIONS
  ${CMAKE_CURRENT_LIST_DIR}/speech.js
  ${CMAKE_CURRENT_LIST_DIR}/scope_guard.js
  ${CMAKE_CURRENT_LIST_DIR}/store.js
  ${CMAKE_CURRENT_LIST_DIR}/readiness.js)

# The domain goes into a script string and a regular expression: accept host names only.
string(TOLOWER "${VELTO_SERVICE_DOMAIN}" VELTO_BRIDGE_DOMAIN)
if(NOT VELTO_BRIDGE_DOMAIN MATCHES "^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*$")
  message(FATAL_ERROR "VELTO_SERVICE_DOMAIN is not a host name: '${VELTO_SERVICE_DOMAIN}'")
endif()

set(VELTO_BRIDGE_SCRIPT ${VELTO_GENERATED_DIR}/bridge_script.js)
set(VELTO_BRIDGE_HEADER ${VELTO_GENERATED_DIR}/bridge_script_text.hpp)
string(REPLACE ";" "|" _velto_bridge_section_list "${VELTO_BRIDGE_SECTIONS}")
add_custom_command(
  OUTPUT ${VELTO_BRIDGE_SCRIPT} ${VELTO_BRIDGE_HEADER}
  COMMAND ${CMAKE_COMMAND}
    -DSECTIONS=${_velto_bridge_section_list}
    -DDOMAIN=${VELTO_BRIDGE_DOMAIN}
    -DSCRIPT_OUT=${VELTO_BRIDGE_SCRIPT}
    -DHEADER_OUT=${VELTO_BRIDGE_HEADER}
    -P ${CMAKE_CURRENT_LIST_DIR}/join.cmake
  DEPENDS ${VELTO_BRIDGE_SECTIONS} ${CMAKE_CURRENT_LIST_DIR}/join.cmake
  COMMENT "Joining the bridge script"
  VERBATIM)
target_sources(velto PRIVATE ${VELTO_BRIDGE_HEADER})
unset(_velto_bridge_section_list)
