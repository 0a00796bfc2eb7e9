/*
 * Runs app_setup against fake programs and a fake application, then checks that the state it
 * registers already holds a filled snapshot of the real machine.
 */
#include "main/setup.hpp"

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/host_double.hpp"
#include "system_monitor/state.hpp"

namespace velto::shell {
namespace {

TEST(SysmonSetup, TheSystemMonitorBuildRegistersItsStateWithTheMachineRead) {
  test::FakePrograms fakes(true);  // no reg
  auto app = std::make_shared<test::FakeApp>();
  SetupValues values;
  values.display_name = "Tirvak";
  values.start_url = "https://app.velto.localhost/app/system-monitor";
  ASSERT_TRUE(app_setup(app, values).ok());
  auto state = app->states().get<sysmon::SysmonState>();
  ASSERT_NE(state, nullptr);
  auto data = state->data.lock();
  ASSERT_TRUE(data);
  // The test's own process is the one row sure to be there, whatever else the machine runs.
  EXPECT_GT((**data).table.rows.count(static_cast<uint32_t>(::getpid())), 0u);
  EXPECT_GT((**data).memory.total, 0u);
  EXPECT_FALSE((**data).cpu.cores.empty());
  EXPECT_FALSE((**data).networks.empty());  // lo at least
}

}  // namespace
}  // namespace velto::shell
