// url_bench: parses typical panel addresses and the conformance corpus's inputs. The floor is
// GLib's RFC 3986 parser (g_uri_parse) on the same inputs: less work than the URL Standard's
// (no IDNA, no percent-encoding sets, no path normalisation), the cost of a mature C parser.

#include <benchmark/benchmark.h>
#include <glib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/bench.hpp"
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

void BM_PanelAddressesGlib(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& address : kPanelAddresses) {
      GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
      benchmark::DoNotOptimize(uri);
      if (uri) g_uri_unref(uri);
    }
  }
}
BENCHMARK(BM_PanelAddressesGlib);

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

void BM_CorpusGlib(benchmark::State& state) {
  const auto cases = load_corpus();
  std::vector<GUri*> bases;
  for (const auto& c : cases)
    bases.push_back(c.has_base ? g_uri_parse(c.base.c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr);
  if (cases.empty()) {
    state.SkipWithError("corpus not found: " VELTO_URL_CORPUS);
    return;
  }
  for (auto _ : state) {
    for (size_t i = 0; i < cases.size(); ++i) {
      GUri* uri = g_uri_parse_relative(bases[i], cases[i].input.c_str(), G_URI_FLAGS_NONE, nullptr);
      benchmark::DoNotOptimize(uri);
      if (uri) g_uri_unref(uri);
    }
  }
  for (GUri* base : bases)
    if (base) g_uri_unref(base);
}
BENCHMARK(BM_CorpusGlib);

void BM_PanelHref(benchmark::State& state) {
  const auto url = velto::url::parse(kPanelAddresses[0]);
  for (auto _ : state) {
    auto href = url->href();
    benchmark::DoNotOptimize(href);
  }
}
BENCHMARK(BM_PanelHref);

// The floor of href(): a copy of a string as long as the address.
void BM_PanelHrefCopy(benchmark::State& state) {
  const std::string href = velto::url::parse(kPanelAddresses[0])->href();
  for (auto _ : state) {
    std::string copy = href;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_PanelHrefCopy);

}  // namespace

int main(int argc, char** argv) {
  namespace bench = velto::test::bench;
  auto measured = bench::run_registered(argc, argv);
  // Per parse, not per round of the list.
  const size_t corpus = load_corpus().size();
  for (const char* name : {"BM_PanelAddresses", "BM_PanelAddressesGlib"})
    if (auto it = measured.find(name); it != measured.end())
      it->second.ns /= static_cast<double>(kPanelAddresses.size());
  for (const char* name : {"BM_Corpus", "BM_CorpusGlib"})
    if (auto it = measured.find(name); it != measured.end() && corpus > 0)
      it->second.ns /= static_cast<double>(corpus);
  bool all = bench::time_row(measured, "URL parse, panel addresses", "BM_PanelAddresses",
                             "GLib g_uri_parse", "BM_PanelAddressesGlib", "ns", "<= 3x floor");
  all &= bench::time_row(measured, "URL parse, corpus inputs", "BM_Corpus",
                         "GLib g_uri_parse_relative", "BM_CorpusGlib", "ns", "<= 3x floor");
  all &= bench::time_row(measured, "URL href of a panel address", "BM_PanelHref",
                         "string copy of the href", "BM_PanelHrefCopy", "ns", "<= 5x floor");
  return all ? 0 : 1;
}
