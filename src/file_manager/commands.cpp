/*
 * Turns a host call into one file-manager operation and answers it. Arguments are read first, then
 * the gate is asked, and only then is the file system touched, so a bad argument is reported even
 * where the gate would refuse too. Two templates hold that order for the commands of one path and
 * of sources plus destination; the other handlers repeat it by hand and must keep it.
 */
#include "file_manager/commands.hpp"

#include "file_manager/browse.hpp"
#include "file_manager/entries.hpp"
#include "file_manager/operations.hpp"
#include "file_manager/preview.hpp"

namespace velto::fm {

namespace {

// Answers the gate's refusal; true when the command may go on.
bool gate_passes(host::Invocation& call) {
  // On refusal the answer has already been given here, so a caller that gets false must return
  // without answering again.
  const auto gate = file_manager_gate();
  if (!gate) call.answer_error(gate.error());
  return gate.ok();
}

// Commands of one path argument.
template <class Work>
void with_path(host::Invocation& call, const char* key, Work work) {
  auto path = call.text(key);
  if (!path) return call.answer_error(path.error());
  if (!gate_passes(call)) return;
  call.answer(work(*path));
}

// Commands of a source list and a destination. Sources are read first, so a call with both
// arguments bad reports the error for sources.
template <class Work>
void with_sources(host::Invocation& call, Work work) {
  auto sources = call.text_list("sources");
  if (!sources) return call.answer_error(sources.error());
  auto dest = call.text("dest");
  if (!dest) return call.answer_error(dest.error());
  if (!gate_passes(call)) return;
  call.answer(work(*sources, *dest));
}

}  // namespace

void fm_roots(host::Invocation call) {
  if (!gate_passes(call)) return;
  call.answer(fm::roots());
}

void fm_list(host::Invocation call) {
  auto path = call.text("path");
  if (!path) return call.answer_error(path.error());
  if (!gate_passes(call)) return;
  auto listing = fm::list(*path);
  if (!listing) return call.answer_error(listing.error());
  // The listing is finished JSON text already, so it needs the text variant of the answer, with
  // its error split off above.
  call.answer_json_text(std::move(*listing));
}

void fm_search(host::Invocation call) {
  auto root = call.text("root");
  if (!root) return call.answer_error(root.error());
  auto query = call.text("query");
  if (!query) return call.answer_error(query.error());
  auto limit = call.optional_u64("limit");
  if (!limit) return call.answer_error(limit.error());
  if (!gate_passes(call)) return;
  // An absent limit becomes 500; one that could not be read was refused above, and an explicit 0
  // is passed on as 0.
  call.answer(fm::search(*root, *query, limit->value_or(500)));
}

void fm_props(host::Invocation call) {
  with_path(call, "path", [](const std::string& path) { return fm::props(path); });
}

void fm_preview(host::Invocation call) {
  auto path = call.text("path");
  if (!path) return call.answer_error(path.error());
  if (!gate_passes(call)) return;
  auto answer = preview(*path);
  if (!answer) return call.answer_error(answer.error());
  call.answer_json_text(std::move(*answer));
}

void fm_open(host::Invocation call) { with_path(call, "path", open_path); }

void fm_new_file(host::Invocation call) { with_path(call, "path", new_file); }

void fm_mkdir(host::Invocation call) { with_path(call, "path", make_dir); }

void fm_rename(host::Invocation call) {
  auto path = call.text("path");
  if (!path) return call.answer_error(path.error());
  auto name = call.text("name");
  if (!name) return call.answer_error(name.error());
  if (!gate_passes(call)) return;
  call.answer(rename_entry(*path, *name));
}

void fm_move(host::Invocation call) { with_sources(call, move_entries); }

void fm_copy(host::Invocation call) { with_sources(call, copy_entries); }

void fm_trash(host::Invocation call) {
  auto paths = call.text_list("paths");
  if (!paths) return call.answer_error(paths.error());
  if (!gate_passes(call)) return;
  call.answer(trash_entries(*paths));
}

}  // namespace velto::fm
