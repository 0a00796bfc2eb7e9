// av_scan over a tree of 20,000 files (1 GiB in all, one hit) beside grep -rlF of the same
// string over the same tree, both with the tree in the page cache.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "platform/process.hpp"
#include "security_suite/scan.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace velto;
  // Integer division gives 1073741824 / 20000 = 53687 bytes a file, so the tree falls 1824 bytes
  // short of a full GiB.
  constexpr int kFiles = 20000;
  constexpr size_t kTotal = size_t(1) << 30;
  constexpr size_t kPerFile = kTotal / kFiles;

  test::TempDir dir;
  // The fixed seed makes the same file contents on each run, so times from separate runs compare.
  std::mt19937_64 random(42);
  std::string block(kPerFile, '\0');
  for (int i = 0; i < kFiles; ++i) {
    for (auto& c : block) c = static_cast<char>('a' + random() % 26);
    // File 10000 gets the string at offset 26843. As many bytes go out as come in, so its size
    // stays 53687, and the next round refills the whole block, which keeps the hit to one file.
    if (i == kFiles / 2) block.replace(kPerFile / 2, security::test_string().size(),
                                       security::test_string());
    const auto sub = dir / ("d" + std::to_string(i % 100));
    std::filesystem::create_directories(sub);
    std::ofstream(sub / ("f" + std::to_string(i)), std::ios::binary) << block;
  }
  std::cerr << "tree made under " << dir.path() << "\n";

  auto scan = [&] {
    security::ScanTally tally;
    security::scan_tree(dir.path().string(), tally);
    return tally;
  };
  auto grep = [&] {
    return platform::run_program("grep", {"-rlF", security::test_string(), dir.path().string()});
  };
  (void)scan();  // warms the page cache
  (void)grep();

  // The best of three rounds is kept, which drops rounds slowed by other load.
  double best_scan = 1e18, best_grep = 1e18;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    auto tally = scan();
    best_scan = std::min(best_scan, ms_since(start));
    // A scan that skips files or misses the hit ends the run here, before a time is printed for
    // it.
    if (tally.scanned != kFiles || tally.hits.size() != 1) {
      std::cerr << "scan: wrong result " << tally.scanned << " " << tally.hits.size() << "\n";
      return 1;
    }
    // The time for grep includes starting its process; the scan runs inside this one.
    start = Clock::now();
    auto out = grep();
    best_grep = std::min(best_grep, ms_since(start));
    if (!out || out->out.empty()) {
      std::cerr << "grep found nothing\n";
      return 1;
    }
  }
  std::printf("bench\tav_scan 20000 files 1 GiB\t%.1f\tgrep -rlF\t%.1f\tms\t<= 1.5x floor\n",
              best_scan, best_grep);
  return 0;
}
