#pragma once
// Runs part of a test in a forked child without the capabilities that override file permissions
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a case about a refused permission holds for
// root as for anyone else.

#include <functional>

namespace velto::test {

// Forks, drops both capabilities from the child's effective, permitted and inheritable sets and
// runs `body` there. Expectations that fail in the child, an exception or a crash fail the
// calling test. Files made before the call are shared; changes to memory are not.
void without_file_override(const std::function<void()>& body);

}  // namespace velto::test
