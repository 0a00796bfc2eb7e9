#include "halvek/commands.hpp"

#include <system_error>

#include "halvek/install.hpp"
#include "halvek/programs.hpp"

namespace velto::halvek {

namespace fs = std::filesystem;

void velto_halvek_begin(host::Invocation call) {
  auto state = call.state<HalvekDownloadState>("slot");
  if (!state) return call.answer_error(state.error());
  auto filename = call.text("filename");
  if (!filename) return call.answer_error(filename.error());
  auto total = call.optional_u64("total");
  if (!total) return call.answer_error(total.error());
  auto path = begin_download((*state)->slot, kStoreFolder, *filename, total->value_or(0));
  if (!path) return call.answer_error(path.error());
  call.answer(Json(*path));
}

void velto_halvek_chunk(host::Invocation call) {
  auto state = call.state<HalvekDownloadState>("slot");
  if (!state) return call.answer_error(state.error());
  auto data = call.take_text("data");
  if (!data) return call.answer_error(data.error());
  auto done = append_chunk((*state)->slot, std::move(*data));
  if (!done) return call.answer_error(done.error());
  call.answer(Json(done->received));
}

void velto_halvek_cancel(host::Invocation call) {
  auto state = call.state<HalvekDownloadState>("slot");
  if (!state) return call.answer_error(state.error());
  auto guard = (*state)->slot.lock();
  if (!guard) return call.answer_error(kPoisonedText);
  PendingDownload& pending = **guard;
  if (pending.path) {
    std::error_code ec;
    fs::remove(*pending.path, ec);
  }
  pending = PendingDownload{};
  call.answer(Json(nullptr));
}

void velto_halvek_install(host::Invocation call) {
  auto state = call.state<HalvekDownloadState>("slot");
  if (!state) return call.answer_error(state.error());
  auto kind = call.optional_text("kind");  // accepted, not used
  if (!kind) return call.answer_error(kind.error());
  auto taken = take_download((*state)->slot);
  if (!taken) return call.answer_error(taken.error());
  const host::App app = call.app();
  call.answer(host::run_blocking(*app, [taken = *taken] {
    return install_download(*taken.path, taken.total, taken.received);
  }));
}

void velto_halvek_installed(host::Invocation call) {
  const host::App app = call.app();
  call.answer(Json(host::run_blocking(*app, [] { return list_installed_programs(); })));
}

void velto_halvek_launch(host::Invocation call) {
  auto path = call.text("path");
  if (!path) return call.answer_error(path.error());
  auto started = launch_program(*path);
  if (!started) return call.answer_error(started.error());
  call.answer(Json(nullptr));
}

}  // namespace velto::halvek
