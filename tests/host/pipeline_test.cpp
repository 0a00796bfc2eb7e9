/*
 * Drives run_call from the sent key and text to the answer, with a fake application in place of a
 * real one. The fixture's two handlers record the commands they are given, so a test can check
 * both what was answered and whether a handler was reached. Tests replace a handler where they
 * need other behaviour, such as answering twice or from another thread. The last test checks
 * answer_once by itself.
 */
#include "host/pipeline.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "build_settings.hpp"
#include "support/host_double.hpp"

namespace velto::host {
namespace {

using context::PageOrigin;

// Sets scheme and host and leaves the local flag at its default, so what such a page may call
// depends on its host.
PageOrigin remote(std::string host) {
  PageOrigin page;
  page.scheme = "https";
  page.host = std::move(host);
  return page;
}

PageOrigin local_page() {
  PageOrigin page;
  page.local = true;
  return page;
}

const PageOrigin kLocal = local_page();
const PageOrigin kPanel = remote(std::string(build::kPanelHost));
const PageOrigin kForeign = remote("example.com");

struct Calls {
  std::vector<std::string> core, app;
};

// A call as the host's page script sends it: the key beside the message.
struct Sent {
  std::string key, text;
};

// The key stays out of the JSON text, so a case can pair a good key with broken text or a wrong
// key with a good message.
Sent message(std::string_view key, std::string_view cmd, const Json& args = Json::object()) {
  return {std::string(key), to_json_text(Json{{"id", "1"}, {"cmd", cmd}, {"args", args}})};
}

class Pipeline : public ::testing::Test {
 protected:
  Pipeline() {
    // Made anew for each test, as gtest builds a fresh fixture, so tests must take the key from
    // context and not from a constant.
    context.key = make_invoke_key();
    context.app = app;
    context.core = [this](Invocation inv) {
      calls.core.push_back(inv.command());
      inv.answer(Json("core"));
      return true;
    };
    // Takes every command whose name starts with "velto_" or "tts_", as a dispatcher would.
    context.handler = [this](Invocation inv) {
      // Recorded before the prefix check, so a command the handler declines, like morv_devtools,
      // is listed too.
      calls.app.push_back(inv.command());
      if (!inv.command().starts_with("velto_") && !inv.command().starts_with("tts_")) return false;
      // Lets a case choose the answer: "hi" comes back as "hi", no member gives "app", and a
      // number gives the error text.
      auto text = inv.optional_text("say");
      if (!text) {
        inv.answer_error(text.error());
      } else {
        inv.answer(Json(text->value_or("app")));
      }
      return true;
    };
  }

  std::vector<std::pair<bool, std::string>> run(const Sent& sent, const std::string& label,
                                                const PageOrigin& page) {
    // The callback writes to this local by reference, so run() suits handlers that answer before
    // run_call returns. The test with late answers calls run_call itself.
    std::vector<std::pair<bool, std::string>> answers;
    // Windows are reused by label, since many cases in one test call from "main".
    auto caller = app->fake_window(label);
    if (!caller) caller = app->add_window(label);
    run_call(context, sent.key, sent.text, caller, page,
             [&](bool ok, std::string t) { answers.emplace_back(ok, std::move(t)); });
    return answers;
  }

  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  CallContext context;
  Calls calls;
};

// The cases pin which refusal wins when several apply: a wrong key with unreadable text reports
// the key, and a right key with unreadable text reports the message, even from a foreign page.
TEST_F(Pipeline, OrderOfOutcomes) {
  const std::string& key = context.key;
  struct Case {
    Sent sent;
    std::string label;
    PageOrigin page;
    bool ok;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {message(key, "tts_stop"), "main", kLocal, true, R"("app")"},
      {message(key, "velto_app_ready", {{"say", "hi"}}), "main", kPanel, true, R"("hi")"},
      {message(key, "tts_stop", {{"say", 1}}), "private-1", kLocal, false,
       "invalid args `say` for command `tts_stop`: invalid type: integer `1`, expected a string"},
      {message(key, "host:event:listen"), "main", kLocal, true, R"("core")"},
      {message(key, "morv_devtools"), "main", kLocal, false, "Command morv_devtools not found"},
      {message(key, "velto_window_ctl"), "splash", kLocal, false,
       "Command velto_window_ctl not allowed by ACL"},
      {message(key, "tts_stop"), "main", kForeign, false, "Command tts_stop not allowed by ACL"},
      {message(key, "status"), "main", kLocal, false, "Command status not allowed by ACL"},
      {message(key, "host:window:set_size"), "main", kLocal, false,
       "Command host:window:set_size not allowed by ACL"},
      {message(key, "TTS_STOP"), "main", kLocal, false, "Command TTS_STOP not allowed by ACL"},
      // The key is checked before anything else, even for a command nobody may call.
      {message("wrong-key-of-twenty!", "status"), "splash", kForeign, false,
       std::string(kInvalidKeyText)},
      {message(key.substr(0, 19), "tts_stop"), "main", kLocal, false, std::string(kInvalidKeyText)},
      {message("", "tts_stop"), "main", kLocal, false, std::string(kInvalidKeyText)},
      {{key, "not json"}, "splash", kForeign, false, std::string(kInvalidMessageText)},
      {{"wrong-key-of-twenty!", "not json"}, "main", kLocal, false, std::string(kInvalidKeyText)},
  };
  for (const auto& c : cases) {
    auto answers = run(c.sent, c.label, c.page);
    ASSERT_EQ(answers.size(), 1u) << c.sent.text;
    EXPECT_EQ(answers[0], std::make_pair(c.ok, c.answer)) << c.sent.text << " from " << c.label;
  }
  // Only admitted calls reached a handler, and only the right one.
  EXPECT_EQ(calls.core, std::vector<std::string>{"host:event:listen"});
  // The second tts_stop is the call with a number for `say`: it was admitted and failed in the
  // handler. morv_devtools was admitted too, but the handler declined it, which gives "not found"
  // instead of "not allowed".
  EXPECT_EQ(calls.app,
            (std::vector<std::string>{"tts_stop", "velto_app_ready", "tts_stop", "morv_devtools"}));
}

TEST_F(Pipeline, CallerAndApplicationReachTheCommand) {
  std::string seen;
  context.handler = [&](Invocation inv) {
    // Compares shared pointers, so the command must see the very application object of the
    // context, not an equal one.
    seen = inv.window()->label() + " " + (inv.app() == app ? "app" : "other");
    inv.answer(Json(nullptr));
    return true;
  };
  auto answers = run(message(context.key, "tts_stop"), "velto-battle-3", kLocal);
  EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{{true, "null"}}));
  EXPECT_EQ(seen, "velto-battle-3 app");
}

TEST_F(Pipeline, AnsweredExactlyOnce) {
  // A handler that answers and then claims it did not take the call.
  context.handler = [](Invocation inv) {
    // Returning false normally brings a "not found" answer; here the call is already answered, so
    // that second one must be dropped.
    inv.answer(Json(1));
    return false;
  };
  auto answers = run(message(context.key, "tts_stop"), "main", kLocal);
  EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{{true, "1"}}));

  // No handler for the host's own commands.
  context.core = nullptr;
  answers = run(message(context.key, "host:app:name"), "main", kLocal);
  EXPECT_EQ(
      answers,
      (std::vector<std::pair<bool, std::string>>{{false, "Command host:app:name not found"}}));
}

TEST_F(Pipeline, SizeLimitAndRefusedArgumentsThatAreNeverBuilt) {
  // One byte over the limit is refused before it is read.
  Sent over = message(context.key, "tts_stop", {{"say", ""}});
  // The offset 7 skips "say":" and lands between the two quotes. The fill is the limit plus one
  // minus the present size, so the whole text, not the value, comes to 16777217 bytes.
  over.text.insert(over.text.find(R"("say":"")") + 7, kMaxMessageBytes + 1 - over.text.size(), 'a');
  EXPECT_EQ(run(over, "main", kLocal),
            (std::vector<std::pair<bool, std::string>>{
                {false, "invoke message too large: 16777217 bytes (at most 16777216)"}}));

  // A foreign page's many objects are refused by the permission, a granted page's arguments
  // reach its command; a nesting bomb is no message from anyone.
  Sent objects{context.key, R"({"cmd":"tts_stop","args":{"pad":[)"};
  // Gives 599,999 bytes of objects, well under the size limit, so size plays no part in the
  // refusal.
  for (int i = 0; i < 200'000; ++i) objects.text += i ? ",{}" : "{}";
  objects.text += "]}}";
  EXPECT_EQ(run(objects, "main", kForeign),
            (std::vector<std::pair<bool, std::string>>{
                {false, "Command tts_stop not allowed by ACL"}}));
  EXPECT_EQ(run(objects, "main", kLocal),
            (std::vector<std::pair<bool, std::string>>{{true, R"("app")"}}));
  // About 1 MiB of unclosed brackets also fits the size limit; the refusal comes from reading the
  // message.
  const Sent bomb{context.key, R"({"cmd":"tts_stop","args":)" + std::string(1 << 20, '[')};
  EXPECT_EQ(run(bomb, "main", kLocal),
            (std::vector<std::pair<bool, std::string>>{{false, std::string(kInvalidMessageText)}}));
  // One entry for four runs: just the local page's objects got as far as the handler.
  EXPECT_EQ(calls.app, std::vector<std::string>{"tts_stop"});
}

TEST_F(Pipeline, AsyncCommandAnswersLaterFromAnotherThread) {
  std::vector<std::thread> threads;
  context.handler = [&](Invocation inv) {
    // Shared ownership keeps the invocation alive after the handler returns, until the thread is
    // done with it.
    auto task = std::make_shared<Invocation>(std::move(inv));
    threads.emplace_back([task] {
      task->answer(Json("late"));
      task->answer(Json("again"));
    });
    // Says the call was taken although the answer may still be to come; false would ask for a "not
    // found" answer that could beat the thread's.
    return true;
  };
  std::mutex mutex;
  std::vector<std::string> answers;
  auto caller = app->add_window("main");
  const Sent sent = message(context.key, "velto_window_ctl");
  for (int i = 0; i < 8; ++i)
    run_call(context, sent.key, sent.text, caller, kLocal, [&](bool, std::string text) {
      // The answers arrive on eight different threads, so the vector needs the lock.
      std::lock_guard lock(mutex);
      answers.push_back(text);
    });
  // Joining first makes the unlocked read of answers below correct.
  for (auto& t : threads) t.join();
  // Eight calls give eight answers, so each "again" was dropped.
  EXPECT_EQ(answers, std::vector<std::string>(8, R"("late")"));
}

TEST(AnswerOnce, OnlyTheFirstOfManyThreadsAnswers) {
  std::atomic<int> count{0};
  // One responder is shared by all threads: of its 8 * 100 calls a single one may reach the
  // counter.
  Responder respond = answer_once([&](bool, std::string) { ++count; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) respond(true, "x");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace velto::host
