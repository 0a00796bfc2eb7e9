/*
 * Pins down how the fake app and its windows behave, since other tests lean on what they record.
 * One test drives a window through the host interface, then reads the recorded operations back
 * from the fake. The other sends commands through a handler and compares the captured answers, the
 * emitted events and the number of spawned tasks.
 */
#include "support/host_double.hpp"

#include <gtest/gtest.h>

namespace velto::test {
namespace {

TEST(HostDouble, WindowsRecordOperationsUntilUndeliverable) {
  auto app = std::make_shared<FakeApp>();
  host::WindowSpec spec;
  spec.label = "main";
  spec.url = "https://a.example/";
  auto built = app->build_window(spec);
  ASSERT_TRUE(built);
  // The repeated label is refused, yet the refused spec is still recorded, so specs() holds 2.
  auto again = app->build_window(spec);
  ASSERT_FALSE(again);
  EXPECT_EQ(app->specs().size(), 2u);
  EXPECT_EQ(app->window("main"), *built);
  EXPECT_EQ(app->window("other"), nullptr);

  host::Window w = *built;
  w->set_inner_size(800, 600.5);
  w->set_fullscreen(true);
  w->navigate("https://b.example/");
  EXPECT_EQ(*w->url(), "https://b.example/");
  w->load_html("<p>x</p>");
  EXPECT_EQ(*w->url(), "about:blank");
  bool cleared = false;
  w->clear_browsing_data([&] { cleared = true; });
  EXPECT_TRUE(cleared);
  std::vector<bool> focus;
  w->on_focus_change([&](bool f) { focus.push_back(f); });
  auto fake = app->fake_window("main");
  fake->fire_focus(true);
  EXPECT_EQ(focus, std::vector<bool>{true});

  // From here calls fail and leave no record: show() is missing from the list below, which ends at
  // on_focus_change.
  fake->set_undeliverable(true);
  EXPECT_EQ(w->show().error(), kUndeliverableText);
  EXPECT_FALSE(w->url());
  EXPECT_EQ(
      fake->operations(),
      (std::vector<std::string>{"size 800x600.5", "fullscreen on", "navigate https://b.example/",
                                "load_html", "clear_browsing_data", "on_focus_change"}));
}

TEST(HostDouble, CallsCaptureAnswersInlineOrDeferred) {
  auto app = std::make_shared<FakeApp>();
  auto main = app->add_window("main", "https://a.example/");
  host::CommandHandler handler = [](host::Invocation inv) {
    if (inv.command() == "unknown") return false;
    if (inv.command() == "later") {
      auto app = inv.app();
      // The invocation moves to the heap so it outlives the handler, which may return before the
      // task answers.
      app->spawn([inv = std::make_shared<host::Invocation>(std::move(inv))] {
        inv->answer(Json("done"));
      });
      return true;
    }
    auto t = inv.text("t");
    if (!t) {
      inv.answer_error(t.error());
    } else {
      inv.app()->emit("e", Json{{"b", 1}, {"a", *t}});
      inv.answer(Json{{"who", inv.window()->label()}});
    }
    return true;
  };
  EXPECT_EQ(call(handler, "echo", {{"t", "x"}}, main), ok_answer(Json{{"who", "main"}}));
  EXPECT_EQ(app->events(), (std::vector<EmittedEvent>{{"e", R"({"a":"x","b":1})"}}));
  // The handler returns false without answering, so this text comes from outside it.
  EXPECT_EQ(call(handler, "unknown", Json::object(), main),
            (Answer{true, false, "Command unknown not found", false}));
  EXPECT_EQ(call_bytes(handler, "echo", "raw", main),
            error_answer("invalid args `t` for command `echo`: command echo expected a value for "
                         "key t but the IPC call used a bytes payload"));
  EXPECT_EQ(call(handler, "later", Json::object(), main), ok_answer(Json("done")));

  app->defer_tasks(true);
  auto pending = start_call(handler, "later", Json::object(), main);
  EXPECT_TRUE(pending->taken);
  EXPECT_FALSE(pending->answered);
  EXPECT_EQ(app->run_pending(), 1u);
  EXPECT_EQ(*pending, ok_answer(Json("done")));
  // One task ran inline for the earlier call and one was deferred: 1 + 1 = 2.
  EXPECT_EQ(app->spawned_count(), 2u);
}

}  // namespace
}  // namespace velto::test
