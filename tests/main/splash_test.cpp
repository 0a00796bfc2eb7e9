#include "main/splash.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/host_double.hpp"

namespace velto::shell {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A clock that moves only when slept; the flag is set once the clock reaches `ready_at`, or
// just after the last reading when `ready_late`.
struct FakeClock {
  nanoseconds now{0};
  std::optional<nanoseconds> ready_at;
  std::atomic<bool> ready{false};
  int readings = 0;
  std::optional<int> ready_at_reading;

  SplashClock clock() {
    return {[this] {
              ++readings;
              if (ready_at_reading && readings == *ready_at_reading) ready = true;
              return now;
            },
            [this](nanoseconds d) {
              now += d;
              if (ready_at && now >= *ready_at) ready = true;
            }};
  }
};

TEST(SplashCloser, WaitsForTheFlagOrTheLimit) {
  struct Case {
    std::optional<nanoseconds> ready_at;
    uint64_t milliseconds;
    bool page_ready;
  };
  const std::vector<Case> cases = {
      {300ms, 1500, true},                                // ready early: the first wait still runs
      {1500ms, 1500, true},        {3040ms, 3100, true},  // the next poll sees it
      {std::nullopt, 8000, false}, {7950ms, 8000, true},
  };
  for (const auto& c : cases) {
    FakeClock fake;
    fake.ready_at = c.ready_at;
    const auto outcome = wait_for_splash(fake.ready, fake.clock());
    EXPECT_EQ(outcome.milliseconds, c.milliseconds);
    EXPECT_EQ(outcome.page_ready, c.page_ready);
  }
}

TEST(SplashCloser, TheReasonComesFromASecondReading) {
  FakeClock fake;
  // The loop's limit test reads the clock 66 times (1.5 s, then 65 polls up to 8 s); the flag
  // comes between that and the final reading.
  fake.ready_at_reading = 66;
  const auto outcome = wait_for_splash(fake.ready, fake.clock());
  EXPECT_EQ(outcome.milliseconds, 8000u);
  EXPECT_TRUE(outcome.page_ready);
}

TEST(SplashCloser, WholeMillisecondsTruncated) {
  FakeClock fake;
  fake.ready = true;
  SplashTiming timing;
  timing.first_wait = 1500999999ns;
  EXPECT_EQ(wait_for_splash(fake.ready, fake.clock(), timing).milliseconds, 1500u);
  EXPECT_EQ(splash_log_line({1500, true}), "splash: closed after 1500 ms (page ready)");
  EXPECT_EQ(splash_log_line({8012, false}), "splash: closed after 8012 ms (timeout)");
}

TEST(SplashCloser, ShowsAndFocusesMainThenClosesTheSplash) {
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main");
  auto splash = app->add_window("splash");
  close_splash({1500, true}, main, app);
  EXPECT_EQ(main->operations(), (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(splash->operations(), std::vector<std::string>{"close"});

  // No splash window, and a main window that is gone: nothing fails.
  auto bare = std::make_shared<test::FakeApp>();
  auto gone = bare->add_window("main");
  gone->set_undeliverable(true);
  close_splash({8000, false}, gone, bare);
  EXPECT_TRUE(gone->operations().empty());
}

}  // namespace
}  // namespace velto::shell
