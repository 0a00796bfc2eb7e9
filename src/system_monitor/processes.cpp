/*
 * Keeps a table of processes across samples, turns its rows into JSON, and ends or re-prioritizes
 * processes. apply_samples rebuilds the table from each new set of samples, carrying over rows
 * whose pid and start time both match; CPU use and I/O figures are differences between two such
 * samples. The start time in ticks is the identity that counts, since the kernel reuses pids:
 * end_process wants it along with the pid. kill_refused and kill_list work on the table alone and
 * send no signals.
 */
#include "system_monitor/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <deque>
#include <set>

#include "common/text.hpp"
#include "system_monitor/numbers.hpp"

namespace velto::sysmon {

namespace {

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return utf8_lossy(out);
}

// A counter that went backwards gives 0; the unsigned subtraction would otherwise wrap to a huge
// number.
uint64_t delta(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// None means the open or a read failed, whereas an empty file gives an empty string.
std::optional<std::string> read_small_file(const std::string& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Whether the id names a process rather than one of its other threads: /proc answers for a
// thread's id too, with the process's id as its Tgid.
bool names_a_process(uint32_t pid) {
  const auto status = read_small_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return false;
  // The leading newline ties the match to the start of a line; it is part of the 6 characters
  // skipped below.
  const auto at = status->find("\nTgid:");
  if (at == std::string::npos) return false;
  size_t i = at + 6;
  while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t')) ++i;
  size_t j = i;
  while (j < status->size() && (*status)[j] != '\n') ++j;
  const auto tgid = parse_u32(std::string_view(*status).substr(i, j - i));
  return tgid && *tgid == pid;
}

}  // namespace

void apply_samples(ProcessTable& table, std::vector<ProcessSample> samples,
                   const ProcessClock& clock, bool full,
                   const std::function<std::optional<std::string>(uint32_t)>& read_exe) {
  double wall = 0;
  if (table.sampled_at)
    wall = std::chrono::duration<double>(clock.now - *table.sampled_at).count();
  std::map<uint32_t, ProcessEntry> next;
  for (auto& s : samples) {
    ProcessEntry entry;
    auto old = table.rows.find(s.pid);
    // A reused pid has another start time, so the new process inherits neither counters nor
    // command line.
    const bool same = old != table.rows.end() && old->second.began == s.began;
    if (same) entry = std::move(old->second);
    entry.pid = s.pid;
    entry.ppid = s.ppid;
    entry.name = utf8_lossy(s.name);
    entry.state = s.state;
    entry.mem = s.rss;
    entry.vmem = s.vsize;
    entry.began = s.began;
    // `began` counts ticks since boot: with boot 1000 and hz 100, 2550 ticks give 1025, the
    // fraction cut off.
    entry.start = clock.boot + (clock.hz > 0 ? s.began / static_cast<uint64_t>(clock.hz) : 0);
    entry.run = delta(clock.unix_now, entry.start);
    if (same) {
      // Needs the old entry.ticks, so it must come before the assignment below. 50 ticks at 100 Hz
      // over 2 seconds give 25 percent of one CPU.
      const double ticks = static_cast<double>(delta(s.ticks, entry.ticks));
      entry.cpu = wall > 0 && clock.hz > 0
                      ? static_cast<float>(ticks / static_cast<double>(clock.hz) / wall * 100.0)
                      : 0.0f;
      // The last totals move to the _prev fields before new ones overwrite them. A new process has
      // 0 there, so its first difference is everything it has read or written so far.
      entry.read_prev = entry.read;
      entry.written_prev = entry.written;
    } else {
      entry.cpu = 0;
      entry.read_prev = 0;
      entry.written_prev = 0;
    }
    entry.ticks = s.ticks;
    entry.read = s.read;
    entry.written = s.written;
    // Between full samples, a known process keeps the uid and command line it had.
    if (full) {
      entry.uid = s.uid;
      entry.cmd = s.args ? join_args(*s.args) : std::string();
      if (s.exe) entry.exe = utf8_lossy(*s.exe);
    }
    // Asked only while no path is known, which limits the lookups to new processes and those whose
    // path couldn't be read.
    if (!entry.exe && read_exe) {
      if (auto exe = read_exe(s.pid)) entry.exe = utf8_lossy(*exe);
    }
    next.emplace(s.pid, std::move(entry));
  }
  // Rows of processes absent from the samples vanish here.
  table.rows = std::move(next);
  table.sampled_at = clock.now;
}

std::string_view status_word(char state) {
  switch (state) {
    case 'R':
      return "running";
    case 'S':
    case 'I':
      return "sleeping";
    case 'T':
      return "stopped";
    case 'Z':
      return "zombie";
    case 'X':
    case 'x':
      return "dead";
    default:  // 't' (traced), 'D', 'W', 'K', 'P', unknown
      return "other";
  }
}

std::string shown_name(std::string_view name, const std::optional<std::string>& exe) {
  // Linux cuts the name to 15 bytes, so "background-work" with /usr/bin/background-worker is shown
  // as "background-worker". The prefix test keeps a script's name from being replaced by its
  // interpreter's.
  if (name.size() >= 15 && exe) {
    const auto slash = exe->rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(*exe) : std::string_view(*exe).substr(slash + 1);
    if (last.starts_with(name)) return std::string(last);
  }
  return std::string(name);
}

// 200 percent of one CPU on 4 logical CPUs gives 50; a count of 0 is treated as 1.
float cpu_share(float percent_of_one, size_t logical) {
  const float divisor = logical == 0 ? 1.0f : static_cast<float>(logical);
  return percent_of_one / divisor;
}

std::optional<std::string> UserNames::name(std::optional<uint32_t> uid) {
  if (!uid) return std::nullopt;
  auto it = cache_.find(*uid);
  // Ids without a name are cached too, so they aren't looked up again.
  if (it != cache_.end()) return it->second;
  std::optional<std::string> found;
  passwd pw{};
  passwd* result = nullptr;
  std::vector<char> buf(4096);
  for (;;) {
    const int rc = ::getpwuid_r(*uid, &pw, buf.data(), buf.size(), &result);
    // The buffer doubles from 4096 bytes up to 1 MiB; if that is still too small, the user stays
    // without a name.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc == 0 && result) found = utf8_lossy(result->pw_name);
    break;
  }
  cache_.emplace(*uid, found);
  return found;
}

Json process_info(const ProcessEntry& e, size_t logical, UserNames& users) {
  Json out = Json::object();
  out["pid"] = e.pid;
  out["ppid"] = e.ppid ? Json(*e.ppid) : Json(nullptr);
  out["name"] = shown_name(e.name, e.exe);
  const float cpu = cpu_share(e.cpu, logical);
  out["cpu"] = std::isfinite(cpu) ? Json(static_cast<double>(cpu)) : Json(nullptr);
  out["mem"] = e.mem;
  out["vmem"] = e.vmem;
  out["status"] = status_word(e.state);
  out["start"] = e.start;
  out["run"] = e.run;
  auto user = users.name(e.uid);
  out["user"] = user ? Json(*user) : Json(nullptr);
  out["exe"] = e.exe ? Json(*e.exe) : Json(nullptr);
  out["cmd"] = e.cmd;
  // Bytes between the last two samples, not totals.
  out["read"] = delta(e.read, e.read_prev);
  out["written"] = delta(e.written, e.written_prev);
  return out;
}

bool kill_refused(const ProcessTable& table, uint32_t pid, uint32_t self) {
  // Refuses pids below 5, the program itself and, just below, its parent as far as the table knows
  // it.
  if (pid < 5 || pid == self) return true;
  auto own = table.rows.find(self);
  return own != table.rows.end() && own->second.ppid && *own->second.ppid == pid;
}

std::vector<uint32_t> kill_list(const ProcessTable& table, uint32_t pid, bool tree,
                                uint32_t self) {
  std::vector<uint32_t> list{pid};
  if (!tree) return list;
  std::set<uint32_t> listed{pid};
  // The list grows while it is walked, hence the index. Parents come before children: 10, its
  // child 11 and grandchild 12 give 10, 11, 12.
  for (size_t i = 0; i < list.size(); ++i) {
    const uint32_t parent = list[i];
    for (const auto& [child, entry] : table.rows) {
      if (!entry.ppid || *entry.ppid != parent) continue;
      // Skipping `self` also keeps what descends from it from being reached through it. The set
      // stops the walk if parent ids form a loop.
      if (child == self || listed.count(child)) continue;
      list.push_back(child);
      listed.insert(child);
    }
  }
  return list;
}

// Nice values run from -20, the most favoured, to 19; an unknown level gets the normal 0.
int nice_for_level(std::string_view level) {
  if (level == "low" || level == "efficiency") return 19;
  if (level == "below") return 10;
  if (level == "above") return -5;
  if (level == "high") return -10;
  return 0;
}

// The upper bound keeps the conversion to pid_t from turning negative; 0 would mean the caller
// itself to setpriority.
bool pid_in_range(uint32_t pid) { return pid >= 1 && pid <= static_cast<uint32_t>(INT_MAX); }

std::optional<uint64_t> stat_start_ticks(std::string_view line) {
  // The name may hold spaces and parentheses, as in "7 (a) b) S", so only the last ')' ends it.
  const auto close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // Fields after the name: state is field 3, the start is field 22.
  int field = 2;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j == i) break;
    if (++field == 22) {
      uint64_t v = 0;
      const auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + j, v);
      // The digits must fill the whole field; a number followed by other characters is refused.
      if (ec != std::errc() || p != rest.data() + j) return std::nullopt;
      return v;
    }
    i = j;
  }
  return std::nullopt;
}

// The order matters: the pidfd is opened first and the start time compared afterwards, so the
// signal goes to the very process that was checked, even if the pid is reused in between.
bool end_process(uint32_t pid, uint64_t began) {
  if (!pid_in_range(pid)) return false;
  // A thread's id that is not its process's gets no pidfd (EINVAL): it is no process here.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (pidfd.fd < 0) return false;
  // The descriptor names whichever process had the pid when it was opened; it is ours only if
  // that one started when the table says.
  auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto start = stat_start_ticks(*stat);
  if (!start || *start != began) return false;
  // True means the signal was sent, not that the process has already gone.
  return ::syscall(SYS_pidfd_send_signal, pidfd.fd, SIGKILL, nullptr, 0) == 0;
}

// On Linux the nice value belongs to each thread, so every entry of the task directory is set in
// turn.
bool set_process_nice(uint32_t pid, int nice) {
  if (!pid_in_range(pid) || !names_a_process(pid)) return false;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool all = true;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    auto tid = parse_u32(e->d_name);
    if (!tid || !pid_in_range(*tid)) continue;
    ++count;
    // A failure doesn't stop the walk, so false can mean that some threads have the new value.
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(*tid), nice) != 0) all = false;
  }
  ::closedir(d);
  // An empty walk changed nothing and must not pass for success.
  return all && count > 0;
}

}  // namespace velto::sysmon
