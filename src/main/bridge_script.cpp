#include "main/bridge_script.hpp"

#include "bridge_script_text.hpp"

namespace velto::shell {

std::string_view bridge_script() { return generated::kBridgeScript; }

}  // namespace velto::shell
