// libFuzzer's entry for one target (VELTO_FUZZ_TARGET names it).
#include <cstdlib>

#include "fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const velto::fuzz::Target* target = [] {
    for (const auto& t : velto::fuzz::targets())
      if (t.name == VELTO_FUZZ_TARGET) return &t;
    std::abort();
  }();
  target->run(data, size);
  return 0;
}
