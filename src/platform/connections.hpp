#pragma once
// The machine's TCP sockets as the kernel lists them (/proc/net/tcp and tcp6 of our network
// namespace), each mapped to the process that holds it.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velto::platform {

enum class TcpState : uint8_t {
  established = 1,
  syn_sent,
  syn_recv,
  fin_wait1,
  fin_wait2,
  time_wait,
  close,
  close_wait,
  last_ack,
  listen,
  closing,
};

struct TcpSocket {
  std::string local;   // "127.0.0.1:8080", "[::1]:8080"
  std::string remote;
  uint8_t state = 0;   // the kernel's state number (TcpState)
  uint64_t inode = 0;
};

// The sockets of one /proc/net/tcp (or tcp6, `ipv6`) text; lines that do not parse are skipped.
std::vector<TcpSocket> parse_proc_net_tcp(std::string_view text, bool ipv6);

// Socket inode -> the pid of a process holding it, for every process we may look into.
std::map<uint64_t, pid_t> socket_owners();

struct Connection {
  std::string local;
  std::string remote;
  std::string pid;  // "" when no process we can see holds it
};

// The established TCP connections, IPv4 first, in the kernel's order.
std::vector<Connection> established_connections();

}  // namespace velto::platform
