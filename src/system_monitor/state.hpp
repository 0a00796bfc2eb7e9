#pragma once
// SysmonState: the machine handle of the system monitor (process table, processors, memory),
// the disks and network interfaces listed once at creation, and the last network refresh.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/poison_lock.hpp"
#include "system_monitor/processes.hpp"

namespace velto::sysmon {

// Where the system's figures are read; tests point them at fixtures.
struct SystemPaths {
  std::string sys = "/sys";
  std::string mounts = "/proc/self/mounts";
  std::string net_dev = "/proc/net/dev";
  std::string cpuinfo = "/proc/cpuinfo";
};

struct CpuTicks {
  uint64_t total = 0;
  uint64_t idle = 0;  // idle + iowait
};

struct CpuCore {
  float usage = 0;
  uint64_t mhz = 0;
  std::string brand;
  CpuTicks last;
};

struct CpuFigures {
  float usage = 0;
  uint64_t mhz = 0;  // the whole machine's; 0 when the system gives none
  CpuTicks last;
  std::vector<CpuCore> cores;
  std::optional<uint64_t> physical;
};

struct MemoryFigures {
  uint64_t total = 0, available = 0, swap_total = 0, swap_used = 0;
};

struct DiskKind {
  enum Tag { hdd, ssd, unknown } tag = unknown;
  long code = -1;  // for unknown
};

struct Disk {
  std::string name, mount, fs;
  DiskKind kind;
  uint64_t total = 0, free = 0;
  bool removable = false;
};

struct NetworkCounters {
  std::string name;
  uint64_t rx = 0, rx_prev = 0, tx = 0, tx_prev = 0;
};

// The process, processor and memory readers (libproc2); one per state, used under its lock.
class SystemReader {
 public:
  SystemReader();
  ~SystemReader();
  SystemReader(SystemReader&&) noexcept;
  SystemReader& operator=(SystemReader&&) noexcept;

  bool ready() const;
  // Every process (not threads); `full` adds owner and command line.
  std::vector<ProcessSample> processes(bool full);
  // The "cpu" line first, then one per logical processor.
  std::vector<CpuTicks> cpu_ticks();
  MemoryFigures memory();
  uint64_t boot_time();
  long hz() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct SysmonData {
  SystemReader reader;
  SystemPaths paths;
  ProcessTable table;
  CpuFigures cpu;
  MemoryFigures memory;
  std::vector<Disk> disks;
  std::vector<NetworkCounters> networks;
  std::chrono::steady_clock::time_point last_network_refresh;
};

struct SysmonState {
  PoisonLock<SysmonData> data;
};

// Everything read, then read once more; interfaces and disks listed once.
std::shared_ptr<SysmonState> create_sysmon_state(SystemPaths paths = {});

// Reads the process table again (no owners or command lines for newcomers).
void refresh_processes(SysmonData& data);
// Refreshes the processor usage (whole machine and each processor).
void refresh_cpu(SysmonData& data);

}  // namespace velto::sysmon
