#pragma once
// The program store's commands and the two download states.

#include "halvek/download.hpp"
#include "host/api.hpp"

namespace velto::halvek {

struct HalvekDownloadState {
  DownloadSlot slot;
};
struct UpdateDownloadState {
  DownloadSlot slot;
};

void velto_halvek_begin(host::Invocation call);
void velto_halvek_chunk(host::Invocation call);
void velto_halvek_cancel(host::Invocation call);
void velto_halvek_install(host::Invocation call);
void velto_halvek_installed(host::Invocation call);
void velto_halvek_launch(host::Invocation call);

}  // namespace velto::halvek
