#pragma once
// The machine's services: systemd's service units over the system bus.

#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace velto::sysmon {

// One service unit as systemd reports it.
struct UnitRow {
  std::string unit;         // "ssh.service"
  std::string description;  // empty when the unit is not loaded
  std::string active;       // active state ("active", "inactive", ...); empty when not loaded
  std::optional<std::string> file_state;  // "enabled", "disabled", "static", ...
};

// {"Name", "DisplayName", "Status", "StartType"} of one unit, in the service listing's words.
Json service_record(const UnitRow& row);
// The records of all service units sorted by name; empty without a reachable systemd.
std::vector<Json> systemd_services();
// A listing as the page gets it: nothing is [], a single record is that object, else an array.
Json listing_value(std::vector<Json> records);

}  // namespace velto::sysmon
