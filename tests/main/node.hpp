#pragma once
// Runs a script in Node and gives its standard output, to check what our scripts mean.

#include <gtest/gtest.h>

#include <string>

#include "platform/process.hpp"

namespace velto::test {

inline std::string node_output(const std::string& script) {
  auto run = platform::run_program("node", {"-e", script});
  EXPECT_TRUE(run.ok()) << (run ? "" : run.error());
  if (!run) return {};
  EXPECT_TRUE(run->success()) << run->err;
  return run->out;
}

}  // namespace velto::test
