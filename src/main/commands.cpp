#include "main/commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "build_settings.hpp"
#include "context/panel.hpp"
#include "host/own_page.hpp"
#include "main/addresses.hpp"
#include "main/bridge_script.hpp"
#include "main/speech.hpp"
#include "main/splash.hpp"
#include "main/windows.hpp"
#include "platform/io_error.hpp"
#include "platform/process.hpp"
#include "url/url.hpp"

namespace velto::shell {

namespace {

const Json kNull = nullptr;

// Answers `status`'s error, or null.
void answer_status(host::Invocation& call, const Status& status) {
  if (status) {
    call.answer(kNull);
  } else {
    call.answer_error(status.error());
  }
}

}  // namespace

void velto_gate_open(host::Invocation call) {
  const host::Window& window = call.window();
  if (!host::is_own_page(window)) return call.answer_error("gate: not the application's own page");
  answer_status(call, window->show());
}

void velto_app_ready(host::Invocation call) {
  if (!host::is_own_page(call.window()))
    return call.answer_error("ready: not the application's own page");
  app_ready().exchange(true);
  call.answer(kNull);
}

void velto_window_ctl(host::Invocation call) {
  const host::Window window = call.window();
  auto op = call.text("op");
  if (!op) return call.answer_error(op.error());
  auto width = call.optional_f64("width");
  if (!width) return call.answer_error(width.error());
  auto height = call.optional_f64("height");
  if (!height) return call.answer_error(height.error());

  const std::string& name = *op;
  Status status = ok_status();
  if (name == "size") {
    const Size size = control_size(*width, *height);
    (void)window->set_fullscreen(false);
    (void)window->unmaximize();
    status = window->set_inner_size(size.width, size.height);
    if (status) (void)window->center();
  } else if (name == "close") {
    status = window->close();
  } else if (name == "front") {
    (void)window->show();
    status = window->focus();
  } else if (name == "ontop" || name == "notontop") {
    status = window->set_always_on_top(name == "ontop");
  } else if (name == "framed" || name == "frameless") {
    status = window->set_decorations(name == "framed");
  } else if (name == "maximize") {
    status = window->maximize();
  } else if (name == "minimize") {
    status = window->minimize();
  } else if (name == "fullscreen") {
    status = window->set_fullscreen(true);
  } else {
    return call.answer_error("velto_window_ctl: unknown op");
  }
  answer_status(call, status);
}

void velto_open_window(host::Invocation call) {
  const host::App app = call.app();
  auto address = call.text("url");
  if (!address) return call.answer_error(address.error());
  auto width = call.optional_f64("width");
  if (!width) return call.answer_error(width.error());
  auto height = call.optional_f64("height");
  if (!height) return call.answer_error(height.error());
  auto label_arg = call.optional_text("label");
  if (!label_arg) return call.answer_error(label_arg.error());
  auto title = call.optional_text("title");
  if (!title) return call.answer_error(title.error());

  auto main = url::parse(build::main_url());
  if (!main) return call.answer_error("velto_open_window: no panel address");
  auto target = url::parse(*address);
  if (!target) return call.answer_error("velto_open_window: bad address");
  if (!on_panel_host(*target, *main))
    return call.answer_error("velto_open_window: foreign host refused");

  const std::string label = window_label(*label_arg);
  if (auto existing = app->window(label)) {
    (void)existing->show();
    (void)existing->focus();
    return call.answer(kNull);
  }

  host::WindowSpec spec;
  spec.label = label;
  spec.url = target->href();
  spec.title = title->value_or(std::string(kDefaultOpenedTitle));
  const Size size = opened_window_size(*width, *height);
  spec.width = size.width;
  spec.height = size.height;
  spec.focused = true;
  spec.init_script = opened_window_init_script(build::main_url(), bridge_script());
  auto built = app->build_window(std::move(spec));
  if (!built) return call.answer_error(built.error());
  (void)(*built)->focus();
  call.answer(kNull);
}

Result<Json> open_app_window(std::string_view address, std::string_view main_url,
                             const std::function<Result<std::string>()>& program) {
  auto main = url::parse(main_url);
  if (!main) return error("velto_open_app_window: no panel address");
  auto target = url::parse(address);
  if (!target) return error("bad address");
  if (!on_panel_host(*target, *main)) return error("foreign host refused");
  auto path = program();
  if (!path) return error(path.error());
  auto started = platform::spawn_detached(*path, {target->href()}, {.inherit_stdin = true});
  if (!started) return error(started.error());
  return kNull;
}

void velto_open_app_window(host::Invocation call) {
  auto address = call.text("url");
  if (!address) return call.answer_error(address.error());
  call.answer(open_app_window(*address, build::main_url(), platform::program_path));
}

void tts_available(host::Invocation call) {
  call.answer(Json(shell::tts_available(process_tts_probe())));
}

void tts_speak(host::Invocation call) {
  auto text = call.text("text");
  if (!text) return call.answer_error(text.error());
  auto lang = call.optional_text("lang");
  if (!lang) return call.answer_error(lang.error());
  auto rate = call.optional_f32("rate");
  if (!rate) return call.answer_error(rate.error());
  call.answer(shell::tts_speak(*text, *lang, *rate));
}

void tts_stop(host::Invocation call) { call.answer(shell::tts_stop()); }

}  // namespace velto::shell
