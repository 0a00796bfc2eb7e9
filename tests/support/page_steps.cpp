/*
 * Sends a page one step at a time over one channel and picks the outcome with the same index out
 * of the reports on another.
 */
#include "support/page_steps.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace velto::test {

Json find_report(const std::vector<Json>& reports, const std::string& event, int index) {
  for (const auto& r : reports)
    if (r.is_object() && r.value("event", "") == event && (index < 0 || r.value("i", -1) == index))
      return r;
  return nullptr;
}

Json PageSteps::operator()(const Json& step, const ShellProcess& shell) {
  EXPECT_TRUE(https_request("POST", steps_.url(), step.dump()).ok());
  // After step 0 count_ is 1, so two reports are awaited.
  const int i = count_++;
  // The page's first report, then one per step.
  const Json r = find_report(out_.wait(count_ + 1, std::chrono::seconds(30)), "step", i);
  EXPECT_TRUE(r.is_object()) << "no outcome for " << step << "\n" << shell.stderr_text();
  return r;
}

}  // namespace velto::test
