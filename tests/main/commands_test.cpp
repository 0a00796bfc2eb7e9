/*
 * Drives the shell's commands through their dispatcher against a fake application whose windows
 * record each host operation as a string, so a test can compare both the answer a page gets and
 * what was done to its window. A call names the command, its JSON arguments and the calling
 * window; the answer carries either a result or an error text. Opened windows are checked through
 * the specs the fake application collects, and started programs through fake executables that log
 * their arguments. The ready flag outlives a single test, so the test that uses it puts it back.
 */
#include "main/commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.hpp"
#include "context/panel.hpp"
#include "context/permissions.hpp"
#include "host/own_page.hpp"
#include "main/bridge_script.hpp"
#include "main/command_names.hpp"
#include "main/dispatcher.hpp"
#include "main/splash.hpp"
#include "platform/process.hpp"
#include "support/fake_programs.hpp"
#include "support/host_double.hpp"

namespace velto::shell {
namespace {

using test::call;
using test::error_answer;
using test::ok_answer;
using Ops = std::vector<std::string>;

// Has no trailing slash and no port, so the cases can append either a path or ":8443".
const std::string kPanel = "https://" + std::string(build::kPanelHost);

TEST(Dispatcher, TakesTheShellsCommandsByExactName) {
  // Every name of the table has its body.
  for (const auto& entry : kCommandNames) {
    EXPECT_NE(command_body(entry.name), nullptr) << entry.name;
  }

  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", kPanel + "/app/messenger");
  // Near misses of real names: other case, a trailing blank, a missing last letter, the empty
  // name. The lookup must not fold case, trim or match a prefix.
  for (const std::string name : {"TTS_SPEAK", "tts_speak ", "tts_spea", "morv_devtools", "",
                                 "velto_signin_State", "FM_ROOTS"}) {
    EXPECT_EQ(call(command_dispatcher, name, Json::object(), main),
              (test::Answer{true, false, "Command " + name + " not found", false}))
        << name;
  }
}

TEST(Dispatcher, SpawnsAsyncCommandsAndRunsSyncOnesAtOnce) {
  auto app = std::make_shared<test::FakeApp>();
  // Spawned tasks now wait for run_pending, which lets the test look at a call between being taken
  // and being answered.
  app->defer_tasks(true);
  auto main = app->add_window("main", kPanel + "/app/messenger");
  // The number 5 is a wrong type for `op`, so reading the arguments must fail. That the failure
  // shows up only after run_pending proves the reading happens inside the spawned task.
  auto pending = test::start_call(command_dispatcher, "velto_window_ctl", Json{{"op", 5}}, main);
  EXPECT_TRUE(pending->taken);
  EXPECT_FALSE(pending->answered);  // not even the arguments are read yet
  auto second =
      test::start_call(command_dispatcher, "velto_window_ctl", Json{{"op", "maximize"}}, main);
  EXPECT_EQ(app->spawned_count(), 2u);
  // A synchronous command is answered at once, even with two tasks still queued ahead of it.
  auto sync = test::start_call(command_dispatcher, "velto_gate_open", Json::object(), main);
  EXPECT_TRUE(sync->answered);
  app->run_pending();
  EXPECT_TRUE(pending->answered);
  EXPECT_FALSE(pending->ok);
  // rfind with position 0 is a prefix test. The rest of the text describes the type mismatch and
  // is left open here.
  EXPECT_EQ(pending->text.rfind("invalid args `op` for command `velto_window_ctl`: ", 0), 0u)
      << pending->text;
  EXPECT_EQ(*second, ok_answer(nullptr));
}

TEST(OwnPage, OnlyMainOnAnHttpsPageOfThePanelHost) {
  struct Case {
    std::string label, url;
    bool own;
  };
  // Label, scheme and host decide; port, path, query and fragment do not. The label must be
  // exactly "main", while the scheme may be in any case. Plain http on the right host is refused,
  // and so is a battle window showing a panel page.
  const std::vector<Case> cases = {
      {"main", kPanel + "/app/messenger?standalone=1", true},
      {"main", kPanel + "/anything/else#x", true},
      {"main", kPanel + ":8443/app/x", true},
      {"main", "HTTPS://" + std::string(build::kPanelHost) + "/app/x", true},
      {"main", "http://" + std::string(build::kPanelHost) + "/app/x", false},
      {"main", "https://evil.example/app/messenger", false},
      {"main", "about:blank", false},
      {"main", "velto://localhost/index.html", false},
      {"main", "", false},
      {"Main", kPanel + "/app/messenger", false},
      {"velto-battle-1", kPanel + "/app/messenger", false},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<test::FakeApp>();
    auto window = app->add_window(c.label, c.url);
    EXPECT_EQ(host::is_own_page(window), c.own) << c.label << " " << c.url;
  }
  auto app = std::make_shared<test::FakeApp>();
  auto gone = app->add_window("main", kPanel + "/");
  // The window still has a good label and address, but it can no longer be asked for them, and
  // that must count as not its own page.
  gone->set_undeliverable(true);
  EXPECT_FALSE(host::is_own_page(gone));
  EXPECT_FALSE(host::is_own_page(app->add_window("main2", kPanel + "/"), "not a url"));
}

TEST(GateAndReady, AnswerPerCaller) {
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", kPanel + "/app/messenger");
  auto battle = app->add_window("velto-battle-x", kPanel + "/app/messenger");
  auto splash = app->add_window("splash", "velto://localhost/splash.html");

  // Both names behave alike: the main window is shown and nothing else. The battle window has the
  // same address as main, so its refusal rests on the label alone.
  for (const std::string name : {"velto_gate_open", "velto_gate_show"}) {
    main->clear_operations();
    EXPECT_EQ(call(command_dispatcher, name, Json::object(), main), ok_answer(nullptr));
    EXPECT_EQ(main->operations(), Ops{"show"});  // shown, not focused
    EXPECT_EQ(call(command_dispatcher, name, Json::object(), battle),
              error_answer("gate: not the application's own page"));
    EXPECT_TRUE(battle->operations().empty());
  }
  EXPECT_TRUE(splash->operations().empty());

  // app_ready() hands out a reference to a flag shared by the whole process. It is cleared here
  // and again at the end so the outcome does not depend on which tests ran before.
  app_ready() = false;
  EXPECT_EQ(call(command_dispatcher, "velto_app_ready", Json::object(), battle),
            error_answer("ready: not the application's own page"));
  EXPECT_FALSE(app_ready());
  // Now the label is right and only the scheme is wrong, which must leave the flag unset as well.
  main->set_url("http://" + std::string(build::kPanelHost) + "/");
  EXPECT_EQ(call(command_dispatcher, "velto_app_ready", Json::object(), main),
            error_answer("ready: not the application's own page"));
  EXPECT_FALSE(app_ready());
  main->set_url(kPanel + "/app/messenger");
  // Reporting ready a second time is no error, so a page that reloads may send it again.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(command_dispatcher, "velto_app_ready", Json::object(), main),
              ok_answer(nullptr));
  EXPECT_TRUE(app_ready());
  app_ready() = false;
}

TEST(GateAndReady, AFailedShowAnswersTheHostsText) {
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", kPanel + "/app/messenger");
  // The address read succeeds, then the window goes before the show.
  struct Gone : test::FakeWindow {
    using FakeWindow::FakeWindow;
    // Fails without calling the base class, while the address can still be read. The own-page
    // check therefore passes and the error can come only from the show.
    Status show() override { return error(test::kUndeliverableText); }
  };
  // Built directly and not through add_window, so the application does not hold it; that is why
  // the call below passes the application itself.
  auto gone = std::make_shared<Gone>("main", kPanel + "/app/messenger", app);
  EXPECT_EQ(call(command_dispatcher, "velto_gate_show", Json::object(), gone, app),
            error_answer(test::kUndeliverableText));
}

TEST(WindowCtl, EachOpRequestsItsOperations) {
  struct Case {
    Json args;
    Ops operations;
  };
  // For "size", leaving fullscreen and maximized state comes before the resize, and centring comes
  // last because it depends on the new size. A missing or null side falls back to 1280 or 800.
  // Given sides are clamped: width 100 becomes 320 and height 100000 becomes 4320, while 1024.5
  // lies in range and keeps its fraction. Other ops ignore a width, as "ontop" shows.
  const std::vector<Case> cases = {
      {{{"op", "size"}}, {"fullscreen off", "unmaximize", "size 1280x800", "center"}},
      {{{"op", "size"}, {"width", 100}, {"height", 100000}},
       {"fullscreen off", "unmaximize", "size 320x4320", "center"}},
      {{{"op", "size"}, {"width", 1024.5}, {"height", nullptr}},
       {"fullscreen off", "unmaximize", "size 1024.5x800", "center"}},
      {{{"op", "close"}}, {"close"}},
      {{{"op", "front"}}, {"show", "focus"}},
      {{{"op", "ontop"}, {"width", 5}}, {"always_on_top on"}},
      {{{"op", "notontop"}}, {"always_on_top off"}},
      {{{"op", "framed"}}, {"decorations on"}},
      {{{"op", "frameless"}}, {"decorations off"}},
      {{{"op", "maximize"}}, {"maximize"}},
      {{{"op", "minimize"}}, {"minimize"}},
      {{{"op", "fullscreen"}}, {"fullscreen on"}},
  };
  for (const auto& c : cases) {
    auto app = std::make_shared<test::FakeApp>();
    // The label is not "main", yet each op succeeds: this command acts on the window that calls it
    // and has no own-page check.
    auto window = app->add_window("velto-battle-1", kPanel + "/");
    EXPECT_EQ(call(command_dispatcher, "velto_window_ctl", c.args, window), ok_answer(nullptr))
        << c.args;
    EXPECT_EQ(window->operations(), c.operations) << c.args;
  }
}

TEST(WindowCtl, RefusesUnknownOpsAndMistypedSizes) {
  auto app = std::make_shared<test::FakeApp>();
  auto window = app->add_window("main", kPanel + "/");
  // Ops match exactly, so "Size" is as unknown as the empty string. There is no op to undo
  // minimize or fullscreen by these names.
  for (const std::string op : {"Size", "hide", "restore", "unfullscreen", ""}) {
    EXPECT_EQ(call(command_dispatcher, "velto_window_ctl", Json{{"op", op}}, window),
              error_answer("velto_window_ctl: unknown op"));
  }
  // "close" has no use for a height, but all arguments are read before the op is chosen. The
  // string "9" thus stops the call, and the window stays open.
  auto typed =
      call(command_dispatcher, "velto_window_ctl", Json{{"op", "close"}, {"height", "9"}}, window);
  EXPECT_EQ(typed.text.rfind("invalid args `height` for command `velto_window_ctl`: ", 0), 0u);
  EXPECT_EQ(call(command_dispatcher, "velto_window_ctl", Json::object(), window),
            error_answer("invalid args `op` for command `velto_window_ctl`: command "
                         "velto_window_ctl missing required key op"));
  EXPECT_TRUE(window->operations().empty());
}

TEST(WindowCtl, AReportedFailureEndsTheOp) {
  // The overrides return an error without recording anything, so the recorded list holds just the
  // steps that ran before the failing one.
  struct FocusFails : test::FakeWindow {
    using FakeWindow::FakeWindow;
    Status focus() override { return error("no focus"); }
    Status set_inner_size(double, double) override { return error("no size"); }
  };
  auto app = std::make_shared<test::FakeApp>();
  auto window = std::make_shared<FocusFails>("main", kPanel + "/", app);
  EXPECT_EQ(call(command_dispatcher, "velto_window_ctl", Json{{"op", "front"}}, window, app),
            error_answer("no focus"));
  // The show that came before the failed focus is not undone.
  EXPECT_EQ(window->operations(), Ops{"show"});
  window->clear_operations();
  EXPECT_EQ(call(command_dispatcher, "velto_window_ctl", Json{{"op", "size"}}, window, app),
            error_answer("no size"));
  EXPECT_EQ(window->operations(), (Ops{"fullscreen off", "unmaximize"}));  // no centre
}

TEST(OpenWindow, BuildsOnThePanelHostOnly) {
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", kPanel + "/app/messenger");
  // A relative or empty address cannot be parsed on its own and is "bad". One that parses but has
  // another host, or http in place of https, is "foreign". The two texts tell the page which check
  // failed.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"http://" + std::string(build::kPanelHost) + "/x",
       "velto_open_window: foreign host refused"},
      {"https://other.example/x", "velto_open_window: foreign host refused"},
      {"/app/x", "velto_open_window: bad address"},
      {"", "velto_open_window: bad address"},
  };
  for (const auto& [address, text] : refused)
    EXPECT_EQ(call(command_dispatcher, "velto_open_window", Json{{"url", address}}, main),
              error_answer(text))
        << address;
  EXPECT_TRUE(app->specs().empty());

  // One call covers the clean-up of every field. The host is lowercased while port, query and
  // fragment stay; the label loses its blank and "!", giving "veltobattle"; width 200 is raised to
  // 480; the absent height becomes 800 and the absent title the default one.
  EXPECT_EQ(call(command_dispatcher, "velto_open_window",
                 Json{{"url", "https://APP.velto.localhost:8443/app/game?x=1#y"},
                      {"label", "velto battle!"},
                      {"width", 200}},
                 main),
            ok_answer(nullptr));
  ASSERT_EQ(app->specs().size(), 1u);
  const auto spec = app->specs()[0];
  EXPECT_EQ(spec.label, "veltobattle");
  EXPECT_EQ(spec.url, kPanel + ":8443/app/game?x=1#y");
  EXPECT_EQ(spec.title, "ولتو");
  EXPECT_EQ(spec.width, 480);
  EXPECT_EQ(spec.height, 800);
  EXPECT_TRUE(spec.focused);
  // The panel address is set as a global ahead of the bridge script, so it is defined by the time
  // the bridge runs. It is the build's main address, not the one being opened.
  EXPECT_EQ(spec.init_script, "window.__VL_PANEL_URL=\"" + std::string(build::main_url()) +
                                  "\";\n" + std::string(bridge_script()));
  EXPECT_EQ(app->fake_window("veltobattle")->operations(), Ops{"focus"});
}

TEST(OpenWindow, ReusesALabelAndKeepsAnEmptyTitle) {
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", kPanel + "/app/messenger");
  // Without a label the window is called "velto-game". An empty title is kept as given; only an
  // absent one gets the default.
  const Json first = {{"url", kPanel + "/a"}, {"title", ""}};
  EXPECT_EQ(call(command_dispatcher, "velto_open_window", first, main), ok_answer(nullptr));
  ASSERT_EQ(app->specs().size(), 1u);
  EXPECT_EQ(app->specs()[0].label, "velto-game");
  EXPECT_EQ(app->specs()[0].title, "");

  auto game = app->fake_window("velto-game");
  // Drops the focus recorded when the window was built, so the list below belongs to the second
  // call alone.
  game->clear_operations();
  EXPECT_EQ(call(command_dispatcher, "velto_open_window",
                 Json{{"url", kPanel + "/b"}, {"label", "velto-game"}, {"title", "T"}}, main),
            ok_answer(nullptr));
  // A label already in use brings that window forward and builds nothing: the count of specs stays
  // at 1 and the new title goes unused.
  EXPECT_EQ(app->specs().size(), 1u);
  EXPECT_EQ(game->operations(), (Ops{"show", "focus"}));

  // The calling window can be named too; it is looked up by label like the others.
  main->clear_operations();
  EXPECT_EQ(call(command_dispatcher, "velto_open_window",
                 Json{{"url", kPanel + "/c"}, {"label", "main"}}, main),
            ok_answer(nullptr));
  EXPECT_EQ(main->operations(), (Ops{"show", "focus"}));
  EXPECT_EQ(app->specs().size(), 1u);
}

TEST(OpenAppWindow, StartsTheProgramWithTheSerialisedAddress) {
  test::FakePrograms fakes(true);
  fakes.add("copy");
  const std::string copy = fakes.dir() + "/bin/copy";
  // The path is supplied by a callable, so the tests can swap in a fake executable or a failing
  // lookup for the running program.
  const auto program = [&]() -> Result<std::string> { return copy; };
  const std::string main_url(build::main_url());

  EXPECT_EQ(open_app_window("/app/x", main_url, program).error(), "bad address");
  EXPECT_EQ(open_app_window("https://other.example/", main_url, program).error(),
            "foreign host refused");
  EXPECT_EQ(open_app_window("http://" + std::string(build::kPanelHost), main_url, program).error(),
            "foreign host refused");
  // Here the target address is fine and the panel address is the one that cannot be parsed. It
  // gets its own text, since the caller's input is not to blame.
  EXPECT_EQ(open_app_window(kPanel, "nope", program).error(),
            "velto_open_app_window: no panel address");
  const auto no_path = [] {
    return Result<std::string>(error("No such file or directory (os error 2)"));
  };
  EXPECT_EQ(open_app_window(kPanel, main_url, no_path).error(),
            "No such file or directory (os error 2)");
  // The lookup succeeds but the start fails; the system's error text reaches the caller in the
  // same form as a failed lookup.
  EXPECT_EQ(open_app_window(kPanel, main_url, [] { return Result<std::string>("/nonexistent/x"); })
                .error(),
            "No such file or directory (os error 2)");

  // The started program gets the parsed address written out again, not the raw input: outer blanks
  // go, scheme and host become lowercase, and the blank in the query becomes %20.
  auto started =
      open_app_window("  HTTPS://APP.velto.localhost/app/terminal?a b", main_url, program);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(*started, Json(nullptr));
  // The started program runs on its own, so its log may still be empty when the call returns.
  // Polling with a limit avoids both a fixed sleep and an endless wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fakes.calls("copy").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fakes.calls("copy"),
            (std::vector<std::vector<std::string>>{{kPanel + "/app/terminal?a%20b"}}));
}

TEST(OpenAppWindow, ProgramPathIsThisProgram) {
  auto path = platform::program_path();
  ASSERT_TRUE(path.ok());
  // Relies on the test executable having "main_test" in its path; renaming the target breaks this
  // check.
  EXPECT_NE(path->find("main_test"), std::string::npos) << *path;
}

TEST(SpeechCommands, ReadTheirArguments) {
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", kPanel + "/app/messenger");
  test::FakePrograms fakes(true);
  fakes.add("which");
  fakes.add("spd-say");
  EXPECT_EQ(call(command_dispatcher, "tts_speak", Json::object(), main),
            error_answer("invalid args `text` for command `tts_speak`: command tts_speak missing "
                         "required key text"));
  auto rate = call(command_dispatcher, "tts_speak", Json{{"text", "a"}, {"rate", "1"}}, main);
  EXPECT_EQ(rate.text.rfind("invalid args `rate` for command `tts_speak`: ", 0), 0u) << rate.text;
  auto lang = call(command_dispatcher, "tts_speak", Json{{"text", "a"}, {"lang", 5}}, main);
  EXPECT_EQ(lang.text.rfind("invalid args `lang` for command `tts_speak`: ", 0), 0u) << lang.text;
  // No program was looked up, so a bad argument is reported before any speech work starts.
  EXPECT_TRUE(fakes.calls("which").empty());

  // Null counts as absent for both optional arguments: the rate becomes "0" and no language option
  // is passed.
  EXPECT_EQ(call(command_dispatcher, "tts_speak",
                 Json{{"text", "hi"}, {"rate", nullptr}, {"lang", nullptr}}, main),
            ok_answer(nullptr));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits for two calls because each speak first runs spd-say with "-C" to cancel earlier speech
  // and then runs it again with the text. The "--" keeps a text that begins with a dash from being
  // read as an option.
  while (fakes.calls("spd-say").size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fakes.calls("spd-say"),
            (std::vector<std::vector<std::string>>{{"-C"}, {"-r", "0", "--", "hi"}}));
  EXPECT_EQ(call(command_dispatcher, "tts_stop", Json::object(), main), ok_answer(nullptr));
  // A body of raw bytes instead of JSON does no harm to a command that reads no arguments.
  EXPECT_EQ(test::call_bytes(command_dispatcher, "tts_available", "raw", main).ok, true);
}

}  // namespace
}  // namespace velto::shell
