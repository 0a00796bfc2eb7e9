#pragma once
// Benchmark programs: Google Benchmark measures, and each program prints its rows for
// ./scripts/bench on standard output, one tab-separated line each:
//   bench<TAB>row<TAB>figure<TAB>floor name<TAB>floor figure<TAB>unit<TAB>target
// Everything else (Google Benchmark's own table, notes) goes to standard error.
// Header only: a benchmark program links benchmark::benchmark itself.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velto::test::bench {

struct Measurement {
  double ns = 0;  // real time per iteration (the median of the repetitions)
  std::map<std::string, double> counters;
};
using Measurements = std::map<std::string, Measurement, std::less<>>;

// Prints one row.
inline void row(std::string_view name, double figure, std::string_view floor_name, double floor,
                std::string_view unit, std::string_view target) {
  std::printf("bench\t%.*s\t%.4g\t%.*s\t%.4g\t%.*s\t%.*s\n", static_cast<int>(name.size()),
              name.data(), figure, static_cast<int>(floor_name.size()), floor_name.data(), floor,
              static_cast<int>(unit.size()), unit.data(), static_cast<int>(target.size()),
              target.data());
  std::fflush(stdout);
}

// One whole line on standard error.
inline void note(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

namespace detail {

inline double ns_per(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond: return 1;
    case benchmark::kMicrosecond: return 1e3;
    case benchmark::kMillisecond: return 1e6;
    case benchmark::kSecond: return 1e9;
  }
  return 1;
}

// Google Benchmark's console table on standard error; the medians (or single runs) kept.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {
    SetOutputStream(&std::cerr);
    SetErrorStream(&std::cerr);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string& name = run.run_name.function_name;
      if (!median && medians_.count(name)) continue;
      Measurement m;
      m.ns = run.GetAdjustedRealTime() * ns_per(run.time_unit);
      for (const auto& [key, counter] : run.counters) m.counters[key] = counter.value;
      measured[name] = m;
      if (median) medians_[name] = true;
    }
  }
  Measurements measured;

 private:
  std::map<std::string, bool> medians_;
};

inline double in_unit(double ns, std::string_view unit) {
  if (unit == "us") return ns / 1e3;
  if (unit == "ms") return ns / 1e6;
  return ns;
}

}  // namespace detail

// Runs the registered benchmarks, three repetitions each unless the command line says otherwise
// (Google Benchmark's options apply). Measurements by function name; one that failed is
// missing, its error on standard error.
inline Measurements run_registered(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=3";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), repetitions);  // a later one overrides it
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  detail::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  return std::move(collector.measured);
}

// A row of two measured times in `unit` ("ns", "us" or "ms"). False (and a note) when either
// is missing.
inline bool time_row(const Measurements& measured, std::string_view name,
                     std::string_view figure_bench, std::string_view floor_name,
                     std::string_view floor_bench, std::string_view unit,
                     std::string_view target) {
  auto figure = measured.find(figure_bench);
  auto floor = measured.find(floor_bench);
  if (figure == measured.end() || floor == measured.end()) {
    note("bench: no measurement for " + std::string(name));
    return false;
  }
  row(name, detail::in_unit(figure->second.ns, unit), floor_name,
      detail::in_unit(floor->second.ns, unit), unit, target);
  return true;
}

}  // namespace velto::test::bench
