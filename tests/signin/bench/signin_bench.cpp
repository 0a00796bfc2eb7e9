// The start-up hand-off's cost: the shell started with a stored record (refresh, ticket, the
// session page) against the same start with VELTO_SHARED_SIGNIN=0, and the hand-off's two
// service round trips timed in the same run. Needs the desktop session:
//   tests/support/desktop-session --ca-dir BUILD/test-ca -- BUILD/signin_bench [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "shared_signin/net.hpp"
#include "shared_signin/vault.hpp"
#include "signin/signin.hpp"
#include "signin/signin_support.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"

using namespace velto;
using namespace velto::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kRefresh = "bench-refresh-0123456789";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sample {
  // A negative value means the moment has not been seen yet. The polling loop tests for it, and a
  // round that runs into the time limit keeps it.
  double page_ms = -1, shown_ms = -1;
};

// Starts the shell once and measures from just before the process is launched until the page's
// first report and the splash-closed line on stderr. The record and the scripted replies are put
// in place before the clock starts, so their cost is not counted. The record goes to the
// vault_ids() entry because the shell is a separate process and looks there.
Sample start_shell(bool hand_off, const TempDir& dir) {
  ScriptedService service{std::string(build::kPanelHost)};
  std::vector<std::string> env = {"VELTO_SIGNIN_DIR=" + (dir / "signin").string()};
  if (hand_off) {
    (void)signin::vault_store(signin::vault_ids(),
                              signin::shared_record_to_json(*signin::shared_record_new("bench", kRefresh)));
    service.script("/api/auth/refresh", {{"body", {{"token", "bench-access"}, {"refreshToken", kRefresh}}}});
    service.script("/api/sso/ticket", {{"body", {{"ticket", "bench-ticket-0123456789"}}}});
  } else {
    env.push_back("VELTO_SHARED_SIGNIN=0");
  }
  ReportChannel channel;
  Sample s;
  const auto start = Clock::now();
  ShellProcess process(ShellOptions{VELTO_SHELL_BINARY, {channel.page("/signin/main.html")}, env});
  // Stops as soon as both moments are known, or after 30 s. With the 2 ms sleep below, a reading
  // can be late by about that much plus the time of the checks.
  while (ms_since(start) < 30000 && (s.page_ms < 0 || s.shown_ms < 0)) {
    if (s.page_ms < 0 && !channel.all().empty()) s.page_ms = ms_since(start);
    if (s.shown_ms < 0 && process.stderr_text().find("splash: closed after") != std::string::npos)
      s.shown_ms = ms_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A start that fell back to its own sign-in skips work and would look cheap, so the round is
  // reported together with the shell's own log.
  if (hand_off && process.stderr_text().find("ticket hand-off") == std::string::npos)
    std::fprintf(stderr, "signin_bench: no hand-off in this round\n%s", process.stderr_text().c_str());
  (void)signin::vault_delete(signin::vault_ids());
  return s;
}

// The hand-off's two calls, each on a fresh connection as the shell makes them.
double round_trips_ms() {
  ScriptedService service;
  signin::HttpClient client = signin::signin_http_client();
  client.base_url = service.base_url();
  service.script("/api/auth/refresh", {{"body", {{"token", "a"}, {"refreshToken", kRefresh}}}});
  service.script("/api/sso/ticket", {{"body", {{"ticket", "bench-ticket-0123456789"}}}});
  // The clock starts once the service is up and both replies are scripted, so only the two calls
  // are timed.
  const auto start = Clock::now();
  (void)signin::refresh_session(client, kRefresh);
  (void)signin::mint_ticket(client, "a");
  return ms_since(start);
}

// The hand-off itself (lock, vault read and write, both calls) on a context of its own.
double hand_off_ms() {
  // Runs in this process, so shell start-up is left out and the result can be compared directly
  // with the bare round trips.
  TestSignin t;
  t.store("bench", kRefresh);
  t.service.script("/api/auth/refresh", {{"body", {{"token", "a"}, {"refreshToken", kRefresh}}}});
  t.service.script("/api/sso/ticket", {{"body", {{"ticket", "bench-ticket-0123456789"}}}});
  const auto start = Clock::now();
  const std::string address =
      signin::shared_session_resume("https://app.velto.localhost/", [&] { return t.make(); });
  const double ms = ms_since(start);
  // Success shows in the returned address: it points at the session page, while a fallback gives
  // the start address back.
  if (address.find("/api/sso/session?") == std::string::npos)
    std::fprintf(stderr, "signin_bench: the in-process hand-off did not happen\n");
  return ms;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives v[2] = 3. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 in atoi and is raised to 1; without an argument there are
  // 5 rounds.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TempDir dir;
  std::vector<double> on_page, on_shown, off_page, off_shown, trips, hand_offs;
  for (int i = 0; i < rounds; ++i) {
    // Both starts run back to back in each round, so a slow phase of the machine weighs on both
    // medians.
    const Sample off = start_shell(false, dir);
    const Sample on = start_shell(true, dir);
    trips.push_back(round_trips_ms());
    hand_offs.push_back(hand_off_ms());
    std::fprintf(stderr, "round %d: hand-off page %.0f shown %.0f | off page %.0f shown %.0f | "
                 "round trips %.1f ms | hand-off in process %.1f ms\n", i + 1, on.page_ms,
                 on.shown_ms, off.page_ms, off.shown_ms, trips.back(), hand_offs.back());
    on_page.push_back(on.page_ms);
    on_shown.push_back(on.shown_ms);
    off_page.push_back(off.page_ms);
    off_shown.push_back(off.shown_ms);
  }
  // The floor is the start without the hand-off plus the median of two bare round trips. With 400
  // ms and 6 ms it is 406 ms, and the printed bound then allows 426 ms. The bound is only printed;
  // the exit code does not depend on it.
  const double rt = median(trips);
  std::printf("bench\tsignin hand-off: start to main shown\t%.1f\tVELTO_SHARED_SIGNIN=0 + 2 round trips\t%.1f\tms\t<= floor + 20 ms\n",
              median(on_shown), median(off_shown) + rt);
  std::printf("bench\tsignin hand-off: start to page loaded\t%.1f\tVELTO_SHARED_SIGNIN=0 + 2 round trips\t%.1f\tms\t<= floor + 20 ms\n",
              median(on_page), median(off_page) + rt);
  std::printf("bench\tsignin hand-off in process\t%.1f\t2 round trips\t%.1f\tms\t<= floor + 20 ms\n",
              median(hand_offs), rt);
  return 0;
}
