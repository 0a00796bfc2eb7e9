#pragma once
// Per-process GPU use as the kernel's DRM drivers give it: each open DRM file describes its
// client in /proc/<pid>/fdinfo/<fd> (drm-driver, drm-pdev, drm-client-id, the busy time of each
// engine in ns, the client's resident memory per region).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::sysmon {

struct DrmClient {
  std::string driver;
  std::optional<std::string> pdev;  // the device's PCI address, when it has one
  uint64_t id = 0;                  // the same for every file and process sharing the client
  std::map<std::string, uint64_t> engine_ns;  // busy time so far, by engine name
  std::map<std::string, uint64_t> capacity;   // engines of that name, where more than one
  uint64_t local_bytes = 0;                   // resident in the device's own memory
  uint64_t system_bytes = 0;                  // resident in system memory

  // The device the client belongs to: its PCI address, else its driver.
  std::string device() const;
};

// The client an fdinfo text describes; none without drm-driver or drm-client-id.
std::optional<DrmClient> parse_drm_fdinfo(std::string_view text);

// "00000000:01:00.0" and "0000:01:00.0" name the same PCI address; lower case, domain without
// leading zeros.
std::string pci_key(std::string address);

// The DRM clients of every process that can be read under `proc_root`, each once per process.
struct DrmSample {
  std::chrono::steady_clock::time_point at;
  std::map<uint32_t, std::vector<DrmClient>> by_pid;
};
DrmSample read_drm_clients(const std::string& proc_root, std::chrono::steady_clock::time_point at);

// What the clients did between two samples. Engines and processes have figures only when there
// is an earlier sample; memory is the later sample's.
struct DrmDeviceUse {
  std::map<std::string, double> engines;  // percent busy, clients summed, at most 100
  double local_bytes = 0, system_bytes = 0;
};
struct DrmActivity {
  std::map<std::string, DrmDeviceUse> devices;  // by DrmClient::device(), each client once
  std::map<uint32_t, double> procs;  // the busiest engine kind of the process's clients, percent
};
DrmActivity drm_activity(const DrmSample* before, const DrmSample& now);

// The previous sample, carried from one sampler cycle to the next.
class DrmClients {
 public:
  explicit DrmClients(std::string proc_root = "/proc") : proc_root_(std::move(proc_root)) {}
  DrmActivity sample(std::chrono::steady_clock::time_point now);

 private:
  std::string proc_root_;
  std::optional<DrmSample> last_;
};

}  // namespace velto::sysmon
