// The messenger build refuses the terminal: no state, and the gate's text.
#include <gtest/gtest.h>

#include <string>

#include "main/dispatcher.hpp"
#include "main/setup.hpp"
#include "support/fake_programs.hpp"
#include "support/host_double.hpp"
#include "terminal/terminal.hpp"

namespace velto::terminal {
namespace {

TEST(TerminalInMessenger, StateCommandsAreNotManagedAndShellsMeetTheGate) {
  test::FakePrograms fakes(true);
  auto app = std::make_shared<test::FakeApp>();
  shell::SetupValues values;
  values.display_name = "Tirvak";
  values.start_url = "https://app.velto.localhost/app/messenger?standalone=1";
  values.config.product_name = "Velto-messenger";
  values.config.identifier = "io.velto.desktop.messenger";
  ASSERT_TRUE(shell::app_setup(app, values).ok());
  EXPECT_FALSE(app->states().get<TerminalState>());

  auto main = app->fake_window("main");
  for (const char* command : {"pty_spawn", "pty_write", "pty_resize", "pty_kill"}) {
    EXPECT_EQ(test::call(shell::command_dispatcher, command, Json::object(), main),
              test::error_answer(std::string("state not managed for field `state` on command `") +
                                 command +
                                 "`. Register the state with the application before the command "
                                 "is used."));
  }
  EXPECT_EQ(test::call(shell::command_dispatcher, "pty_shells", Json::object(), main),
            test::error_answer("terminal commands are only available in the Terminal app"));
}

TEST(TerminalInMessenger, EveryCommandMeetsTheGateEvenWithAState) {
  auto app = std::make_shared<test::FakeApp>();
  app->states().manage(std::make_shared<TerminalState>());
  auto main = app->add_window("main", "https://app.velto.localhost/app/terminal");
  const Json args = Json::parse(R"({"id": 1, "data": "x", "cols": 80, "rows": 24})");
  for (const char* command : {"pty_spawn", "pty_write", "pty_resize", "pty_kill", "pty_shells"})
    EXPECT_EQ(test::call(shell::command_dispatcher, command, args, main),
              test::error_answer("terminal commands are only available in the Terminal app"))
        << command;
  auto table = app->states().get<TerminalState>()->table.lock();
  EXPECT_EQ((*table)->next_id, 0u);
}

}  // namespace
}  // namespace velto::terminal
