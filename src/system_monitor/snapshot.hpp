#pragma once
// The machine snapshot and its parts that read the system.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "system_monitor/state.hpp"

namespace velto::sysmon {

// The whole snapshot: refreshes processors, memory, interface counters and disk space.
Json build_snapshot(SysmonData& data);

// One entry per interface with its rates over `elapsed` seconds.
Json network_entries(const std::vector<NetworkCounters>& networks, double elapsed);
bool virtual_interface(std::string_view name);
std::string disk_kind_name(const DiskKind& kind);

// Percent busy between two readings of one processor; `previous` when no time passed.
float cpu_usage(const CpuTicks& before, const CpuTicks& after, float previous);

// The interfaces and their byte totals in /proc/net/dev text.
std::vector<NetworkCounters> parse_net_dev(std::string_view text);

struct MountLine {
  std::string source, target, fs;
};
// The lines of a mounts table (octal escapes such as \040 decoded).
std::vector<MountLine> parse_mounts(std::string_view text);
// The disks among the mounts: block devices under /dev (no loop devices), once per device, with
// kind, removability and space.
std::vector<Disk> list_disks(const SystemPaths& paths);
// Refreshes the space of each disk whose total is not 0; unreadable ones keep theirs.
void refresh_disk_space(std::vector<Disk>& disks);

struct Temperature {
  std::string label;
  double c = 0;
  std::optional<double> critical;
};
std::vector<Temperature> read_temperatures();

// "model name" and "cpu MHz" of each processor in /proc/cpuinfo text.
struct CpuInfoLine {
  std::string brand;
  double mhz = 0;
};
std::vector<CpuInfoLine> parse_cpuinfo(std::string_view text);

}  // namespace velto::sysmon
