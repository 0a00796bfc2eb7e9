#pragma once
// A panel page that a test drives step by step: opened with ?steps=<token>, it reads each step
// from that channel and posts its outcome, a "step" report with the step's index, to its own
// report channel, after a first report of its own once it is ready.

#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"

namespace velto::test {

// The first report of that event (and index, when given); null when there is none.
Json find_report(const std::vector<Json>& reports, const std::string& event, int index = -1);

class PageSteps {
 public:
  explicit PageSteps(const ReportChannel& out) : out_(out) {}
  const std::string& token() const { return steps_.token(); }
  // Posts the step and waits for its outcome; null, and a failure, when none comes.
  Json operator()(const Json& step, const ShellProcess& shell);

 private:
  const ReportChannel& out_;
  ReportChannel steps_;
  int count_ = 0;
};

}  // namespace velto::test
