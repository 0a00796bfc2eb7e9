/*
 * Runs the sign-out check against a fake window and a marker file in a temporary folder, and
 * compares the operations the window recorded with the expected list. Each test starts with a
 * Watch, which points VELTO_SIGNIN_DIR at its own folder and resets the shared last-seen time that
 * markers are compared with. The tests then call the check directly, from several threads at once,
 * or through the focus listener and the background thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "shared_signin/folder.hpp"
#include "signin/signin.hpp"
#include "signin/signin_support.hpp"
#include "support/host_double.hpp"

namespace velto::signin {
namespace {

using namespace std::chrono;
const std::string kStart = "https://app.velto.localhost/app/messenger?x=1";

struct Watch {
  test::TempDir dir;
  std::shared_ptr<test::FakeWindow> main = std::make_shared<test::FakeWindow>("main", kStart);
  Watch() {
    ::setenv("VELTO_SIGNIN_DIR", (dir / "signin").c_str(), 1);
    // Zero is below each marker used here. A value left by an earlier test in the same process,
    // such as 777, would make a marker of 10 look old.
    last_signed_out_at().store(0);
  }
  void marker(const std::string& text) const { dir.write("signin/signed-out-at", text); }
};

const std::vector<std::string> kCleared = {"clear_browsing_data", "navigate " + kStart};

TEST(SignoutWatch, CheckTable) {
  Watch w;
  EXPECT_TRUE(check_signed_out_elsewhere(w.main, kStart));  // no marker
  EXPECT_TRUE(w.main->operations().empty());

  w.marker("100");
  {
    test::CapturedStderr err;
    EXPECT_TRUE(check_signed_out_elsewhere(w.main, kStart));
    EXPECT_EQ(err.text(), "[velto-signin] signed out elsewhere: clearing this app's cookies and "
                          "showing the sign-in wall\n");
  }
  EXPECT_EQ(w.main->operations(), kCleared);
  EXPECT_EQ(last_signed_out_at().load(), 100);
  w.main->clear_operations();

  // A marker counts when it is above the remembered time: 100 equals it and 50 is below it, so
  // neither clears anything and the remembered time stays at 100.
  EXPECT_TRUE(check_signed_out_elsewhere(w.main, kStart));  // the same marker again
  w.marker("50");                                           // set back
  EXPECT_TRUE(check_signed_out_elsewhere(w.main, kStart));
  EXPECT_TRUE(w.main->operations().empty());
  EXPECT_EQ(last_signed_out_at().load(), 100);

  w.marker("200");  // a start URL that does not parse: cleared, not loaded
  EXPECT_TRUE(check_signed_out_elsewhere(w.main, "not a url"));
  EXPECT_EQ(w.main->operations(), std::vector<std::string>{"clear_browsing_data"});

  // The marker is still the 200 handled above, so this false comes from the window being gone and
  // not from a new sign-out.
  w.main->set_undeliverable(true);  // main is gone
  EXPECT_FALSE(check_signed_out_elsewhere(w.main, kStart));
  w.marker("300");
  EXPECT_FALSE(check_signed_out_elsewhere(w.main, kStart));
}

TEST(SignoutWatch, OneNewMarkerIsHandledOnce) {
  Watch w;
  w.marker("777");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { (void)check_signed_out_elsewhere(w.main, kStart); });
  for (auto& t : threads) t.join();
  // If two threads both took 777 as new, the list would hold more than this one pair.
  EXPECT_EQ(w.main->operations(), kCleared);
}

TEST(SignoutWatch, FocusHookAndThread) {
  Watch w;
  start_signout_watch(w.main, kStart);
  ASSERT_EQ(w.main->focus_listener_count(), 1u);
  w.marker("10");
  w.main->fire_focus(false);
  EXPECT_TRUE(w.main->operations().size() == 1);  // only the listener's registration
  w.main->fire_focus(true);
  EXPECT_EQ(w.main->operations(),
            (std::vector<std::string>{"on_focus_change", kCleared[0], kCleared[1]}));
  // This also drops the on_focus_change entry, so a count of two in the loop below means the clear
  // and the navigation.
  w.main->clear_operations();

  // The thread's first look comes 1.5 s after it started.
  w.marker("20");
  const auto deadline = steady_clock::now() + seconds(3);
  while (w.main->operations().size() < 2 && steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(w.main->operations(), kCleared);
  w.main->set_undeliverable(true);  // the thread ends at its next look
  std::this_thread::sleep_for(milliseconds(1600));
}

}  // namespace
}  // namespace velto::signin
