#pragma once
// GPU figures: NVIDIA's command-line tool, the kernel's DRM devices and their clients, the
// background sampler and the cache that sysmon_gpus answers from.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/poison_lock.hpp"
#include "system_monitor/drm_clients.hpp"

namespace velto::sysmon {

// Runs a program with arguments and gives its standard output ("" when it cannot start).
using ProgramRunner =
    std::function<std::string(const std::string& program, const std::vector<std::string>& args)>;

// The arguments of the two nvidia-smi runs (never destroyed: the sampler outlives exit).
const std::vector<std::string>& nvidia_query_args();
const std::vector<std::string>& nvidia_pmon_args();

// The GPU entries of `nvidia-smi --query-gpu` CSV output.
Json parse_nvidia_query(const std::string& output);
// Adds the per-process SM use of `nvidia-smi pmon` output to `procs` (largest value kept).
void parse_nvidia_pmon(const std::string& output, Json& procs);
// Adds the DRM cards under `sys_root`/class/drm: a card that nvidia-smi already listed (same
// PCI address) gains the shared-memory figures; every other card becomes an entry of its own.
// Where the driver has no busy or memory file, the card's figures come from its DRM clients;
// their processes' use goes into `procs` (the larger figure kept).
void probe_drm_gpus(Json& gpus, Json& procs, uint64_t total_memory, const std::string& sys_root,
                    const DrmActivity& activity = {});
// One sampler cycle: {"gpus", "procs", "t"}.
Json build_gpu_record(const ProgramRunner& run, uint64_t total_memory, const std::string& sys_root,
                      const DrmActivity& activity, uint64_t unix_now);

// The process-wide cache: nothing until the first sysmon_gpus starts the sampler.
PoisonLock<std::optional<Json>>& gpu_cache();
// Starts the sampler thread once, then creates the cache; a failed start is tried again later.
void start_gpu_sampler(uint64_t total_memory);
// The answer of sysmon_gpus once the state's memory total is known.
Json gpus_answer(uint64_t total_memory);

}  // namespace velto::sysmon
