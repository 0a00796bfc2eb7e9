#pragma once
// The setup hook: the start-up windows and the threads beside the event loop.

#include <string>

#include "context/app_context.hpp"
#include "host/api.hpp"

namespace velto::shell {

struct SetupValues {
  std::string display_name;
  std::string start_url;
  context::ShellConfig config;
};

// Builds "splash" (a failure is ignored) and the hidden, maximized "main" (a failure is the
// result), gives main the offline page when the start URL begins with "http", and starts the
// splash thread.
Status app_setup(const host::App& app, const SetupValues& values);

}  // namespace velto::shell
