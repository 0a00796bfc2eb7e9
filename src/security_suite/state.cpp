#include "security_suite/state.hpp"

namespace velto::security {

std::shared_ptr<SecurityState> make_security_state() {
  return std::make_shared<SecurityState>();
}

}  // namespace velto::security
