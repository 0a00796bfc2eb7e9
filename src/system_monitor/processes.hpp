#pragma once
// The process table of the system monitor and the rules that shape, end and re-prioritise its
// processes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace velto::sysmon {

// One process as read from the system at one moment.
struct ProcessSample {
  uint32_t pid = 0;
  std::optional<uint32_t> ppid;
  std::string name;  // the kernel's command name (at most 15 bytes), raw
  char state = '?';
  uint64_t ticks = 0;   // user + system time, clock ticks
  uint64_t rss = 0;     // bytes
  uint64_t vsize = 0;   // bytes
  uint64_t began = 0;   // start, clock ticks after boot
  uint64_t read = 0;    // cumulative bytes read from storage
  uint64_t written = 0;
  // Only in full reads:
  std::optional<uint32_t> uid;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> exe;
};

// One process of the table.
struct ProcessEntry {
  uint32_t pid = 0;
  std::optional<uint32_t> ppid;
  std::string name;
  std::optional<std::string> exe;
  std::string cmd;  // arguments joined by one blank
  std::optional<uint32_t> uid;
  float cpu = 0;  // percent of one logical processor since the previous refresh
  uint64_t mem = 0, vmem = 0;
  uint64_t start = 0, run = 0;  // Unix seconds; seconds
  char state = '?';
  uint64_t read = 0, read_prev = 0, written = 0, written_prev = 0;
  uint64_t ticks = 0;
  uint64_t began = 0;  // with the pid, the process's identity
};

struct ProcessTable {
  std::map<uint32_t, ProcessEntry> rows;  // the table's order: ascending pid
  std::optional<std::chrono::steady_clock::time_point> sampled_at;
};

struct ProcessClock {
  std::chrono::steady_clock::time_point now;
  uint64_t unix_now = 0;
  uint64_t boot = 0;  // Unix seconds of the boot
  long hz = 100;
};

// Brings the table up to date with a complete list of samples: new processes join, ended ones
// leave, figures advance. A pid whose start changed is a new process. A full read also sets
// owner and command line; otherwise those stay as they were and a process first seen here has
// neither. `read_exe` is asked only for processes whose executable is still unknown.
void apply_samples(ProcessTable& table, std::vector<ProcessSample> samples,
                   const ProcessClock& clock, bool full,
                   const std::function<std::optional<std::string>(uint32_t)>& read_exe);

// "sleeping", "running", ... for a state letter of /proc/<pid>/stat.
std::string_view status_word(char state);
// The name shown: a name of 15 bytes or more is replaced by the final component of a known
// executable path when that component starts with it.
std::string shown_name(std::string_view name, const std::optional<std::string>& exe);
// The process's share of the whole machine, in single precision.
float cpu_share(float percent_of_one, size_t logical);

// The account names of owners, looked up once per uid for one listing.
class UserNames {
 public:
  std::optional<std::string> name(std::optional<uint32_t> uid);

 private:
  std::map<uint32_t, std::optional<std::string>> cache_;
};

Json process_info(const ProcessEntry& entry, size_t logical, UserNames& users);

// Pids that sysmon_kill refuses: below 5, the shell's own, and the shell's parent as the table
// knows it.
bool kill_refused(const ProcessTable& table, uint32_t pid, uint32_t self);
// The pid, then with `tree` its descendants breadth-first in table order, never the shell.
std::vector<uint32_t> kill_list(const ProcessTable& table, uint32_t pid, bool tree, uint32_t self);

// The nice value for a priority level word ("low", "below", ...; anything else is normal).
int nice_for_level(std::string_view level);

// Whether a pid can be handed to the system as a positive pid_t.
bool pid_in_range(uint32_t pid);

// Ends a process with SIGKILL through a pidfd, only if its start still equals `began`. The id of
// a thread that is not the process's own is no process, here and for the nice value.
bool end_process(uint32_t pid, uint64_t began);
// Sets the nice value of every thread of the process; false unless all of them took it.
bool set_process_nice(uint32_t pid, int nice);

// The start field (clock ticks after boot) of a /proc/<pid>/stat line.
std::optional<uint64_t> stat_start_ticks(std::string_view stat_line);

}  // namespace velto::sysmon
