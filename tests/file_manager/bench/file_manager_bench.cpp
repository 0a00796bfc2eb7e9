// fm_list of a folder of 10,000 entries and fm_search over a tree of 100,000 files, each
// beside find doing the same walk, measured in the same run. Rows go to standard output as
// "bench<TAB>row<TAB>figure<TAB>floor name<TAB>floor<TAB>unit<TAB>target"; the rest to
// standard error. With a folder argument the fixtures are made there (it must be empty or
// absent), else in a fresh temporary folder; they are removed afterwards.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "file_manager/browse.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void make_file(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "bench: cannot create %s\n", path.c_str());
    std::exit(1);
  }
  close(fd);
}

// The median wall time of `runs` calls, in milliseconds.
double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void find(const std::vector<std::string>& args, size_t* lines) {
  auto out = velto::platform::run_program("find", args);
  if (!out || !out->success()) {
    std::fprintf(stderr, "bench: find failed\n");
    std::exit(1);
  }
  *lines = static_cast<size_t>(std::count(out->out.begin(), out->out.end(), '\n'));
}

void row(const char* name, double figure, const char* floor_name, double floor) {
  std::printf("bench\t%s\t%.1f\t%s\t%.1f\tms\t<= 1.5x floor\n", name, figure, floor_name, floor);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  if (argc > 1) {
    root = argv[1];
    fs::create_directories(root);
  } else {
    std::string templ = (fs::temp_directory_path() / "fm-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) return 1;
    root = templ;
  }
  const std::string list_dir = (root / "list").string();
  const std::string tree_dir = (root / "tree").string();
  std::fprintf(stderr, "bench: making 10,000 + 100,000 files under %s\n", root.c_str());
  fs::create_directory(list_dir);
  char name[64];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "/Entry %05d.txt", i);
    make_file(list_dir + name);
  }
  // 100 folders of 10 folders of 100 files.
  fs::create_directory(tree_dir);
  for (int a = 0; a < 100; ++a)
    for (int b = 0; b < 10; ++b) {
      std::snprintf(name, sizeof name, "/d%02d/s%d", a, b);
      const std::string folder = tree_dir + name;
      fs::create_directories(folder);
      for (int c = 0; c < 100; ++c) {
        std::snprintf(name, sizeof name, "/file-%02d-%d-%02d.dat", a, b, c);
        make_file(folder + name);
      }
    }

  constexpr int kRuns = 7;
  size_t listed = 0, found = 0, find_lines = 0;
  const auto fm_list = [&] {
    const auto answer = velto::fm::list(list_dir);  // the command's answer text
    listed = static_cast<size_t>(std::count(answer->begin(), answer->end(), '{')) - 1;
  };
  const auto find_list = [&] {
    find({list_dir, "-mindepth", "1", "-maxdepth", "1", "-printf", "%f %y %s %T@ %C@\n"},
         &find_lines);
  };
  fm_list();
  find_list();  // warm the caches for both
  const double list_ms = median_ms(kRuns, fm_list);
  const double find_list_ms = median_ms(kRuns, find_list);
  std::fprintf(stderr, "bench: fm_list %zu entries, find %zu lines\n", listed, find_lines);
  row("fm_list 10000 entries", list_ms, "find -maxdepth 1 -printf", find_list_ms);

  // A query that few names hold: every walk visits the whole tree.
  const auto fm_search = [&] {
    const auto answer = velto::fm::search(tree_dir, "-42-7", 500);
    found = answer.at("entries").size();
    (void)velto::to_json_text(answer);
  };
  const auto find_search = [&] { find({tree_dir, "-name", "*-42-7*"}, &find_lines); };
  fm_search();
  find_search();
  const double search_ms = median_ms(kRuns, fm_search);
  const double find_search_ms = median_ms(kRuns, find_search);
  std::fprintf(stderr, "bench: fm_search %zu matches, find %zu lines\n", found, find_lines);
  row("fm_search 100000 files", search_ms, "find -name", find_search_ms);

  std::error_code ec;
  fs::remove_all(list_dir, ec);
  fs::remove_all(tree_dir, ec);
  if (argc <= 1) fs::remove(root, ec);
  return 0;
}
