#include "main/speech.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_programs.hpp"

namespace velto::shell {
namespace {

using Calls = std::vector<std::vector<std::string>>;

TEST(SpeechArguments, RateLanguageAndCut) {
  const std::vector<std::pair<std::optional<float>, std::string>> rates = {
      {std::nullopt, "0"}, {1.0f, "0"},    {0.5f, "-50"},   {1.5f, "50"},
      {2.0f, "100"},       {3.0f, "100"},  {0.1f, "-90"},   {0.0f, "-90"},
      {-7.0f, "-90"},      {1.125f, "13"}, {0.875f, "-13"},
      {std::numeric_limits<float>::infinity(), "100"},
      {-std::numeric_limits<float>::infinity(), "-90"},
  };
  for (const auto& [rate, arg] : rates) EXPECT_EQ(speech_rate_arg(rate), arg) << rate.value_or(-1);

  EXPECT_EQ(speech_language_arg("fa-IR"), "fa");
  EXPECT_EQ(speech_language_arg("en_US"), "en");
  EXPECT_EQ(speech_language_arg("de"), "de");
  EXPECT_EQ(speech_language_arg(""), "");
  EXPECT_EQ(speech_language_arg("-x"), "");

  EXPECT_EQ(first_scalars(std::string(401, 'a'), 400), std::string(400, 'a'));
  std::string emoji;
  for (int i = 0; i < 400; ++i) emoji += "\U0001F4E1";
  EXPECT_EQ(first_scalars(emoji + "\U0001F4E1", 400), emoji);
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\u3000\u00a0"));
  EXPECT_FALSE(is_blank(" . "));
}

// Waits until the detached speaker has logged its call.
Calls wait_for_calls(const test::FakePrograms& fakes, const std::string& name, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fakes.calls(name).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fakes.calls(name);
}

TEST(Speech, SpeaksThroughSpdSay) {
  struct Case {
    std::string text;
    std::optional<std::string> lang;
    std::optional<float> rate;
    std::vector<std::string> speak;
  };
  const std::vector<Case> cases = {
      {"salaam", "fa-IR", std::nullopt, {"-r", "0", "-l", "fa", "--", "salaam"}},
      {"-h hello", std::nullopt, 1.5f, {"-r", "50", "--", "-h hello"}},
      {" x ", "", 0.0f, {"-r", "-90", "-l", "", "--", " x "}},
      {std::string(401, 'b'),
       "en_US",
       3.0f,
       {"-r", "100", "-l", "en", "--", std::string(400, 'b')}},
  };
  for (const auto& c : cases) {
    test::FakePrograms fakes(true);
    fakes.add("which");
    fakes.add("spd-say");
    auto answer = tts_speak(c.text, c.lang, c.rate);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(fakes.calls("which"), Calls{{"spd-say"}});
    EXPECT_EQ(wait_for_calls(fakes, "spd-say", 2), (Calls{{"-C"}, c.speak}));
  }
}

TEST(Speech, ReturnsBeforeTheSpeakerEndsAndLeavesNoZombie) {
  test::FakePrograms fakes(true);
  fakes.add("which");
  fakes.add("spd-say", {"", "", 0, "[ \"$1\" = -C ] || sleep 2"});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(tts_speak("hello", std::nullopt, std::nullopt).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  wait_for_calls(fakes, "spd-say", 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // every child reaped
}

TEST(Speech, BlankTextSearchesButRunsNothing) {
  test::FakePrograms fakes(true);
  fakes.add("which");
  fakes.add("spd-say");
  auto answer = tts_speak(" \n\t ", "fa", 1.0f);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(fakes.calls("which").size(), 1u);
  EXPECT_TRUE(fakes.calls("spd-say").empty());
}

TEST(Speech, WithoutAnEngine) {
  for (const bool which_fails : {true, false}) {
    test::FakePrograms fakes(true);
    if (which_fails) fakes.add("which", {"", "", 1, ""});  // else: no "which" at all
    TtsProbe probe;
    EXPECT_FALSE(tts_available(probe));
    auto speak = tts_speak("", std::nullopt, std::nullopt);
    ASSERT_FALSE(speak.ok());
    EXPECT_EQ(speak.error(), "no tts backend");
    EXPECT_EQ(tts_stop(), Json(nullptr));
  }
}

TEST(Speech, AvailabilityIsProbedOnceAndStopCancels) {
  test::FakePrograms fakes(true);
  fakes.add("which");
  fakes.add("spd-say");
  TtsProbe probe;
  EXPECT_TRUE(tts_available(probe));
  EXPECT_TRUE(tts_available(probe));
  EXPECT_EQ(fakes.calls("which").size(), 1u);
  EXPECT_EQ(tts_stop(), Json(nullptr));
  EXPECT_EQ(fakes.calls("which").size(), 2u);
  EXPECT_EQ(fakes.calls("spd-say"), Calls{{"-C"}});
}

}  // namespace
}  // namespace velto::shell
