#pragma once
// The file manager's commands: arguments, then the gate, then the work.

#include "host/api.hpp"

namespace velto::fm {

void fm_roots(host::Invocation call);
void fm_list(host::Invocation call);
void fm_search(host::Invocation call);
void fm_props(host::Invocation call);
void fm_preview(host::Invocation call);
void fm_open(host::Invocation call);
void fm_new_file(host::Invocation call);
void fm_mkdir(host::Invocation call);
void fm_rename(host::Invocation call);
void fm_move(host::Invocation call);
void fm_copy(host::Invocation call);
void fm_trash(host::Invocation call);

}  // namespace velto::fm
