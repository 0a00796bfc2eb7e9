// url_bench: parses typical panel addresses and the conformance corpus's inputs.

#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "url/url.hpp"

namespace {

const std::vector<std::string> kPanelAddresses = {
    "https://app.velto.example/app/messenger?standalone=1&sv=1.1.0.19",
    "https://app.velto.example/app/file-manager?standalone=1&sv=1.1.0.19#/home",
    "https://APP.Velto.Example:443/app/terminal/../system-monitor?tab=processes",
    "https://globe.velto.example/play/room/4f1c2a?lang=fa",
    "https://cdn.velto.example/assets/main.3f9a1c.js",
    "https://app.velto.example/api/signin/refresh",
    "velto://localhost/index.html",
    "https://app.velto.example@evil.example/app/messenger",
};

struct CorpusCase {
  std::string input;
  std::string base;
  bool has_base = false;
};

std::vector<CorpusCase> load_corpus() {
  std::vector<CorpusCase> cases;
  std::ifstream file(VELTO_URL_CORPUS);
  const velto::Json data = velto::Json::parse(file, nullptr, false);
  if (!data.is_array()) return cases;
  for (const auto& item : data) {
    if (!item.is_object()) continue;
    CorpusCase c;
    c.input = item.value("input", "");
    if (item.contains("base") && item["base"].is_string()) {
      c.base = item["base"].get<std::string>();
      c.has_base = true;
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

void BM_PanelAddresses(benchmark::State& state) {
  int64_t parses = 0;
  for (auto _ : state) {
    for (const auto& address : kPanelAddresses) {
      auto url = velto::url::parse(address);
      benchmark::DoNotOptimize(url);
      ++parses;
    }
  }
  state.counters["parses/s"] =
      benchmark::Counter(static_cast<double>(parses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PanelAddresses);

void BM_Corpus(benchmark::State& state) {
  const auto cases = load_corpus();
  // Bases are parsed once up front; the input against its base is what is timed.
  std::vector<std::optional<velto::url::Url>> bases;
  for (const auto& c : cases) {
    if (!c.has_base) {
      bases.emplace_back();
      continue;
    }
    auto base = velto::url::parse(c.base);
    bases.emplace_back(base ? std::optional(std::move(*base)) : std::nullopt);
  }
  if (cases.empty()) {
    state.SkipWithError("corpus not found: " VELTO_URL_CORPUS);
    return;
  }
  int64_t parses = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < cases.size(); ++i) {
      auto url = velto::url::parse(cases[i].input, bases[i] ? &*bases[i] : nullptr);
      benchmark::DoNotOptimize(url);
      ++parses;
    }
  }
  state.counters["parses/s"] =
      benchmark::Counter(static_cast<double>(parses), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Corpus);

void BM_PanelHref(benchmark::State& state) {
  const auto url = velto::url::parse(kPanelAddresses[0]);
  for (auto _ : state) {
    auto href = url->href();
    benchmark::DoNotOptimize(href);
  }
}
BENCHMARK(BM_PanelHref);

}  // namespace

BENCHMARK_MAIN();
