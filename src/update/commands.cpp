#include "update/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "common/fatal.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"
#include "halvek/commands.hpp"
#include "halvek/install.hpp"
#include "platform/code_signature.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"

namespace velto::update {

using halvek::UpdateDownloadState;

void velto_update_begin(host::Invocation call) {
  auto state = call.state<UpdateDownloadState>("slot");
  if (!state) return call.answer_error(state.error());
  auto filename = call.text("filename");
  if (!filename) return call.answer_error(filename.error());
  auto total = call.optional_u64("total");
  if (!total) return call.answer_error(total.error());
  auto path =
      halvek::begin_download((*state)->slot, halvek::kUpdateFolder, *filename, total->value_or(0));
  if (!path) return call.answer_error(path.error());
  call.answer(Json(*path));
}

void velto_update_chunk(host::Invocation call) {
  auto state = call.state<UpdateDownloadState>("slot");
  if (!state) return call.answer_error(state.error());
  auto data = call.take_text("data");
  if (!data) return call.answer_error(data.error());
  auto done = halvek::append_chunk((*state)->slot, std::move(*data));
  if (!done) return call.answer_error(done.error());
  const int32_t percent = halvek::progress_percent(done->received, done->total);
  if (const host::App& app = call.app())
    app->emit_json_text("velto://update-progress",
                        halvek::progress_payload(done->received, done->total, percent));
  call.answer(Json(done->received));
}

namespace {

// Only once the file is checked may it run: its run bit is set now, through a descriptor that
// does not follow a link.
Status make_runnable(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return error(platform::last_io_error_text());
  const int rc = ::fchmod(fd, 0700);
  const std::string text = rc != 0 ? platform::last_io_error_text() : std::string();
  ::close(fd);
  if (rc != 0) return error(text);
  return ok_status();
}

// Checks the file and starts its installer without waiting.
Status start_checked(const std::filesystem::path& file) {
  if (auto checked = platform::verify_installer(file, platform::build_signers()); !checked)
    return checked;
  const halvek::CommandLine line = halvek::update_install_command(file);
  if (line.program == file.string())
    if (auto runnable = make_runnable(file); !runnable)
      return error("Failed to start installer: " + runnable.error());
  auto started = platform::spawn_detached(line.program, line.args,
                                          {.discard_output = true, .new_session = true});
  if (!started) return error("Failed to start installer: " + started.error());
  return ok_status();
}

// The blocking part of the install, for the runtime's pool: the completeness checks, then a
// checked copy aside and its installer's start.
Status start_update(const halvek::PendingDownload& download) {
  const std::filesystem::path& file = *download.path;
  if (!halvek::size_matches(file, download.received)) return error(halvek::kIncompleteText);
  if (download.total != 0 && download.total != download.received) return error("size mismatch");
  // The installer reads its file after the answer, when the page may already be streaming the
  // same name again: it gets a copy of its own, and that copy is what is checked.
  auto aside = halvek::copy_aside(file);
  if (!aside) return error(aside.error());
  auto started = start_checked(*aside);
  if (!started) halvek::remove_aside(*aside);
  return started;
}

}  // namespace

// Runs on a runtime worker; the slot's lock is held only while the slot is copied.
void velto_update_install(host::Invocation call) {
  auto state = call.state<UpdateDownloadState>("slot");
  if (!state) return call.answer_error(state.error());
  halvek::PendingDownload copy;
  {
    auto guard = (*state)->slot.lock();
    if (!guard) return call.answer_error(halvek::kPoisonedText);
    if (!(*guard)->path) return call.answer_error(halvek::kNoDownloadText);
    copy = **guard;
  }
  const Status started = host::run_blocking(*call.app(), [copy] { return start_update(copy); });
  if (!started) return call.answer_error(started.error());
  std::weak_ptr<host::AppOps> app = call.app();
  if (auto exit_thread =
          start_thread("update-exit", [app] { update_exit_thread(app, kExitDelay); });
      !exit_thread)
    fatal("failed to spawn thread", exit_thread.error());
  call.answer(Json(utf8_lossy(copy.path->string())));
}

void update_exit_thread(std::weak_ptr<host::AppOps> app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (auto alive = app.lock()) alive->exit(0);
}

}  // namespace velto::update
