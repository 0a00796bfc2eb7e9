#include "platform/connections.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text.hpp"

namespace velto::platform {
namespace {

bool parse_hex(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" -> "127.0.0.1:8080"; the address words are in host byte order.
bool parse_endpoint(std::string_view text, bool ipv6, std::string& out) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address = text.substr(0, colon);
  uint64_t port;
  if (!parse_hex(text.substr(colon + 1), port) || port > 0xffff) return false;
  char buffer[INET6_ADDRSTRLEN];
  if (!ipv6) {
    uint64_t word;
    if (address.size() != 8 || !parse_hex(address, word)) return false;
    in_addr a;
    a.s_addr = static_cast<uint32_t>(word);
    if (!::inet_ntop(AF_INET, &a, buffer, sizeof buffer)) return false;
    out = buffer;
  } else {
    if (address.size() != 32) return false;
    in6_addr a;
    for (int i = 0; i < 4; ++i) {
      uint64_t word;
      if (!parse_hex(address.substr(static_cast<size_t>(i) * 8, 8), word)) return false;
      const uint32_t w = static_cast<uint32_t>(word);
      std::memcpy(a.s6_addr + i * 4, &w, 4);
    }
    if (!::inet_ntop(AF_INET6, &a, buffer, sizeof buffer)) return false;
    out = std::string("[") + buffer + "]";
  }
  out += ':';
  out += std::to_string(port);
  return true;
}

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<TcpSocket> parse_proc_net_tcp(std::string_view text, bool ipv6) {
  std::vector<TcpSocket> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto f = split_blanks(text.substr(start, end - start));
    start = end + 1;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') continue;
    TcpSocket socket;
    uint64_t state, inode;
    if (!parse_endpoint(f[1], ipv6, socket.local) || !parse_endpoint(f[2], ipv6, socket.remote) ||
        !parse_hex(f[3], state) || state > 0xff)
      continue;
    auto [p, ec] = std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode, 10);
    if (ec != std::errc() || p != f[9].data() + f[9].size()) continue;
    socket.state = static_cast<uint8_t>(state);
    socket.inode = inode;
    out.push_back(std::move(socket));
  }
  return out;
}

std::map<uint64_t, pid_t> socket_owners() {
  std::map<uint64_t, pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* e = ::readdir(proc)) {
    pid_t pid = 0;
    const char* name = e->d_name;
    auto [end, ec] = std::from_chars(name, name + std::strlen(name), pid);
    if (ec != std::errc() || *end != 0 || pid <= 0) continue;
    const std::string fd_dir = "/proc/" + std::string(name) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;  // gone, or not ours to look into
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      char link[64];
      const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
      if (n <= 9) continue;
      std::string_view target(link, static_cast<size_t>(n));
      if (!target.starts_with("socket:[") || target.back() != ']') continue;
      target = target.substr(8, target.size() - 9);
      uint64_t inode;
      auto [p, pec] = std::from_chars(target.data(), target.data() + target.size(), inode);
      if (pec == std::errc() && p == target.data() + target.size()) out.try_emplace(inode, pid);
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return out;
}

std::vector<Connection> established_connections() {
  std::vector<TcpSocket> sockets = parse_proc_net_tcp(read_all("/proc/net/tcp"), false);
  for (auto& s : parse_proc_net_tcp(read_all("/proc/net/tcp6"), true))
    sockets.push_back(std::move(s));
  std::vector<Connection> out;
  bool any = false;
  for (const auto& s : sockets) any = any || s.state == uint8_t(TcpState::established);
  if (!any) return out;
  const auto owners = socket_owners();
  for (const auto& s : sockets) {
    if (s.state != uint8_t(TcpState::established)) continue;
    auto owner = owners.find(s.inode);
    out.push_back(Connection{s.local, s.remote,
                             owner == owners.end() ? std::string() : std::to_string(owner->second)});
  }
  return out;
}

}  // namespace velto::platform
