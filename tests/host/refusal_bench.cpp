// What a call costs the main thread before its command runs: refused hostile shapes against
// reading their bytes, and a store chunk against parsing its JSON alone. One tab-separated row
// each on standard output.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "host/pipeline.hpp"
#include "support/host_double.hpp"

namespace velto::host {
namespace {

// The best of `runs` timings, in milliseconds.
double best_ms(const std::function<void()>& work, int runs = 15) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

void row(const std::string& name, double figure, const std::string& floor_name, double floor,
         const std::string& target) {
  std::printf("bench\t%s\t%.2f\t%s\t%.2f\tms\t%s\n", name.c_str(), figure, floor_name.c_str(),
              floor, target.c_str());
}

// Reading the bytes once: the least any reader of the message spends.
double read_bytes_ms(const std::string& text) {
  size_t seen = 0;
  double ms = best_ms([&] { seen += std::count(text.begin(), text.end(), '{'); });
  if (seen == 1) std::fputs("", stderr);
  return ms;
}

int run() {
  auto app = std::make_shared<test::FakeApp>();
  Window caller = app->add_window("main", "https://app.example/app");
  CallContext context;
  context.key = make_invoke_key();
  context.app = app;
  context.handler = [](Invocation inv) {
    inv.answer(Json(nullptr));
    return true;
  };
  context::PageOrigin foreign;
  foreign.scheme = "https";
  foreign.host = "foreign.example";
  context::PageOrigin local;
  local.local = true;
  const std::string tail = "}";
  bool answered = true;
  auto call = [&](const std::string& text, const context::PageOrigin& page) {
    return [&, page] {
      bool got = false;
      run_call(context, context.key, text, caller, page, [&](bool, std::string) { got = true; });
      answered = answered && got;
    };
  };

  std::string objects = R"({"cmd":"velto_app_ready","args":{"pad":[)";
  for (int i = 0; i < 350'000; ++i) objects += i ? ",{}" : "{}";
  objects += "]}" + tail;
  row("refused call, 350000 objects (1 MB), foreign page", best_ms(call(objects, foreign)),
      "reading its bytes", read_bytes_ms(objects), "< 100 ms");

  const std::string bomb =
      R"({"cmd":"velto_app_ready","args":)" + std::string(15 << 20, '[') + tail;
  row("refused nesting bomb, 15 MiB", best_ms(call(bomb, local), 5), "reading its bytes",
      read_bytes_ms(bomb), "< 100 ms");

  // 15 MiB of numbers against 15 MiB of text, both refused: numbers are read one by one (about
  // 10 ns each), plain text eight bytes at a time.
  constexpr size_t kRefusedBytes = size_t{15} << 20;
  std::string numbers = R"({"cmd":"velto_app_ready","args":[)";
  for (size_t i = 0; i < kRefusedBytes / 4; ++i) numbers += i ? ",1e1" : "1e1";
  numbers += "]}" + tail;
  const std::string text =
      R"({"cmd":"velto_app_ready","args":")" + std::string(kRefusedBytes, 'a') + "\"" + tail;
  row("refused call, 15 MiB of numbers [1e1,...], foreign page", best_ms(call(numbers, foreign), 5),
      "refused call, 15 MiB of text", best_ms(call(text, foreign), 5), "<= 10x floor");

  std::string chunk(2'800'000, 'A');
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7919) % 64];
  const std::string store =
      R"({"cmd":"velto_halvek_chunk","args":{"data":")" + chunk + "\"}" + tail;
  row("store chunk call, 2.8 MB of base64", best_ms(call(store, local)), "JSON parse alone",
      best_ms([&] {
        Json doc = Json::parse(store);
        if (doc.is_null()) std::fputs("", stderr);
      }),
      "<= 1.5x floor");
  if (!answered) {
    std::fputs("host_refusal_bench: a call was not answered\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace velto::host

int main() { return velto::host::run(); }
