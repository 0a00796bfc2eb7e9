#include "system_monitor/drm_clients.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "platform/files.hpp"
#include "system_monitor/numbers.hpp"

namespace velto::sysmon {

namespace {

namespace fs = std::filesystem;

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number, then optionally a blank and one of the units.
std::optional<uint64_t> read_amount(
    std::string_view text, std::initializer_list<std::pair<std::string_view, uint64_t>> units) {
  uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  const std::string_view unit = trim_blanks(text.substr(static_cast<size_t>(end - text.data())));
  for (auto [name, scale] : units) {
    if (unit != name) continue;
    if (scale > 1 && v > UINT64_MAX / scale) return UINT64_MAX;
    return v * scale;
  }
  return std::nullopt;
}

uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

using ClientKey = std::pair<std::string, uint64_t>;
ClientKey key_of(const DrmClient& c) { return {c.device(), c.id}; }

}  // namespace

std::string DrmClient::device() const {
  return pdev ? "pci:" + pci_key(*pdev) : "driver:" + driver;
}

std::string pci_key(std::string address) {
  for (auto& c : address)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto first = address.find(':');
  if (first == std::string::npos || address.find(':', first + 1) == std::string::npos)
    return address;
  std::string domain = address.substr(0, first);
  const auto nonzero = domain.find_first_not_of('0');
  domain = nonzero == std::string::npos ? "0" : domain.substr(nonzero);
  return domain + address.substr(first);
}

std::optional<DrmClient> parse_drm_fdinfo(std::string_view text) {
  DrmClient c;
  bool driver = false, id = false;
  // Resident memory per region, and the older drm-memory-<region> keys for drivers without it.
  std::map<std::string, uint64_t> resident, legacy;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    auto after = [&](std::string_view prefix) -> std::optional<std::string> {
      if (!key.starts_with(prefix) || key.size() == prefix.size()) return std::nullopt;
      return std::string(key.substr(prefix.size()));
    };
    if (key == "drm-driver") {
      c.driver = std::string(value);
      driver = !value.empty();
    } else if (key == "drm-pdev") {
      if (!value.empty()) c.pdev = std::string(value);
    } else if (key == "drm-client-id") {
      if (auto v = read_amount(value, {{"", 1}})) {
        c.id = *v;
        id = true;
      }
    } else if (auto name = after("drm-engine-capacity-")) {
      if (auto v = read_amount(value, {{"", 1}})) c.capacity[*name] = *v;
    } else if (auto name = after("drm-engine-")) {
      if (auto v = read_amount(value, {{"ns", 1}})) c.engine_ns[*name] = *v;
    } else if (auto name = after("drm-resident-")) {
      if (auto v = read_amount(value, {{"", 1}, {"KiB", 1024}, {"MiB", 1024 * 1024}}))
        resident[*name] = *v;
    } else if (auto name = after("drm-memory-")) {
      if (auto v = read_amount(value, {{"", 1}, {"KiB", 1024}, {"MiB", 1024 * 1024}}))
        legacy[*name] = *v;
    }
  }
  if (!driver || !id) return std::nullopt;
  for (const auto& [region, bytes] : resident.empty() ? legacy : resident) {
    // "vram", "vram0", "local0": the device's own memory; "gtt", "system0", "cpu", ...: not.
    if (region.starts_with("vram") || region.starts_with("local"))
      c.local_bytes = add_saturating(c.local_bytes, bytes);
    else
      c.system_bytes = add_saturating(c.system_bytes, bytes);
  }
  return c;
}

DrmSample read_drm_clients(const std::string& proc_root, std::chrono::steady_clock::time_point at) {
  DrmSample sample{at, {}};
  std::error_code ec;
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = parse_u32(it->path().filename().string());
    if (!pid) continue;
    std::vector<DrmClient> clients;
    std::set<ClientKey> seen;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end;
         fd.increment(fd_ec)) {
      std::error_code link_ec;
      const auto target = fs::read_symlink(fd->path(), link_ec);
      if (link_ec || !target.native().starts_with("/dev/dri/")) continue;
      auto client =
          parse_drm_fdinfo(platform::read_text(it->path() / "fdinfo" / fd->path().filename()));
      if (!client || !seen.insert(key_of(*client)).second) continue;
      clients.push_back(std::move(*client));
    }
    if (!clients.empty()) sample.by_pid.emplace(*pid, std::move(clients));
  }
  return sample;
}

DrmActivity drm_activity(const DrmSample* before, const DrmSample& now) {
  DrmActivity out;
  const double elapsed_ns =
      before ? std::chrono::duration<double, std::nano>(now.at - before->at).count() : 0;
  std::map<ClientKey, const DrmClient*> earlier;
  if (before)
    for (const auto& [pid, clients] : before->by_pid)
      for (const auto& c : clients) earlier.emplace(key_of(c), &c);

  // Percent busy of each engine of the client since the earlier sample.
  auto busy = [&](const DrmClient& c) {
    std::map<std::string, double> use;
    const auto was = earlier.find(key_of(c));
    if (elapsed_ns <= 0 || was == earlier.end()) return use;
    for (const auto& [engine, ns] : c.engine_ns) {
      const auto prev = was->second->engine_ns.find(engine);
      if (prev == was->second->engine_ns.end()) continue;
      const double delta = ns > prev->second ? static_cast<double>(ns - prev->second) : 0.0;
      const auto cap = c.capacity.find(engine);
      const double engines =
          cap != c.capacity.end() && cap->second > 1 ? static_cast<double>(cap->second) : 1.0;
      use[engine] = std::min(100.0, delta / (elapsed_ns * engines) * 100.0);
    }
    return use;
  };

  std::set<ClientKey> counted;
  for (const auto& [pid, clients] : now.by_pid) {
    std::map<std::string, double> kinds;
    bool measured = false;
    for (const auto& c : clients) {
      const auto use = busy(c);
      measured = measured || !use.empty();
      for (const auto& [engine, percent] : use) kinds[engine] += percent;
      if (!counted.insert(key_of(c)).second) continue;  // a client shared with another process
      DrmDeviceUse& device = out.devices[c.device()];
      device.local_bytes += static_cast<double>(c.local_bytes);
      device.system_bytes += static_cast<double>(c.system_bytes);
      for (const auto& [engine, percent] : use)
        device.engines[engine] = std::min(100.0, device.engines[engine] + percent);
    }
    if (!measured) continue;
    double top = 0;
    for (const auto& [engine, percent] : kinds) top = std::max(top, percent);
    out.procs[pid] = std::min(100.0, top);
  }
  return out;
}

DrmActivity DrmClients::sample(std::chrono::steady_clock::time_point now) {
  DrmSample current = read_drm_clients(proc_root_, now);
  DrmActivity activity = drm_activity(last_ ? &*last_ : nullptr, current);
  last_ = std::move(current);
  return activity;
}

}  // namespace velto::sysmon
