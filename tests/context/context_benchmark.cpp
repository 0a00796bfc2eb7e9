// One permission check and one asset request, the per-call costs of the host. Floors: finding
// the command's name in the sorted list of granted names, and decoding the asset's stored
// Brotli stream.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "build_settings.hpp"
#include "context/assets.hpp"
#include "context/permissions.hpp"
#include "support/bench.hpp"

namespace {

using velto::context::PageOrigin;

void BM_PermissionCheck(benchmark::State& state) {
  PageOrigin panel{false, "https", std::string(velto::build::kPanelHost), {}};
  for (auto _ : state) {
    auto result = velto::context::check_permission("velto_signin_state", "private-x", panel);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PermissionCheck);

void BM_PermissionRefusal(benchmark::State& state) {
  PageOrigin panel{false, "https", std::string(velto::build::kPanelHost), {}};
  for (auto _ : state) {
    auto result = velto::context::check_permission("av_scan", "main", panel);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PermissionRefusal);

// The floor of a check: the command's name looked up in the sorted granted names.
void BM_NameLookup(benchmark::State& state) {
  const auto names = velto::context::granted_commands();
  std::string_view command = "velto_signin_state";
  for (auto _ : state) {
    benchmark::DoNotOptimize(command);
    bool found = std::binary_search(names.begin(), names.end(), command);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_NameLookup);

void BM_AssetRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto response = velto::context::serve_local("velto://localhost/splash.html?lang=en");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_AssetRequest);

void BM_FontRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto response = velto::context::serve_local("velto://localhost/vazirmatn.woff2");
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_FontRequest);

// The floor of a request: the entry's stored stream decoded.
void decode_entry(benchmark::State& state, std::string_view key) {
  for (const auto& entry : velto::context::asset_table()) {
    if (entry.key != key) continue;
    for (auto _ : state) {
      auto body = velto::context::brotli_decode(entry.stored);
      benchmark::DoNotOptimize(body);
    }
    return;
  }
  state.SkipWithError("no such asset");
}
void BM_SplashDecode(benchmark::State& state) { decode_entry(state, "/splash.html"); }
BENCHMARK(BM_SplashDecode);
void BM_FontDecode(benchmark::State& state) { decode_entry(state, "/vazirmatn.woff2"); }
BENCHMARK(BM_FontDecode);

}  // namespace

int main(int argc, char** argv) {
  namespace bench = velto::test::bench;
  const auto measured = bench::run_registered(argc, argv);
  bool all = bench::time_row(measured, "permission check, granted", "BM_PermissionCheck",
                             "name lookup in the granted names", "BM_NameLookup", "ns",
                             "<= 10x floor");
  all &= bench::time_row(measured, "permission check, refused", "BM_PermissionRefusal",
                         "name lookup in the granted names", "BM_NameLookup", "ns",
                         "<= 10x floor");
  all &= bench::time_row(measured, "asset request, splash.html", "BM_AssetRequest",
                         "Brotli decode of the entry", "BM_SplashDecode", "us", "<= 1.2x floor");
  all &= bench::time_row(measured, "asset request, font", "BM_FontRequest",
                         "Brotli decode of the entry", "BM_FontDecode", "us", "<= 1.2x floor");
  return all ? 0 : 1;
}
