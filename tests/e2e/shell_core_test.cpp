// The real shell under the desktop session: the splash and the main window, the readiness
// signal, the offline page, the window commands, a second copy of the shell, and speech.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "context/panel.hpp"
#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/desktop_session.hpp"
#include "support/fake_programs.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/x11.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = "Tirvak";  // the display name in the session's locale

// The milliseconds of "splash: closed after N ms (reason)", or -1.
long splash_ms(const std::string& err, const std::string& reason) {
  std::smatch m;
  const std::regex line("splash: closed after ([0-9]+) ms \\(" + reason + "\\)\n");
  return std::regex_search(err, m, line) ? std::stol(m[1]) : -1;
}

// The shell's windows that carry the display name.
std::vector<x11::Window> titled_windows(pid_t pid) {
  std::vector<x11::Window> out;
  for (auto w : x11::windows_of_pid(pid))
    if (x11::title(w) == kTitle) out.push_back(w);
  return out;
}

bool is_splash(x11::Window w) {
  auto g = x11::geometry(w);
  return g && g->width == 640 && g->height == 400 && !x11::decorated(w);
}

std::optional<x11::Window> main_window(pid_t pid) {
  return x11::wait_window([pid] {
    std::vector<x11::Window> out;
    for (auto w : titled_windows(pid))
      if (!is_splash(w)) out.push_back(w);
    return out;
  });
}

// Not on screen: unmapped, or mapped beyond the screen's left edge.
bool out_of_sight(x11::Window w) {
  auto g = x11::geometry(w);
  return !x11::mapped(w) || !g || g->x + g->width <= 0;
}

Json find_event(const std::vector<Json>& reports, const std::string& event) {
  for (const auto& r : reports)
    if (r.is_object() && r.value("event", "") == event) return r;
  return nullptr;
}

// A shell whose main page is the driver: steps go to `steps`, outcomes come back on `out`.
struct Driven {
  explicit Driven(ShellOptions options = {}) {
    options.args = {out.page("/shell/driver.html?steps=" + steps.token())};
    process = std::make_unique<ShellProcess>(std::move(options));
  }
  // Hands the page one step.
  void send(const Json& step) {
    const auto sent = https_request("POST", steps.url(), step.dump());
    EXPECT_TRUE(sent.ok()) << (sent ? "" : sent.error());
  }
  // Runs one step and gives its outcome report.
  Json step(const Json& step) {
    send(step);
    auto reports = out.wait(++count + 1, 30s);  // the ready report and every step so far
    for (const auto& r : reports)
      if (r.value("event", "") == "step" && r.value("i", -1) == count - 1) return r;
    ADD_FAILURE() << "no outcome for " << step;
    return nullptr;
  }
  Json call(const std::string& cmd, Json args = Json::object()) {
    return step({{"cmd", cmd}, {"args", std::move(args)}});
  }

  ReportChannel out, steps;
  std::unique_ptr<ShellProcess> process;
  int count = 0;
};

TEST(ShellStartup, SplashThenHiddenMainShownMaximizedWhenThePageIsReady) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  const std::string start = channel.page("/app/messenger?standalone=1");
  ShellProcess shell(ShellOptions{shell_binary(), {start}, {}});

  // The splash is up, the main window is not on screen yet.
  auto splash = x11::wait_window([&] {
    std::vector<x11::Window> out;
    for (auto w : titled_windows(shell.pid()))
      if (is_splash(w) && x11::mapped(w)) out.push_back(w);
    return out;
  });
  ASSERT_TRUE(splash);
  EXPECT_TRUE(x11::above(*splash));
  auto main = main_window(shell.pid());
  ASSERT_TRUE(main);
  if (shell.stderr_text().find("splash: closed") == std::string::npos) {
    EXPECT_TRUE(out_of_sight(*main));
  }

  ASSERT_TRUE(shell.wait_for_stderr("splash: closed after", 12000ms)) << shell.stderr_text();
  const long ms = splash_ms(shell.stderr_text(), "page ready");
  EXPECT_GE(ms, 1500) << shell.stderr_text();
  EXPECT_LT(ms, 8000) << shell.stderr_text();  // before the 8 s limit

  EXPECT_TRUE(x11::wait_until([&] { return !out_of_sight(*main) && x11::maximized(*main); }));
  EXPECT_TRUE(x11::wait_until([&] { return !x11::mapped(*splash); }));

  // The page saw its globals before its own scripts ran.
  const Json load = find_event(channel.wait(1), "panel-load");
  ASSERT_TRUE(load.is_object());
  EXPECT_EQ(load["panelUrl"], start);
  EXPECT_EQ(load["bootLang"], "");
  EXPECT_EQ(load["shellGate"], false);
  EXPECT_EQ(load["desktop"], true);
  EXPECT_EQ(load["lang"], nullptr);
}

TEST(ShellStartup, APageThatOptsOutKeepsTheSplashUntilTheTimeLimit) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  ShellProcess shell(
      ShellOptions{shell_binary(), {channel.page("/app/messenger?splash=manual")}, {}});
  ASSERT_TRUE(shell.wait_for_stderr("splash: closed after", 14000ms)) << shell.stderr_text();
  const long ms = splash_ms(shell.stderr_text(), "timeout");
  EXPECT_GE(ms, 8000) << shell.stderr_text();
  EXPECT_LT(ms, 10000) << shell.stderr_text();
  auto main = main_window(shell.pid());
  ASSERT_TRUE(main);
  EXPECT_TRUE(x11::wait_until([&] { return x11::mapped(*main); }));
}

TEST(ShellStartup, APersianLocaleNamesTheWindowsInPersian) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  ShellProcess shell(
      ShellOptions{shell_binary(), {channel.page("/app/messenger")}, {"LC_ALL=fa_IR.UTF-8"}});
  auto named = [&](const std::string& title) {
    std::vector<x11::Window> out;
    for (auto w : x11::windows_of_pid(shell.pid()))
      if (x11::title(w) == title) out.push_back(w);
    return out;
  };
  EXPECT_TRUE(x11::wait_window([&] { return named("تیرواک"); }));
  EXPECT_TRUE(named(kTitle).empty());
}

// The colour of the screen at a point, from a screenshot.
std::optional<std::array<int, 3>> pixel(int x, int y, const std::filesystem::path& dir) {
  const std::string file = (dir / "screen.png").string();
  auto shot = platform::run_program("scrot", {"--overwrite", file});
  if (!shot || !shot->success()) return std::nullopt;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  if (!image) return std::nullopt;
  const int n = gdk_pixbuf_get_n_channels(image);
  const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) + x * n;
  std::array<int, 3> rgb = {p[0], p[1], p[2]};
  g_object_unref(image);
  return rgb;
}

TEST(ShellOffline, ShowsTheOfflinePageAndComesBackWhenTheServiceDoes) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  ReportChannel channel;
  ASSERT_TRUE(take_service_offline(12000ms).ok());
  const auto offline_until = std::chrono::steady_clock::now() + 12000ms;
  ShellProcess shell(ShellOptions{shell_binary(), {channel.page("/app/messenger")}, {}});

  ASSERT_TRUE(shell.wait_for_stderr("splash: closed after", 14000ms)) << shell.stderr_text();
  EXPECT_GE(splash_ms(shell.stderr_text(), "timeout"), 8000) << shell.stderr_text();
  auto main = main_window(shell.pid());
  ASSERT_TRUE(main);
  ASSERT_TRUE(x11::wait_until([&] { return x11::mapped(*main); }));
  // The offline page's dark background, while the service is still away.
  std::this_thread::sleep_for(500ms);
  auto g = x11::geometry(*main);
  ASSERT_TRUE(g);
  if (std::chrono::steady_clock::now() < offline_until) {
    auto rgb = pixel(g->x + 10, g->y + 10, shell.dir().path());
    ASSERT_TRUE(rgb) << "no screenshot (scrot)";
    EXPECT_EQ(*rgb, (std::array<int, 3>{0x0b, 0x12, 0x20}));
  }
  // Back within about 10 s of the service's return.
  while (!https_request("GET", channel.url(), {}, true, 1000ms).ok())
    std::this_thread::sleep_for(200ms);
  auto reports = channel.wait(1, 15000ms);
  const Json load = find_event(reports, "panel-load");
  ASSERT_TRUE(load.is_object()) << shell.stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - offline_until, 15s);
}

// The text of the page in the window, as a user copies it (all of it, to the clipboard).
std::string copied_page_text(x11::Window window) {
  static const bool gtk = gtk_init_check(nullptr, nullptr);
  if (!gtk) return "no display for the clipboard";
  auto g = x11::geometry(window);
  if (!g) return "no window";
  auto run = platform::run_program(
      "xdotool", {"windowactivate", "--sync", std::to_string(window), "mousemove",
                  std::to_string(g->x + 12), std::to_string(g->y + 12), "click", "1", "key",
                  "--clearmodifiers", "ctrl+a", "ctrl+c"});
  if (!run || !run->success()) return "xdotool failed";
  std::this_thread::sleep_for(300ms);
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

TEST(ShellOffline, AnHttpErrorStatusShowsTheOfflinePageWithItsStatus) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  const std::string start = "https://" + std::string(build::kPanelHost) + "/status/401";
  ShellProcess shell(ShellOptions{shell_binary(), {start}, {}});
  ASSERT_TRUE(shell.wait_for_stderr("splash: closed after", 14000ms)) << shell.stderr_text();
  auto main = main_window(shell.pid());
  ASSERT_TRUE(main);
  ASSERT_TRUE(x11::wait_until([&] { return x11::mapped(*main); }));
  const std::string text = copied_page_text(*main);
  EXPECT_NE(text.find("The Velto server cannot be reached."), std::string::npos) << text;
  EXPECT_NE(text.find("کدِ خطا · error 17"), std::string::npos) << text;
  EXPECT_EQ(text.find("status 401"), std::string::npos) << text;  // the server's own page
}

TEST(ShellWindows, WindowControlChangesTheRealWindow) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Driven shell;
  ASSERT_TRUE(find_event(shell.out.wait(1), "driver-ready").is_object());
  ASSERT_TRUE(shell.process->wait_for_stderr("splash: closed after", 12000ms));
  auto main = main_window(shell.process->pid());
  ASSERT_TRUE(main);
  ASSERT_TRUE(x11::wait_until([&] { return x11::mapped(*main) && x11::maximized(*main); }));

  struct Check {
    Json args;
    std::function<bool()> holds;
  };
  // Centred on the 1280 x 800 screen, the title bar above the client area allowed for.
  auto centred = [](const x11::Geometry& g) {
    return std::abs(g.x + g.width / 2 - 640) <= 8 && std::abs(g.y + g.height / 2 - 400) <= 30;
  };
  const std::vector<Check> checks = {
      {{{"op", "size"}, {"width", 900}, {"height", 600}},
       [&] {
         auto g = x11::geometry(*main);
         return g && g->width == 900 && g->height == 600 && !x11::maximized(*main) &&
                centred(*g);
       }},
      {{{"op", "maximize"}}, [&] { return x11::maximized(*main); }},
      {{{"op", "fullscreen"}}, [&] { return x11::fullscreen(*main); }},
      // Clamped to 320 x 240, then held at main's minimum size (the default 1280 x 800 does
      // not fit the test screen).
      {{{"op", "size"}, {"width", 100}, {"height", 100}},
       [&] {
         auto g = x11::geometry(*main);
         return g && g->width == 480 && g->height == 360 && !x11::fullscreen(*main) &&
                centred(*g);
       }},
      {{{"op", "ontop"}}, [&] { return x11::above(*main); }},
      {{{"op", "notontop"}}, [&] { return !x11::above(*main); }},
      {{{"op", "frameless"}}, [&] { return !x11::decorated(*main); }},
      {{{"op", "framed"}}, [&] { return x11::decorated(*main); }},
      {{{"op", "minimize"}}, [&] { return !x11::mapped(*main); }},
      {{{"op", "front"}}, [&] { return x11::mapped(*main); }},
  };
  for (const auto& check : checks) {
    const Json outcome = shell.call("velto_window_ctl", check.args);
    EXPECT_EQ(outcome["ok"], true) << check.args << outcome;
    EXPECT_TRUE(x11::wait_until(check.holds)) << check.args << " at " << [&] {
      auto g = x11::geometry(*main);
      return g ? std::to_string(g->x) + "," + std::to_string(g->y) + " " +
                     std::to_string(g->width) + "x" + std::to_string(g->height)
               : std::string("?");
    }();
  }
  EXPECT_EQ(shell.call("velto_window_ctl", {{"op", "hide"}})["error"],
            "velto_window_ctl: unknown op");

  // Closing the last window ends the shell (the page may be gone before it can report).
  shell.send({{"cmd", "velto_window_ctl"}, {"args", {{"op", "close"}}}});
  auto status = shell.process->wait_exit(10000ms);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

TEST(ShellWindows, OpensReusesAndRefusesWindowsAndStartsASecondCopy) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  Driven shell;
  ASSERT_TRUE(find_event(shell.out.wait(1), "driver-ready").is_object());
  const std::string panel = "https://" + std::string(build::kPanelHost);

  ReportChannel opened;
  EXPECT_EQ(shell.call("velto_open_window", {{"url", opened.page("/app/game?x=1")},
                                             {"label", "velto battle!"},
                                             {"title", "shell-e2e-opened"},
                                             {"width", 200},
                                             {"height", 500}})["ok"],
            true);
  auto window = x11::wait_window([] { return x11::windows_by_title("shell-e2e-opened"); });
  ASSERT_TRUE(window);
  const Json load = find_event(opened.wait(1), "panel-load");
  ASSERT_TRUE(load.is_object());
  EXPECT_EQ(load["panelUrl"], std::string(build::main_url()));
  EXPECT_EQ(load["desktop"], true);
  EXPECT_TRUE(x11::wait_until([&] {
    auto g = x11::geometry(*window);
    return g && g->width == 480 && g->height == 500;
  }));

  // The same label again: the window is only brought to the front.
  EXPECT_EQ(shell.call("velto_open_window", {{"url", panel + "/app/other"},
                                             {"label", "veltobattle"},
                                             {"title", "other"}})["ok"],
            true);
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(x11::windows_by_title("shell-e2e-opened").size(), 1u);
  EXPECT_TRUE(x11::windows_by_title("other").empty());
  EXPECT_EQ(opened.all().size(), 1u);

  EXPECT_EQ(shell.call("velto_open_window", {{"url", "https://foreign.localhost/app/x"}})["error"],
            "velto_open_window: foreign host refused");
  EXPECT_EQ(shell.call("velto_open_app_window", {{"url", "/app/x"}})["error"], "bad address");

  // A second process of the shell on the given page, with windows of its own.
  ReportChannel second;
  const Json started = shell.call("velto_open_app_window", {{"url", second.page("/app/terminal")}});
  EXPECT_EQ(started["ok"], true) << started;
  const Json second_load = find_event(second.wait(1, 30s), "panel-load");
  ASSERT_TRUE(second_load.is_object());
  EXPECT_EQ(second_load["panelUrl"], second.page("/app/terminal"));
  bool other_process = false;
  EXPECT_TRUE(x11::wait_until(
      [&] {
        for (auto w : x11::windows_by_title(kTitle)) {
          const auto mine = x11::windows_of_pid(shell.process->pid());
          if (std::find(mine.begin(), mine.end(), w) == mine.end()) other_process = true;
        }
        return other_process;
      },
      15000ms));
}

TEST(ShellSpeech, SpeaksThroughSpdSayFromThePageMessages) {
  VELTO_REQUIRE_DESKTOP_SESSION();
  FakePrograms fakes;
  fakes.add("which");
  fakes.add("spd-say");
  Driven shell;
  ASSERT_TRUE(find_event(shell.out.wait(1), "driver-ready").is_object());
  EXPECT_EQ(shell.call("tts_available")["value"], true);
  shell.step(
      {{"post",
        {{"type", "velto.tts.speak"}, {"text", "-salaam"}, {"lang", "fa-IR"}, {"rate", 1.5}}}});
  EXPECT_TRUE(x11::wait_until([&] { return fakes.calls("spd-say").size() >= 2; }));
  shell.step({{"post", {{"type", "velto.tts.stop"}}}});
  EXPECT_TRUE(x11::wait_until([&] { return fakes.calls("spd-say").size() >= 3; }));
  EXPECT_EQ(fakes.calls("spd-say"),
            (std::vector<std::vector<std::string>>{
                {"-C"}, {"-r", "50", "-l", "fa", "--", "-salaam"}, {"-C"}}));
  EXPECT_EQ(
      shell.call("tts_speak", {{"text", "x"}, {"rate", "fast"}})["error"].get<std::string>().rfind(
          "invalid args `rate` for command `tts_speak`: ", 0),
      0u);
}

}  // namespace
}  // namespace velto::test
