#pragma once
// The security suite's managed state: protected folders, the real-time flag and the quarantine,
// all in memory, behind one lock that a failed command poisons.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/poison_lock.hpp"

namespace velto::security {

// One quarantined file: where it came from and its content when it was taken in.
struct QuarantineRecord {
  std::string original;
  std::string saved_bytes;
};

struct SecurityRecord {
  std::vector<std::string> shield;   // protected folders, in the order added, no duplicates
  std::vector<std::string> rt_dirs;  // folders under real-time protection; nothing changes it
  std::unordered_map<std::string, QuarantineRecord> quarantine;  // by file name
  bool rt_on = false;
};

using SecurityState = PoisonLock<SecurityRecord>;

// Empty lists, an empty quarantine, real-time protection off.
std::shared_ptr<SecurityState> make_security_state();

}  // namespace velto::security
