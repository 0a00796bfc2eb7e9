# cmake -DSECTIONS=a.js|b.js -DDOMAIN=... -DSCRIPT_OUT=... -DHEADER_OUT=... -P join.cmake
string(REPLACE "|" ";" SECTIONS "${SECTIONS}")
set(text "")
foreach(section IN LISTS SECTIONS)
  file(READ ${section} part)
  string(APPEND text "${part}")
  if(NOT part MATCHES "\n$")
    string(APPEND text "\n")
  endif()
endforeach()
string(REPLACE "@VELTO_SERVICE_DOMAIN@" "${DOMAIN}" text "${text}")
if(text MATCHES "@VELTO_[A-Z_]+@")
  message(FATAL_ERROR "bridge script: unknown setting ${CMAKE_MATCH_0}")
endif()

set(delimiter "velto_bridge")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "bridge script: the text contains the raw-string delimiter")
endif()

file(WRITE ${SCRIPT_OUT} "${text}")
file(WRITE ${HEADER_OUT}
  "#pragma once\n"
  "// Generated from assets/bridge/*.js at build time; edit those.\n\n"
  "#include <string_view>\n\n"
  "namespace velto::shell::generated {\n\n"
  "inline constexpr std::string_view kBridgeScript = R\"${delimiter}(${text})${delimiter}\";\n\n"
  "}  // namespace velto::shell::generated\n")
