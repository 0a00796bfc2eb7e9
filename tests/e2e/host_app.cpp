// A small program on the web-view host for its end-to-end tests: windows from a JSON scenario
// (argv[1]), a trivial command handler, window operations run from a worker thread step by step
// (each waits for a file "go-<n>" in the scenario's folder), and a bare script message handler
// for the benchmark's floor.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/json.hpp"
#include "context/app_context.hpp"
#include "host/application.hpp"
#include "host/gtk_host.hpp"
#include "host/page_scripts.hpp"

using namespace velto;
using namespace velto::host;

namespace {

struct NeverRegistered {};

void say(const std::string& line) {
  std::fprintf(stderr, "host_app: %s\n", line.c_str());
  std::fflush(stderr);
}

bool handle(Invocation call) {
  const std::string& command = call.command();
  if (command == "velto_app_ready") {  // trivial, for the round trip
    call.answer(Json(nullptr));
  } else if (command == "tts_speak") {
    auto text = call.text("text");
    if (!text) return call.answer_error(text.error()), true;
    say("speak " + *text);
    call.answer(Json(*text));
  } else if (command == "pty_resize") {
    auto cols = call.u16("cols");
    if (!cols) return call.answer_error(cols.error()), true;
    call.answer(Json(*cols));
  } else if (command == "sysmon_kill") {
    auto state = call.state<NeverRegistered>("state");
    if (!state) return call.answer_error(state.error()), true;
    call.answer(Json(nullptr));
  } else if (command == "velto_update_chunk") {  // async: answered from a worker
    auto owned = std::make_shared<Invocation>(std::move(call));
    owned->app()->spawn([owned] {
      auto data = owned->text("data");
      if (!data) return owned->answer_error(data.error());
      if (*data == "slow") {  // answers after its window may have gone
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        owned->answer(Json(data->size()));
        return say("slow chunk answered");
      }
      owned->answer(Json(data->size()));
    });
  } else if (command == "velto_gate_show") {  // an event from a thread of its own
    auto event = call.text("event");
    if (!event) return call.answer_error(event.error()), true;
    App app = call.app();
    std::thread([app, event = *event] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      app->emit(event, Json{{"from", "worker"}, {"n", 1}});
    }).detach();
    call.answer(Json(nullptr));
  } else {
    return false;  // morv_devtools and the rest
  }
  return true;
}

void run_op(const Window& window, const Json& op) {
  const std::string name = op.value("op", "");
  Status status = ok_status();
  if (name == "size") status = window->set_inner_size(op["width"], op["height"]);
  if (name == "maximize") status = window->maximize();
  if (name == "unmaximize") status = window->unmaximize();
  if (name == "fullscreen") status = window->set_fullscreen(true);
  if (name == "unfullscreen") status = window->set_fullscreen(false);
  if (name == "above") status = window->set_always_on_top(true);
  if (name == "not_above") status = window->set_always_on_top(false);
  if (name == "undecorated") status = window->set_decorations(false);
  if (name == "decorated") status = window->set_decorations(true);
  if (name == "show") status = window->show();
  if (name == "focus") status = window->focus();
  if (name == "center") status = window->center();
  if (name == "minimize") status = window->minimize();
  if (name == "url") {
    auto url = window->url();
    say("url " + (url ? *url : "error " + url.error()));
  }
  if (name == "navigate") {
    // The address right after the request, before the new document can have committed.
    status = window->navigate(op["url"]);
    auto url = window->url();
    say("navigated, url " + (url ? *url : "error " + url.error()));
  }
  if (name == "close") status = window->close();
  if (name == "close_and_hold") {
    // This thread keeps the handle until the window is gone, then lets it go.
    status = window->close();
    while (window->url()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (name == "clear") status = window->clear_browsing_data([] { say("cleared"); });
  if (name == "terminate")  // as a crash would end it
    status = std::dynamic_pointer_cast<WebWindow>(window)->with_webview(
        [](WebKitWebView* view) { webkit_web_view_terminate_web_process(view); });
  say("op " + name + (status ? " ok" : " failed: " + status.error()));
}

// Steps run from a worker thread: each waits for its go file.
void run_steps(App app, Json steps, std::filesystem::path folder) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto go = folder / ("go-" + std::to_string(i));
    while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Json& step = steps[i];
    if (step.value("op", "") == "exit") {
      app->exit(step.value("code", 0));
      continue;
    }
    if (step.value("op", "") == "flood") {
      // A paced producer, as a terminal's reader is: `events` events "e2e:flood" of `bytes`.
      std::thread([app, events = step.value("events", 0), bytes = step.value("bytes", 0)] {
        const std::string pad(static_cast<size_t>(bytes), 'a');
        for (int n = 0; n < events; ++n)
          app->emit_paced("e2e:flood", Json{{"n", n}, {"pad", pad}}, {});
        say("flood sent");
      }).detach();
      say("op flood ok");
      continue;
    }
    Window window = app->window(step.value("window", "main"));
    if (!window) {
      say("op " + step.value("op", "") + " no window");
      continue;
    }
    run_op(window, step);
  }
}

std::thread::id main_thread;

// Says on which thread the window's content manager goes.
void watch_release(const Window& window, const std::string& label) {
  auto web = std::dynamic_pointer_cast<WebWindow>(window);
  (void)web->with_webview([label](WebKitWebView* view) {
    g_object_weak_ref(
        G_OBJECT(webkit_web_view_get_user_content_manager(view)),
        +[](gpointer data, GObject*) {
          std::unique_ptr<std::string> label(static_cast<std::string*>(data));
          say("released " + *label +
              (std::this_thread::get_id() == main_thread ? " on the main thread" : " elsewhere"));
        },
        new std::string(label));
  });
}

// The floor of the benchmarks: a message is answered with itself, a number N with a text of N
// bytes.
gboolean bare_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  if (!jsc_value_is_number(value)) {
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
  }
  static std::string text;
  text.assign(static_cast<size_t>(jsc_value_to_double(value)), 'A');
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// In the host's own world, the way of a call without the host's scripts and handler: an event
// "__vl_relay_call__" carrying an id is posted as "x" to a bare handler of that world, and its
// answer comes back as "__vl_relay_reply__" with the id.
constexpr const char* kRelayScript = R"JS(
addEventListener("__vl_relay_call__", (e) => {
  const id = e.detail;
  window.webkit.messageHandlers.bare_relay.postMessage("x").then(() =>
    dispatchEvent(new CustomEvent("__vl_relay_reply__", { detail: id })));
});
)JS";

void add_bare_handler(const Window& window, bool relay) {
  auto web = std::dynamic_pointer_cast<WebWindow>(window);
  (void)web->with_webview([relay](WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(bare_reply),
                     nullptr);
    if (!relay) return;
    const std::string world(kIsolatedWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare_relay",
                                                                           world.c_str());
    g_signal_connect(content, "script-message-with-reply-received::bare_relay",
                     G_CALLBACK(bare_reply), nullptr);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    say("usage: host_app SCENARIO-JSON");
    return 2;
  }
  main_thread = std::this_thread::get_id();
  const Json scenario = Json::parse(argv[1]);
  Application application(context::generated_context());
  application.on_command(handle);
  application.on_setup([scenario](const App& app) -> Status {
    if (scenario.contains("fail_setup")) return error(scenario["fail_setup"].get<std::string>());
    for (const Json& w : scenario.value("windows", Json::array())) {
      WindowSpec spec;
      spec.label = w.value("label", "main");
      spec.url = w.value("url", "");
      spec.title = w.value("title", spec.label);
      spec.width = w.value("width", 800.0);
      spec.height = w.value("height", 600.0);
      spec.visible = w.value("visible", true);
      spec.maximized = w.value("maximized", false);
      spec.center = w.value("center", false);
      spec.init_script = w.value("init_script", "");
      const std::string html = w.value("html", "");
      const std::string label = spec.label;
      auto built = app->build_window(std::move(spec));
      if (!built) return error(built.error());
      if (w.value("bare", false)) add_bare_handler(*built, w.value("relay", false));
      if (w.value("watch", false)) watch_release(*built, label);
      (void)(*built)->on_focus_change(
          [label](bool focused) { say("focus " + label + (focused ? " in" : " out")); });
      if (!html.empty()) (void)(*built)->load_html(html);
      say("built " + label);
    }
    // A second window with a taken label fails.
    if (scenario.value("rebuild", false)) {
      WindowSpec again;
      again.label = "main";
      auto built = app->build_window(std::move(again));
      say(built ? "rebuilt main" : "rebuild failed: " + built.error());
    }
    if (scenario.contains("steps"))
      std::thread(
          run_steps, app, scenario["steps"],
          scenario.value("folder", std::string(std::getenv("HOME") ? std::getenv("HOME") : ".")))
          .detach();
    return ok_status();
  });
  const int code = application.run();
  say("exit " + std::to_string(code));
  return code;
}
