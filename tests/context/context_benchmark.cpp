// One permission check and one asset request, the per-call costs of the host.
#include <benchmark/benchmark.h>

#include "build_settings.hpp"
#include "context/assets.hpp"
#include "context/permissions.hpp"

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

}  // namespace
