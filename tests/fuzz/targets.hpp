#pragma once
// The fuzz targets: each takes one input and aborts (after a line on standard error) when an
// invariant of the code under test does not hold; the sanitizers catch the rest. libFuzzer runs
// them (./scripts/fuzz); fuzz_test replays the kept inputs in the normal test run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velto::fuzz {

struct Target {
  std::string_view name;  // also the folder of its kept inputs
  void (*run)(const uint8_t* data, size_t size);
};

// url, invoke_message, arguments, asset_path.
std::span<const Target> targets();

}  // namespace velto::fuzz
