/*
 * Builds a JSON record of GPU figures in cycles and keeps the latest one for callers.
 * build_gpu_record lists the nvidia-smi entries first, then probe_drm_gpus merges the cards found
 * in sysfs into them; the order matters because the merge looks for entries already listed. A
 * background thread repeats this and puts the result into a lock-guarded cache, through which
 * gpus_answer sees it. gpus_answer starts the thread on demand and copies what the cache holds, so
 * it doesn't wait for a probe. Figures pass through json_number, which turns one that isn't finite
 * into null.
 */
#include "system_monitor/gpu.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/fatal.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/thread.hpp"
#include "platform/files.hpp"
#include "system_monitor/commands.hpp"
#include "system_monitor/numbers.hpp"

namespace velto::sysmon {

const std::vector<std::string>& nvidia_query_args() {
  // parse_nvidia_query picks fields by their position in this list, so a new field belongs at the
  // end. With nounits the values are bare numbers; parse_number would refuse "512 MiB".
  static const auto* args = new std::vector<std::string>{
      "--query-gpu=index,name,utilization.gpu,memory.used,memory.total,temperature.gpu,"
      "driver_version,pci.bus_id,utilization.encoder,utilization.decoder",
      "--format=csv,noheader,nounits"};
  return *args;
}

const std::vector<std::string>& nvidia_pmon_args() {
  static const auto* args = new std::vector<std::string>{"pmon", "-c", "1", "-s", "u"};
  return *args;
}

namespace {

// A final newline adds no empty line, but blank lines within the text are kept. Only a line ended
// by '\n' loses its '\r': "a\r\nb\r" gives "a" and "b\r".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    if (nl < text.size() && !line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> split_blanks(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !blank(line[j])) ++j;
    // Trailing blanks leave j equal to i, which must not add an empty field.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

double number_or(const std::string& text, double fallback) {
  auto v = parse_number(text);
  return v ? *v : fallback;
}

// None stands for an unreadable, empty or non-numeric file, so callers can tell a missing figure
// from a real 0 and choose their own fallback.
std::optional<double> read_number(const std::filesystem::path& path) {
  auto text = platform::read_text(path);
  if (text.empty()) return std::nullopt;
  return parse_number(text);
}

std::string vendor_name(const std::string& vendor_id) {
  if (vendor_id == "0x10de") return "NVIDIA GPU";
  if (vendor_id == "0x1002") return "AMD GPU";
  if (vendor_id == "0x8086") return "Intel GPU";
  return "GPU";
}

Json json_number(double v) { return finite_or_null(v); }

// Keeps the larger of the figure stored for the process and `value`.
void keep_largest(Json& procs, uint32_t pid, double value) {
  const std::string key = std::to_string(pid);
  double stored = 0;
  // A stored null, left by a figure that wasn't finite, counts as 0.
  if (auto it = procs.find(key); it != procs.end() && it->is_number()) stored = it->get<double>();
  // fmax ignores a NaN on one side, so a NaN `value` leaves the stored figure as it was.
  procs[key] = json_number(std::fmax(stored, value));
}

}  // namespace

Json parse_nvidia_query(const std::string& output) {
  Json gpus = Json::array();
  for (const auto& line : split_lines(output)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      const size_t comma = line.find(',', start);
      const std::string raw =
          line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // The CSV has a space after each comma; left in place, it would end up in the name and the
      // location.
      f.emplace_back(trim_unicode(raw));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    // Blank lines drop out here, having a single field. The encoder and decoder fields, 9 and 10,
    // may be missing and then count as 0.
    if (f.size() < 8) continue;
    Json g = Json::object();
    g["id"] = utf8_lossy("nv" + f[0]);
    g["vendor"] = "nvidia";
    g["name"] = utf8_lossy(f[1]);
    // Text such as "[N/A]" gives 0 here, while an unreadable temperature below becomes null.
    const double util = number_or(f[2], 0);
    g["util"] = json_number(util);
    g["engines"] = {{"3D", json_number(util)},
                    {"VideoEncode", json_number(f.size() >= 9 ? number_or(f[8], 0) : 0)},
                    {"VideoDecode", json_number(f.size() >= 10 ? number_or(f[9], 0) : 0)}};
    // nvidia-smi gives memory in MiB: 512 becomes 536870912 bytes.
    g["ded_used"] = json_number(number_or(f[3], 0) * 1048576.0);
    g["ded_total"] = json_number(number_or(f[4], 0) * 1048576.0);
    auto temp = parse_number(f[5]);
    g["temp"] = temp ? json_number(*temp) : Json(nullptr);
    g["driver"] = utf8_lossy(f[6]);
    g["location"] = utf8_lossy(f[7]);
    gpus.push_back(std::move(g));
  }
  return gpus;
}

void parse_nvidia_pmon(const std::string& output, Json& procs) {
  for (const auto& line : split_lines(output)) {
    if (!line.empty() && line[0] == '#') continue;
    const auto f = split_blanks(line);
    if (f.size() < 4) continue;
    auto pid = parse_u32(f[1]);
    auto sm = parse_number(f[3]);
    // Rows with "-" in place of a pid or a figure, as pmon prints for an idle GPU, end here.
    if (!pid || !sm) continue;
    keep_largest(procs, *pid, *sm);
  }
}

// Works in two passes: the first collects the cards with their address and driver, the second
// computes figures and either extends an nvidia-smi entry or appends a new one.
void probe_drm_gpus(Json& gpus, Json& procs, uint64_t total_memory, const std::string& sys_root,
                    const DrmActivity& activity) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> cards;
  const fs::path drm = fs::path(sys_root) / "class/drm";
  for (fs::directory_iterator it(drm, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Connectors such as "card0-HDMI-A-1" share the prefix; their suffix isn't a plain number, so
    // parse_u32 turns them away.
    if (name.size() > 4 && name.starts_with("card") && parse_u32(name.substr(4)))
      cards.push_back(name);
  }
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    // Comparing numbers puts card2 before card10. The dereferences rely on the filter above having
    // accepted each name.
    return *parse_u32(a.substr(4)) < *parse_u32(b.substr(4));
  });
  const double shared_total = static_cast<double>(total_memory) * 0.5;
  struct Card {
    std::string name;
    fs::path device;
    std::optional<std::string> location, driver;
  };
  // Must be complete before the first clients_of call, which counts how many cards share a driver.
  std::vector<Card> found;
  for (const auto& name : cards) {
    Card card{name, drm / name / "device", std::nullopt, std::nullopt};
    if (!fs::exists(card.device, ec)) continue;
    auto real = fs::canonical(card.device, ec);
    // Resolving the link leads to the device's own directory, which for a PCI card is named by its
    // address, such as 0000:01:00.0.
    if (!ec) card.location = real.filename().string();
    auto link = fs::read_symlink(card.device / "driver", ec);
    if (!ec) card.driver = link.filename().string();
    found.push_back(std::move(card));
  }
  // The DRM clients of a card: those naming its PCI address, and those naming only a driver
  // that no other card has.
  auto clients_of = [&](const Card& card) {
    DrmDeviceUse use;
    // Runs for up to two keys per card, so the engine sums are capped again: 70 and 50 on one
    // engine show as 100. Memory is added without a cap.
    auto add = [&](const std::string& device) {
      auto it = activity.devices.find(device);
      if (it == activity.devices.end()) return;
      for (const auto& [engine, percent] : it->second.engines)
        use.engines[engine] = std::min(100.0, use.engines[engine] + percent);
      use.local_bytes += it->second.local_bytes;
      use.system_bytes += it->second.system_bytes;
    };
    if (card.location) add("pci:" + pci_key(*card.location));
    // The count includes the card itself, hence 1. With two cards on one driver, clients that name
    // only the driver can't be assigned and are left out of both.
    if (card.driver && std::count_if(found.begin(), found.end(), [&](const Card& other) {
                         return other.driver == card.driver;
                       }) == 1)
      add("driver:" + *card.driver);
    return use;
  };
  // Process figures aren't tied to a card, so they are merged once, before the loop. The larger
  // one wins: 30 from pmon and 45 here give 45.
  for (const auto& [pid, percent] : activity.procs) keep_largest(procs, pid, percent);

  for (const auto& card_info : found) {
    const std::string& card = card_info.name;
    const fs::path& device = card_info.device;
    const std::optional<std::string> location =
        card_info.location ? std::optional(utf8_lossy(*card_info.location)) : std::nullopt;
    const std::optional<std::string> driver =
        card_info.driver ? std::optional(utf8_lossy(*card_info.driver)) : std::nullopt;
    // Sysfs ends the value with a newline, which would keep vendor_name from matching.
    const std::string vendor(trim_unicode(platform::read_text(device / "vendor")));
    const DrmDeviceUse clients = clients_of(card_info);

    // The driver's busy figure where it has one; else the clients' engine counters.
    Json engines = Json::object();
    // A file that reads 0 still counts as present; the clients' counters are used only when it
    // gives no number at all.
    if (auto busy = read_number(device / "gpu_busy_percent")) {
      engines["3D"] = json_number(std::min(100.0, std::max(0.0, *busy)));
    } else {
      for (const auto& [engine, percent] : clients.engines)
        engines[utf8_lossy(engine)] = json_number(percent);
    }
    const double shared_used =
        read_number(device / "mem_info_gtt_used").value_or(clients.system_bytes);

    // A card that nvidia-smi listed keeps its entry and gains the shared figures.
    std::optional<size_t> listed;
    if (location) {
      for (size_t i = 0; i < gpus.size(); ++i) {
        const Json& g = gpus[i];
        // Both addresses go through pci_key because nvidia-smi writes the domain with eight digits
        // and sysfs with four.
        if (g.value("vendor", "") == "nvidia" && g.contains("location") &&
            g["location"].is_string() &&
            pci_key(g["location"].get<std::string>()) == pci_key(*location)) {
          listed = i;
          break;
        }
      }
    }
    if (listed) {
      Json& g = gpus[*listed];
      // An empty set would wipe the engines nvidia-smi reported. The entry's util, dedicated
      // memory and temperature stay as nvidia-smi gave them.
      if (!engines.empty()) g["engines"] = engines;
      g["shared_used"] = json_number(shared_used);
      g["shared_total"] = json_number(shared_total);
      continue;
    }

    // The busiest engine sets the figure, not the sum: 3D at 40 and video at 70 give 70. Null
    // engines are passed over, and a card without engines shows 0.
    double util = 0;
    for (const auto& [type, value] : engines.items())
      if (value.is_number()) util = std::max(util, value.get<double>());
    std::optional<double> temp;
    const fs::path hwmon = device / "hwmon";
    for (fs::directory_iterator it(hwmon, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto t = read_number(it->path() / "temp1_input")) {
        // Hwmon reports thousandths of a degree: 45000 becomes 45. The first sensor directory that
        // yields a number ends the search.
        temp = *t / 1000.0;
        break;
      }
    }
    Json g = Json::object();
    g["id"] = card;
    g["vendor"] = "drm";
    g["name"] = vendor_name(vendor);
    g["util"] = json_number(util);
    g["engines"] = std::move(engines);
    g["ded_used"] =
        json_number(read_number(device / "mem_info_vram_used").value_or(clients.local_bytes));
    g["ded_total"] = json_number(read_number(device / "mem_info_vram_total").value_or(0));
    g["shared_used"] = json_number(shared_used);
    g["shared_total"] = json_number(shared_total);
    g["temp"] = temp ? json_number(*temp) : Json(nullptr);
    g["driver"] = driver ? Json(*driver) : Json(nullptr);
    g["driver_date"] = nullptr;
    g["location"] = location ? Json(*location) : Json(nullptr);
    gpus.push_back(std::move(g));
  }
}

Json build_gpu_record(const ProgramRunner& run, uint64_t total_memory, const std::string& sys_root,
                      const DrmActivity& activity, uint64_t unix_now) {
  Json gpus = parse_nvidia_query(run("nvidia-smi", nvidia_query_args()));
  Json procs = Json::object();
  // Without a listed NVIDIA GPU, including when the tool can't start and gives "", the second run
  // is spared.
  if (!gpus.empty()) parse_nvidia_pmon(run("nvidia-smi", nvidia_pmon_args()), procs);
  probe_drm_gpus(gpus, procs, total_memory, sys_root, activity);
  Json record = Json::object();
  record["gpus"] = std::move(gpus);
  record["procs"] = std::move(procs);
  record["t"] = unix_now;
  return record;
}

PoisonLock<std::optional<Json>>& gpu_cache() {
  // Never destroyed: the sampler thread outlives static destruction.
  static auto* cache = new PoisonLock<std::optional<Json>>();
  return *cache;
}

namespace {

[[noreturn]] void gpu_sampler_thread(uint64_t total_memory) {
  // Lives outside the loop because engine use is the difference between two samples; the first
  // cycle has no earlier one and so no engine figures from clients.
  DrmClients clients;
  for (;;) {
    // An exception leaving the thread would end the whole program. Caught here, it costs one cycle
    // and the cache keeps its previous record.
    try {
      const DrmActivity activity = clients.sample(std::chrono::steady_clock::now());
      const time_t now = ::time(nullptr);
      Json record = build_gpu_record(run_hidden, total_memory, "/sys", activity,
                                     now > 0 ? static_cast<uint64_t>(now) : 0);
      // The record is finished before the lock is taken, so readers don't wait for nvidia-smi. It
      // is stored only once start_gpu_sampler has created the cache value.
      if (auto cache = gpu_cache().lock(); cache && **cache) **cache = std::move(record);
    } catch (const std::exception& e) {
      log_line(std::string("sysmon: GPU sample failed: ") + e.what());
    }
    // The pause follows the work, so a cycle lasts 2.5 seconds plus the time of the probe.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  }
}

}  // namespace

void start_gpu_sampler(uint64_t total_memory) {
  // Held for the whole function: otherwise two callers could both find the cache empty and start a
  // thread each.
  static auto* once = new std::mutex();
  std::lock_guard lock(*once);
  {
    auto cache = gpu_cache().lock();
    if (!cache || **cache) return;  // started already (or poisoned, which needs no sampler)
  }
  if (auto started =
          start_thread("gpu-sampler", [total_memory] { gpu_sampler_thread(total_memory); });
      !started) {
    log_line("sysmon: the GPU sampler could not start: " + started.error());
    return;
  }
  // This empty record is also the mark that the sampler runs; until it exists, a later call tries
  // to start the thread again.
  if (auto cache = gpu_cache().lock())
    **cache = Json{{"gpus", Json::array()}, {"procs", Json::object()}};
}

Json gpus_answer(uint64_t total_memory) {
  bool exists = false;
  if (auto cache = gpu_cache().lock()) exists = (**cache).has_value();
  if (!exists) start_gpu_sampler(total_memory);
  // Locked anew, since start_gpu_sampler takes the same lock itself and the one above had to be
  // released first.
  auto cache = gpu_cache().lock();
  if (!cache) return Json{{"gpus", Json::array()}};
  // Reached when the sampler couldn't start; the caller gets empty lists and no error.
  if (!**cache) return Json{{"gpus", Json::array()}, {"procs", Json::object()}};
  return ***cache;
}

}  // namespace velto::sysmon
