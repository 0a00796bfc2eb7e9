#pragma once
// The settings every web view of the shell gets: whether its window is shown, minimised or
// covered never changes how fast its page runs (a minimised terminal keeps the programs in it
// running at the pace of a shown one).

#include <webkit2/webkit2.h>

namespace velto::host {

// Call once for every web view, before its first load.
void apply_view_settings(WebKitWebView* view);

}  // namespace velto::host
