// Ingestion rate of velto_halvek_chunk (2 MiB chunks through the real host, decoded and
// appended) beside its floors: the same Base64 text as a bare WebKit script message with
// reply, and the disk write alone. Two more rows tell where a chunk's time goes: the same call
// refused at its first byte (message and host only) and decoded without a download to append
// to. Run in the desktop session:
//   tests/support/desktop-session --ca-dir BUILD/test-ca -- BUILD/halvek_bench [rounds]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/temp_dir.hpp"

using namespace velto::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChunks = 24;
constexpr size_t kChunk = 2097152;

// MB/s that the page reported, or -1.
double page_rate(const std::string& program, const std::string& mode) {
  ReportChannel channel;
  ShellProcess process(ShellOptions{
      program, {channel.page("/halvek-bench.html?mode=" + mode + "&rounds=" + std::to_string(kChunks))}, {}});
  const auto reports = channel.wait(1, std::chrono::seconds(120));
  if (reports.empty() || !reports[0].contains("mbps")) {
    std::fprintf(stderr, "%s run failed: %s\n%s\n", mode.c_str(),
                 reports.empty() ? "no report" : reports[0].dump().c_str(),
                 process.stderr_text().c_str());
    return -1;
  }
  return reports[0]["mbps"].get<double>();
}

// The chunk command's own disk work: open for append, write 2 MiB, close, per chunk.
double disk_rate() {
  TempDir dir;
  const std::string file = (dir / "bench.exe").string();
  ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  const std::string chunk(kChunk, 'x');
  const auto start = Clock::now();
  for (int i = 0; i < kChunks; ++i) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
      return -1;
    ::close(fd);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return kChunks * static_cast<double>(kChunk) / 1e6 / seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> shell, floor, disk, host, decode;
  for (int i = 0; i < rounds; ++i) {
    floor.push_back(page_rate(VELTO_FLOOR_BINARY, "floor"));
    shell.push_back(page_rate(VELTO_SHELL_BINARY, "shell"));
    host.push_back(page_rate(VELTO_SHELL_BINARY, "host"));
    decode.push_back(page_rate(VELTO_SHELL_BINARY, "decode"));
    disk.push_back(disk_rate());
    std::fprintf(stderr,
                 "round %d: shell %.1f MB/s, message floor %.1f MB/s, refused at the first byte "
                 "%.1f MB/s, decoded only %.1f MB/s, disk %.1f MB/s\n",
                 i + 1, shell.back(), floor.back(), host.back(), decode.back(), disk.back());
  }
  const double s = median(shell), f = median(floor), d = median(disk);
  std::printf("bench\tvelto_halvek_chunk 2 MiB\t%.1f\twebkit message with reply, same text\t%.1f\tMB/s\t>= 0.8x floor\n", s, f);
  std::printf("bench\tvelto_halvek_chunk 2 MiB\t%.1f\tdisk append alone\t%.1f\tMB/s\t-\n", s, d);
  std::printf(
      "bench\tchunk refused at its first byte\t%.1f\twebkit message with reply, same "
      "text\t%.1f\tMB/s\t-\n",
      median(host), f);
  std::printf(
      "bench\tchunk decoded, no append\t%.1f\twebkit message with reply, same "
      "text\t%.1f\tMB/s\t-\n",
      median(decode), f);
  return s > 0 && f > 0 ? 0 : 1;
}
