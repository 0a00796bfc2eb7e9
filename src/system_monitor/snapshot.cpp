#include "system_monitor/snapshot.hpp"

#include <glib.h>
#include <sensors/sensors.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>

#include "common/text.hpp"
#include "platform/files.hpp"
#include "system_monitor/numbers.hpp"

namespace velto::sysmon {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string unescape_octal(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<uint64_t> parse_u64_field(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

Json widened(float value) {
  return std::isfinite(value) ? Json(static_cast<double>(value)) : Json(nullptr);
}

// The block device's own folder in sysfs (the whole disk for a partition).
std::optional<std::filesystem::path> block_folder(const SystemPaths& paths,
                                                  const std::string& device) {
  std::error_code ec;
  auto real = std::filesystem::canonical(device, ec);
  const std::string name = (ec ? std::filesystem::path(device) : real).filename().string();
  std::filesystem::path dir = std::filesystem::path(paths.sys) / "class/block" / name;
  if (!std::filesystem::exists(dir, ec)) return std::nullopt;
  if (std::filesystem::exists(dir / "partition", ec)) {
    auto resolved = std::filesystem::canonical(dir, ec);
    if (ec) return std::nullopt;
    return resolved.parent_path();
  }
  return dir;
}

std::optional<std::string> os_info(const char* key) {
  gchar* value = g_get_os_info(key);
  if (!value) return std::nullopt;
  std::string out = utf8_lossy(value);
  g_free(value);
  return out;
}

Json os_figures() {
  Json os = Json::object();
  os["name"] = os_info(G_OS_INFO_KEY_NAME).value_or("Linux");
  os["version"] = os_info(G_OS_INFO_KEY_VERSION_ID).value_or("");
  auto pretty = os_info(G_OS_INFO_KEY_PRETTY_NAME);
  os["long"] = pretty ? Json(*pretty) : Json(nullptr);
  utsname u{};
  const bool have_uname = ::uname(&u) == 0;
  os["kernel"] = have_uname ? Json(utf8_lossy(u.release)) : Json(nullptr);
  os["arch"] = have_uname ? Json(utf8_lossy(u.machine)) : Json(nullptr);
  char host[256] = {};
  os["host"] = ::gethostname(host, sizeof host - 1) == 0 ? Json(utf8_lossy(host)) : Json(nullptr);
  timespec boot{};
  uint64_t uptime = 0;
  if (::clock_gettime(CLOCK_BOOTTIME, &boot) == 0 && boot.tv_sec > 0)
    uptime = static_cast<uint64_t>(boot.tv_sec);
  const time_t now = ::time(nullptr);
  const uint64_t unix_now = now > 0 ? static_cast<uint64_t>(now) : 0;
  os["uptime"] = uptime;
  os["boot"] = unix_now > uptime ? unix_now - uptime : 0;
  return os;
}

}  // namespace

float cpu_usage(const CpuTicks& before, const CpuTicks& after, float previous) {
  if (after.total <= before.total) return previous;
  const double total = static_cast<double>(after.total - before.total);
  const double idle =
      after.idle > before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
  const double busy = total > idle ? total - idle : 0.0;
  return static_cast<float>(busy / total * 100.0);
}

std::vector<NetworkCounters> parse_net_dev(std::string_view text) {
  std::vector<NetworkCounters> out;
  for (auto line : lines_of(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon));
    const auto fields = split_blanks(line.substr(colon + 1));
    if (name.empty() || fields.size() < 9) continue;
    auto rx = parse_u64_field(fields[0]);
    auto tx = parse_u64_field(fields[8]);
    if (!rx || !tx) continue;
    NetworkCounters c;
    c.name = utf8_lossy(name);
    c.rx = c.rx_prev = *rx;
    c.tx = c.tx_prev = *tx;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<MountLine> parse_mounts(std::string_view text) {
  std::vector<MountLine> out;
  for (auto line : lines_of(text)) {
    const auto fields = split_blanks(line);
    if (fields.size() < 3) continue;
    out.push_back({unescape_octal(fields[0]), unescape_octal(fields[1]), unescape_octal(fields[2])});
  }
  return out;
}

std::vector<Disk> list_disks(const SystemPaths& paths) {
  std::vector<Disk> out;
  std::set<std::string> seen;
  for (auto& m : parse_mounts(platform::read_text(paths.mounts))) {
    if (!m.source.starts_with("/dev/") || m.source.starts_with("/dev/loop")) continue;
    if (!seen.insert(m.source).second) continue;
    Disk d;
    d.name = utf8_lossy(m.source);
    d.mount = utf8_lossy(m.target);
    d.fs = utf8_lossy(m.fs);
    if (auto dir = block_folder(paths, m.source)) {
      const std::string rotational_text = platform::read_text((*dir / "queue/rotational").string());
      const std::string_view rotational = trimmed(rotational_text);
      if (rotational == "1") d.kind = {DiskKind::hdd, 0};
      if (rotational == "0") d.kind = {DiskKind::ssd, 0};
      d.removable = trimmed(platform::read_text((*dir / "removable").string())) == "1";
    }
    struct statvfs v {};
    if (::statvfs(m.target.c_str(), &v) == 0) {
      d.total = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
      d.free = static_cast<uint64_t>(v.f_bfree) * v.f_frsize;
    }
    out.push_back(std::move(d));
  }
  return out;
}

void refresh_disk_space(std::vector<Disk>& disks) {
  for (auto& d : disks) {
    if (d.total == 0) continue;
    struct statvfs v {};
    if (::statvfs(d.mount.c_str(), &v) == 0) d.free = static_cast<uint64_t>(v.f_bfree) * v.f_frsize;
  }
}

std::vector<CpuInfoLine> parse_cpuinfo(std::string_view text) {
  std::vector<CpuInfoLine> out;
  for (auto line : lines_of(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = trimmed(line.substr(0, colon));
    const auto value = trimmed(line.substr(colon + 1));
    if (key == "processor") {
      out.emplace_back();
    } else if (!out.empty() && key == "model name") {
      out.back().brand = utf8_lossy(value);
    } else if (!out.empty() && key == "cpu MHz") {
      out.back().mhz = parse_number(value).value_or(0);
    }
  }
  return out;
}

std::vector<Temperature> read_temperatures() {
  std::vector<Temperature> out;
  if (sensors_init(nullptr) != 0) return out;
  int chip_index = 0;
  while (const sensors_chip_name* chip = sensors_get_detected_chips(nullptr, &chip_index)) {
    int feature_index = 0;
    while (const sensors_feature* f = sensors_get_features(chip, &feature_index)) {
      if (f->type != SENSORS_FEATURE_TEMP) continue;
      const sensors_subfeature* input =
          sensors_get_subfeature(chip, f, SENSORS_SUBFEATURE_TEMP_INPUT);
      double value = 0;
      if (!input || sensors_get_value(chip, input->number, &value) != 0) continue;
      Temperature t;
      char* label = sensors_get_label(chip, f);
      t.label = utf8_lossy(std::string(chip->prefix ? chip->prefix : "") +
                           (label ? std::string(" ") + label : std::string()));
      std::free(label);
      t.c = value;
      if (const sensors_subfeature* crit =
              sensors_get_subfeature(chip, f, SENSORS_SUBFEATURE_TEMP_CRIT)) {
        double c = 0;
        if (sensors_get_value(chip, crit->number, &c) == 0) t.critical = c;
      }
      out.push_back(std::move(t));
    }
  }
  sensors_cleanup();
  return out;
}

bool virtual_interface(std::string_view name) {
  if (name.starts_with("vEthernet")) return true;
  std::string lower(name);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("loopback") != std::string::npos;
}

std::string disk_kind_name(const DiskKind& kind) {
  switch (kind.tag) {
    case DiskKind::hdd:
      return "HDD";
    case DiskKind::ssd:
      return "SSD";
    default:
      return "Unknown(" + std::to_string(kind.code) + ")";
  }
}

Json network_entries(const std::vector<NetworkCounters>& networks, double elapsed) {
  Json out = Json::array();
  for (const auto& n : networks) {
    const uint64_t rx = n.rx > n.rx_prev ? n.rx - n.rx_prev : 0;
    const uint64_t tx = n.tx > n.tx_prev ? n.tx - n.tx_prev : 0;
    Json e = Json::object();
    e["name"] = n.name;
    e["rx_per_s"] = saturating_u64(static_cast<double>(rx) / elapsed);
    e["tx_per_s"] = saturating_u64(static_cast<double>(tx) / elapsed);
    e["rx_total"] = n.rx;
    e["tx_total"] = n.tx;
    e["virtual"] = virtual_interface(n.name);
    out.push_back(std::move(e));
  }
  return out;
}

Json build_snapshot(SysmonData& data) {
  refresh_cpu(data);
  data.memory = data.reader.memory();

  const auto now = std::chrono::steady_clock::now();
  double elapsed = std::chrono::duration<double>(now - data.last_network_refresh).count();
  if (!(elapsed >= 0.001)) elapsed = 0.001;
  data.last_network_refresh = now;
  const auto counters = parse_net_dev(platform::read_text(data.paths.net_dev));
  for (auto& n : data.networks) {
    n.rx_prev = n.rx;
    n.tx_prev = n.tx;
    for (const auto& c : counters) {
      if (c.name != n.name) continue;
      n.rx = c.rx;
      n.tx = c.tx;
      break;
    }
  }
  refresh_disk_space(data.disks);

  Json cpu = Json::object();
  cpu["usage"] = widened(data.cpu.usage);
  cpu["brand"] = data.cpu.cores.empty() ? std::string() : data.cpu.cores[0].brand;
  uint64_t mhz = data.cpu.mhz;
  if (mhz == 0 && !data.cpu.cores.empty()) {
    uint64_t sum = 0;
    for (const auto& c : data.cpu.cores) sum += c.mhz;
    mhz = sum / data.cpu.cores.size();
  }
  cpu["mhz"] = mhz;
  Json cores = Json::array();
  for (const auto& c : data.cpu.cores) cores.push_back({{"usage", widened(c.usage)}, {"mhz", c.mhz}});
  cpu["cores"] = std::move(cores);
  cpu["physical"] = data.cpu.physical ? Json(*data.cpu.physical) : Json(nullptr);
  cpu["logical"] = data.cpu.cores.size();

  Json disks = Json::array();
  for (const auto& d : data.disks) {
    disks.push_back({{"name", d.name},
                     {"mount", d.mount},
                     {"fs", d.fs},
                     {"kind", disk_kind_name(d.kind)},
                     {"total", d.total},
                     {"free", d.free},
                     {"removable", d.removable}});
  }

  Json temps = Json::array();
  for (const auto& t : read_temperatures()) {
    const float c = static_cast<float>(t.c);
    Json crit = nullptr;
    if (t.critical) crit = widened(static_cast<float>(*t.critical));
    temps.push_back({{"label", t.label}, {"c", widened(c)}, {"critical", crit}});
  }

  Json load = Json::array();
  double averages[3];
  if (::getloadavg(averages, 3) == 3) {
    for (double a : averages) load.push_back(finite_or_null(a));
  } else {
    load = Json::array({nullptr, nullptr, nullptr});
  }

  Json memory = Json::object();
  memory["total"] = data.memory.total;
  memory["available"] = data.memory.available;
  memory["used"] = data.memory.total - data.memory.available;
  memory["swap_total"] = data.memory.swap_total;
  memory["swap_used"] = data.memory.swap_used;

  Json out = Json::object();
  out["cpu"] = std::move(cpu);
  out["memory"] = std::move(memory);
  out["disks"] = std::move(disks);
  out["networks"] = network_entries(data.networks, elapsed);
  out["temps"] = std::move(temps);
  out["load"] = std::move(load);
  out["os"] = os_figures();
  out["processes"] = data.table.rows.size();
  return out;
}

}  // namespace velto::sysmon
