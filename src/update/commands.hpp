#pragma once
// The self-update: its download slot's commands and the install that ends the application.

#include <chrono>
#include <memory>

#include "host/api.hpp"

namespace velto::update {

inline constexpr std::chrono::milliseconds kExitDelay{900};

void velto_update_begin(host::Invocation call);
void velto_update_chunk(host::Invocation call);
void velto_update_install(host::Invocation call);

// Sleeps, then asks the application to exit with code 0; an application already gone is left.
void update_exit_thread(std::weak_ptr<host::AppOps> app, std::chrono::milliseconds delay);

}  // namespace velto::update
