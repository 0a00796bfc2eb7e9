#include "system_monitor/state.hpp"

#include <libproc2/meminfo.h>
#include <libproc2/misc.h>
#include <libproc2/pids.h>
#include <libproc2/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "common/log.hpp"
#include "platform/files.hpp"
#include "system_monitor/numbers.hpp"
#include "system_monitor/snapshot.hpp"

namespace velto::sysmon {

namespace {

enum Light { L_PID, L_PPID, L_CMD, L_STATE, L_TICS, L_RSS, L_VSZ, L_BEGAN, L_READ, L_WRITE, L_COUNT };
pids_item kLightItems[] = {PIDS_ID_PID,  PIDS_ID_PPID,      PIDS_CMD,        PIDS_STATE,
                           PIDS_TICS_ALL, PIDS_VM_RSS,      PIDS_VSIZE_BYTES, PIDS_TICS_BEGAN,
                           PIDS_IO_READ_BYTES, PIDS_IO_WRITE_BYTES};
enum Full { F_RUID = L_COUNT, F_COUNT };
pids_item kFullItems[] = {PIDS_ID_PID,  PIDS_ID_PPID,      PIDS_CMD,        PIDS_STATE,
                          PIDS_TICS_ALL, PIDS_VM_RSS,      PIDS_VSIZE_BYTES, PIDS_TICS_BEGAN,
                          PIDS_IO_READ_BYTES, PIDS_IO_WRITE_BYTES, PIDS_ID_RUID};

stat_item kCpuItems[] = {STAT_TIC_ID, STAT_TIC_SUM_TOTAL, STAT_TIC_SUM_IDLE};

std::optional<std::string> read_exe(uint32_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

// The NUL-separated arguments of /proc/<pid>/cmdline; none when it cannot be read.
std::vector<std::string> read_args(uint32_t pid) {
  std::vector<std::string> args;
  const std::string text = platform::read_text("/proc/" + std::to_string(pid) + "/cmdline");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

uint64_t unix_now() {
  const time_t t = ::time(nullptr);
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// Distinct (package, core) pairs of the processors' topology; absent when none can be read.
std::optional<uint64_t> physical_cores(const SystemPaths& paths) {
  std::set<std::pair<std::string, std::string>> cores;
  std::error_code ec;
  const std::filesystem::path cpus = paths.sys + "/devices/system/cpu";
  for (std::filesystem::directory_iterator it(cpus, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || !name.starts_with("cpu") || !parse_u32(name.substr(3))) continue;
    std::string package =
        platform::read_text((it->path() / "topology/physical_package_id").string());
    std::string core = platform::read_text((it->path() / "topology/core_id").string());
    if (core.empty()) continue;
    cores.emplace(package, core);
  }
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

void read_cpu_facts(SysmonData& data) {
  const auto info = parse_cpuinfo(platform::read_text(data.paths.cpuinfo));
  for (size_t i = 0; i < data.cpu.cores.size(); ++i) {
    auto& core = data.cpu.cores[i];
    if (i < info.size()) core.brand = info[i].brand;
    const std::string freq = platform::read_text(data.paths.sys + "/devices/system/cpu/cpu" +
                                                 std::to_string(i) + "/cpufreq/scaling_cur_freq");
    if (auto khz = parse_number(freq); khz && *khz > 0) {
      core.mhz = saturating_u64(*khz / 1000);
    } else if (i < info.size()) {
      core.mhz = saturating_u64(info[i].mhz);
    }
  }
  data.cpu.physical = physical_cores(data.paths);
}

}  // namespace

struct SystemReader::Impl {
  pids_info* light = nullptr;
  pids_info* full = nullptr;
  stat_info* stat = nullptr;
  meminfo_info* mem = nullptr;
  long hz = 100;
  bool ok = false;

  Impl() {
    hz = procps_hertz_get();
    if (hz <= 0) hz = 100;
    ok = procps_pids_new(&light, kLightItems, std::size(kLightItems)) >= 0 &&
         procps_pids_new(&full, kFullItems, std::size(kFullItems)) >= 0 &&
         procps_stat_new(&stat) >= 0 && procps_meminfo_new(&mem) >= 0;
    if (!ok) log_line("sysmon: the process and memory readers could not be set up");
  }
  ~Impl() {
    if (light) procps_pids_unref(&light);
    if (full) procps_pids_unref(&full);
    if (stat) procps_stat_unref(&stat);
    if (mem) procps_meminfo_unref(&mem);
  }
};

SystemReader::SystemReader() : impl_(std::make_unique<Impl>()) {}
SystemReader::~SystemReader() = default;
SystemReader::SystemReader(SystemReader&&) noexcept = default;
SystemReader& SystemReader::operator=(SystemReader&&) noexcept = default;

bool SystemReader::ready() const { return impl_ && impl_->ok; }
long SystemReader::hz() const { return impl_ ? impl_->hz : 100; }

std::vector<ProcessSample> SystemReader::processes(bool full) {
  std::vector<ProcessSample> out;
  if (!ready()) return out;
  pids_info* info = full ? impl_->full : impl_->light;
  pids_fetch* f = procps_pids_reap(info, PIDS_FETCH_TASKS_ONLY);
  if (!f) return out;
  out.reserve(static_cast<size_t>(f->counts->total));
  for (int i = 0; i < f->counts->total; ++i) {
    pids_stack* s = f->stacks[i];
    ProcessSample p;
    const int pid = PIDS_VAL(L_PID, s_int, s, info);
    if (pid <= 0) continue;
    p.pid = static_cast<uint32_t>(pid);
    const int ppid = PIDS_VAL(L_PPID, s_int, s, info);
    if (ppid > 0) p.ppid = static_cast<uint32_t>(ppid);
    if (const char* cmd = PIDS_VAL(L_CMD, str, s, info)) p.name = cmd;
    p.state = static_cast<char>(PIDS_VAL(L_STATE, s_ch, s, info));
    p.ticks = PIDS_VAL(L_TICS, ull_int, s, info);
    // VmRSS (KiB), as ps reads it: the exact sum, where the stat field is a per-processor
    // approximation.
    p.rss = PIDS_VAL(L_RSS, ul_int, s, info) * 1024ull;
    p.vsize = PIDS_VAL(L_VSZ, ul_int, s, info);
    p.began = PIDS_VAL(L_BEGAN, ull_int, s, info);
    p.read = PIDS_VAL(L_READ, ul_int, s, info);
    p.written = PIDS_VAL(L_WRITE, ul_int, s, info);
    if (full) {
      p.uid = PIDS_VAL(F_RUID, u_int, s, info);
      // The arguments as the kernel keeps them (the library puts a stand-in where there are
      // none, as for kernel threads and zombies).
      p.args = read_args(p.pid);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<CpuTicks> SystemReader::cpu_ticks() {
  std::vector<CpuTicks> out;
  if (!ready()) return out;
  stat_reaped* r = procps_stat_reap(impl_->stat, STAT_REAP_CPUS_ONLY, kCpuItems, std::size(kCpuItems));
  if (!r) return out;
  out.push_back({STAT_VAL(1, ull_int, r->summary, impl_->stat),
                 STAT_VAL(2, ull_int, r->summary, impl_->stat)});
  for (int i = 0; i < r->cpus->total; ++i) {
    stat_stack* s = r->cpus->stacks[i];
    out.push_back({STAT_VAL(1, ull_int, s, impl_->stat), STAT_VAL(2, ull_int, s, impl_->stat)});
  }
  return out;
}

MemoryFigures SystemReader::memory() {
  MemoryFigures m;
  if (!ready()) return m;
  meminfo_info* mi = impl_->mem;
  m.total = MEMINFO_GET(mi, MEMINFO_MEM_TOTAL, ul_int) * 1024ull;
  m.available = MEMINFO_GET(mi, MEMINFO_MEM_AVAILABLE, ul_int) * 1024ull;
  m.swap_total = MEMINFO_GET(mi, MEMINFO_SWAP_TOTAL, ul_int) * 1024ull;
  const uint64_t swap_free = MEMINFO_GET(mi, MEMINFO_SWAP_FREE, ul_int) * 1024ull;
  m.swap_used = m.swap_total > swap_free ? m.swap_total - swap_free : 0;
  if (m.available > m.total) m.available = m.total;
  return m;
}

uint64_t SystemReader::boot_time() {
  if (!ready()) return 0;
  return STAT_GET(impl_->stat, STAT_SYS_TIME_OF_BOOT, ul_int);
}

void refresh_processes(SysmonData& data) {
  ProcessClock clock{std::chrono::steady_clock::now(), unix_now(), data.reader.boot_time(),
                     data.reader.hz()};
  apply_samples(data.table, data.reader.processes(false), clock, false, read_exe);
}

void refresh_cpu(SysmonData& data) {
  const auto ticks = data.reader.cpu_ticks();
  if (ticks.empty()) return;
  data.cpu.usage = cpu_usage(data.cpu.last, ticks[0], data.cpu.usage);
  data.cpu.last = ticks[0];
  data.cpu.cores.resize(ticks.size() - 1);
  for (size_t i = 1; i < ticks.size(); ++i) {
    auto& core = data.cpu.cores[i - 1];
    core.usage = cpu_usage(core.last, ticks[i], core.usage);
    core.last = ticks[i];
  }
}

std::shared_ptr<SysmonState> create_sysmon_state(SystemPaths paths) {
  auto state = std::make_shared<SysmonState>();
  auto guard = state->data.lock();
  SysmonData& data = **guard;
  data.paths = std::move(paths);
  for (int round = 0; round < 2; ++round) {
    ProcessClock clock{std::chrono::steady_clock::now(), unix_now(), data.reader.boot_time(),
                       data.reader.hz()};
    apply_samples(data.table, data.reader.processes(true), clock, true, read_exe);
    refresh_cpu(data);
    data.memory = data.reader.memory();
    if (round == 0) read_cpu_facts(data);
  }
  data.networks = parse_net_dev(platform::read_text(data.paths.net_dev));
  data.disks = list_disks(data.paths);
  data.last_network_refresh = std::chrono::steady_clock::now();
  return state;
}

}  // namespace velto::sysmon
