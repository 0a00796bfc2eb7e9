#pragma once
// The bridge script: the JavaScript text appended to the init script of the panel windows.

#include <string_view>

namespace velto::shell {

// Speech bridge, launcher scope guard, program-store install bridge and splash readiness, in
// that order, with the service domain written in. Fixed at build time.
std::string_view bridge_script();

}  // namespace velto::shell
