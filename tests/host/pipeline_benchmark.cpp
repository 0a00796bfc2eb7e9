// The host's cost of one call, without the web view: parse the envelope, check the key and the
// permission, hand the call to the handler, write the answer. Floors: reading the same message
// as JSON (and writing the answer) and nothing else.

#include <benchmark/benchmark.h>

#include <string>

#include "host/pipeline.hpp"
#include "support/bench.hpp"
#include "support/host_double.hpp"

namespace velto::host {
namespace {

// Everything one call needs: the key, a handler, a window and a local page. The handler answers
// before it returns, so a timed iteration covers the whole round trip on one thread.
struct Bench {
  Bench() {
    context.key = make_invoke_key();
    context.app = app;
    context.core = [](Invocation inv) {
      inv.answer(Json(nullptr));
      return true;
    };
    context.handler = [](Invocation inv) {
      // Two layers: a failed read of the argument is answered as an error, while an absent one is
      // an empty optional. The trivial call sends no data and so gets {"size":0}.
      auto data = inv.optional_text("data");
      if (!data) {
        inv.answer_error(data.error());
      } else {
        inv.answer(Json{{"size", data->value_or("").size()}});
      }
      return true;
    };
    page.local = true;
  }
  std::string message(const Json& args) const {
    return to_json_text(Json{{"id", "1"}, {"cmd", "velto_update_chunk"}, {"args", args}});
  }

  // Must stay above caller, whose initializer calls add_window on it; members are initialized in
  // declaration order.
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  Window caller = app->add_window("main", "velto://localhost/index.html");
  CallContext context;
  context::PageOrigin page;
};

// Makes text of exactly the given length in base64 characters; the count is of characters, not of
// decoded bytes.
std::string base64_of_size(size_t bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(bytes, 'A');
  // 7919 is odd, so the index passes through all 64 letters before it repeats: i = 0, 1, 2 give 0,
  // 47, 30, that is A, v, e.
  for (size_t i = 0; i < bytes; ++i) text[i] = kAlphabet[(i * 7919) % 64];
  return text;
}

void report(benchmark::State& state, size_t message_bytes) {
  state.counters["calls"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The total is divided by the elapsed seconds because of kIsRate: 100 calls of 2,000,000 bytes
  // count as 200, and over 2 seconds show as 100.
  state.counters["MB"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(message_bytes) / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_TrivialCall(benchmark::State& state) {
  Bench bench;
  const std::string text = bench.message(Json::object());
  size_t answers = 0;
  for (auto _ : state) {
    run_call(bench.context, bench.context.key, text, bench.caller, bench.page,
             [&](bool ok, std::string answer) {
               // Adds one for a success and nothing for an error, so a refused call leaves the
               // total short and fails the check after the loop.
               answers += ok;
               benchmark::DoNotOptimize(answer);
             });
  }
  if (answers != static_cast<size_t>(state.iterations())) state.SkipWithError("a call was not answered");
  report(state, text.size());
}
BENCHMARK(BM_TrivialCall);

// The floor of a call: its message read as JSON and its answer written.
void BM_TrivialCallParseOnly(benchmark::State& state) {
  Bench bench;
  // The same text as in BM_TrivialCall, so that the ratio of the two compares equal input.
  const std::string text = bench.message(Json::object());
  for (auto _ : state) {
    Json doc = Json::parse(text);
    std::string answer = to_json_text(Json(nullptr));
    benchmark::DoNotOptimize(doc);
    benchmark::DoNotOptimize(answer);
  }
  report(state, text.size());
}
BENCHMARK(BM_TrivialCallParseOnly);

void BM_Base64Argument2MiB(benchmark::State& state) {
  Bench bench;
  const std::string text = bench.message(Json{{"data", base64_of_size(2 << 20)}});
  std::string last;
  for (auto _ : state) {
    run_call(bench.context, bench.context.key, text, bench.caller, bench.page,
             [&](bool, std::string answer) { last = std::move(answer); });
  }
  // 2 << 20 is 2097152, the length the handler must report. Any other answer, such as a refusal,
  // becomes the error text, so a fast failure does not pass for a good time.
  if (last != R"({"size":2097152})") state.SkipWithError(last.c_str());
  report(state, text.size());
}
BENCHMARK(BM_Base64Argument2MiB)->Unit(benchmark::kMillisecond);

// The floor for the same text: the JSON parse alone.
void BM_Base64Argument2MiBParseOnly(benchmark::State& state) {
  Bench bench;
  const std::string text = bench.message(Json{{"data", base64_of_size(2 << 20)}});
  for (auto _ : state) {
    Json doc = Json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  report(state, text.size());
}
BENCHMARK(BM_Base64Argument2MiBParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velto::host

int main(int argc, char** argv) {
  namespace bench = velto::test::bench;
  const auto measured = bench::run_registered(argc, argv);
  bool all = bench::time_row(measured, "round trip, empty call", "BM_TrivialCall",
                             "JSON read + answer written", "BM_TrivialCallParseOnly", "us",
                             "<= 3x floor");
  // With &= this row is worked out even when the first came back false; a short-circuiting &&
  // would skip it.
  all &= bench::time_row(measured, "argument throughput, 2 MiB base64", "BM_Base64Argument2MiB",
                         "JSON read of the message", "BM_Base64Argument2MiBParseOnly", "ms",
                         "<= 1.5x floor");
  return all ? 0 : 1;
}
