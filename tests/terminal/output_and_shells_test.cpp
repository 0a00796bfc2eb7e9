/*
 * Checks the parts of the terminal that need no running session: cutting output into whole UTF-8
 * characters, the address gate, the shell list, the default shell and the state registered at
 * setup. The decoder keeps unfinished bytes between reads, so each case feeds its reads in order
 * to a fresh one. The shell list is read from temporary trees used as the root, and once from the
 * machine itself. The default shell depends on the process's SHELL variable, which a scoped guard
 * changes and puts back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/setup.hpp"
#include "support/fake_programs.hpp"
#include "support/host_double.hpp"
#include "support/temp_dir.hpp"
#include "terminal/terminal.hpp"

namespace velto::terminal {
namespace {

TEST(OutputDecoder, SplitCharactersWaitOnlyWhenTheyAreIncompleteAtTheEnd) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<std::string> events;
  };
  // In the case that starts with FF, that byte gives one U+FFFD, x passes, and E2 82, which could
  // have waited, goes out as a second U+FFFD. The AC of the next read then has nothing to complete
  // and is replaced too.
  const std::vector<Case> cases = {
      {"a split two-byte letter",
       {"ab\xC3",
        "\xA9"
        "c"},
       {"ab",
        "\xC3\xA9"
        "c"}},
      {"only a first byte gives an empty event", {"\xC3", "\xA9"}, {"", "\xC3\xA9"}},
      {"a four-byte letter in two reads", {"\xF0\x9F\x98", "\x80"}, {"", "\xF0\x9F\x98\x80"}},
      {"a four-byte letter byte by byte",
       {"\xF0", "\x9F", "\x98", "\x80"},
       {"", "", "", "\xF0\x9F\x98\x80"}},
      {"an invalid byte takes the incomplete end with it",
       {"\xFF"
        "x\xE2\x82",
        "\xAC"},
       {r + "x" + r, r}},
      {"E0 80 is invalid, not incomplete", {"a\xE0\x80", "b"}, {"a" + r + r, "b"}},
      {"E0 A0 is incomplete", {"a\xE0\xA0", "\x80"}, {"a", "\xE0\xA0\x80"}},
      {"ED A0 (a surrogate) is invalid", {"\xED\xA0"}, {r + r}},
      {"F4 90 (above U+10FFFF) is invalid", {"\xF4\x90"}, {r + r}},
      {"a stray continuation byte",
       {"\x80"
        "a"},
       {r + "a"}},
      {"plain text passes", {"hello", " world"}, {"hello", " world"}},
      {"an empty read with nothing pending", {""}, {""}},
  };
  // Every read yields one event, even an empty one, so the lists must agree in length as well as
  // in bytes.
  for (const auto& c : cases) {
    OutputDecoder decoder;
    std::vector<std::string> events;
    for (const auto& read : c.reads) events.push_back(decoder.take(read));
    EXPECT_EQ(events, c.events) << c.what;
  }
}

TEST(OutputDecoder, CarriesAtMostThreeBytes) {
  // The result is the number of bytes that can go out now: of these six, three are ready and the
  // three of the unfinished character stay behind.
  EXPECT_EQ(utf8_ready_length("abc\xF0\x9F\x98"), 3u);
  EXPECT_EQ(utf8_ready_length("abc\xF0\x9F\x98\x80"), 7u);
  EXPECT_EQ(utf8_ready_length("\xC3"), 0u);
  EXPECT_EQ(utf8_ready_length(""), 0u);
}

TEST(TerminalGate, AsksForTheTerminalPanelPathWithItsSlash) {
  EXPECT_TRUE(terminal_gate("https://app.velto.localhost/app/terminal?standalone=1").ok());
  EXPECT_TRUE(terminal_gate("https://x/y/app/terminalx").ok());  // a plain substring test
  // Each address misses by one detail: another panel, a hyphen for the slash, capital letters, no
  // leading slash.
  for (const char* url : {"https://app.velto.localhost/app/messenger", "https://x/app-terminal",
                          "https://x/App/Terminal", "app/terminal"}) {
    auto gate = terminal_gate(url);
    ASSERT_FALSE(gate.ok()) << url;
    EXPECT_EQ(gate.error(), "terminal commands are only available in the Terminal app");
  }
  EXPECT_TRUE(terminal_gate().ok());  // this binary is the terminal build
}

Json shell(const char* id, const char* name, const char* path) {
  return Json{{"id", id}, {"name", name}, {"path", path}};
}

TEST(ListShells, TableOrderFirstExistingPathAndShAlways) {
  test::TempDir root;
  root.write("bin/bash", "");
  root.write("usr/bin/zsh", "");
  root.write("usr/bin/pwsh", "");
  root.write("usr/local/bin/pwsh", "");  // the first existing one wins
  std::filesystem::create_symlink(root / "nowhere", root / "usr/bin/fish");  // broken: absent
  // Paths come back without the temporary root in front, and sh is listed though this tree has no
  // bin/sh.
  const Json expected = {
      {"shells",
       {shell("bash", "shell-bash", "/bin/bash"), shell("zsh", "shell-zsh", "/usr/bin/zsh"),
        shell("pwsh", "shell-ps7", "/usr/bin/pwsh"), shell("sh", "shell-sh", "/bin/sh")}}};
  EXPECT_EQ(list_shells(root.path().string()), expected);

  test::TempDir empty;
  EXPECT_EQ(list_shells(empty.path().string()),
            (Json{{"shells", {shell("sh", "shell-sh", "/bin/sh")}}}));

  // A directory is enough to count as existing, and with no bin/bash here the usr/bin path is
  // reported.
  test::TempDir folders;
  std::filesystem::create_directories(folders / "usr/bin/bash");
  EXPECT_EQ(list_shells(folders.path().string())["shells"][0],
            shell("bash", "shell-bash", "/usr/bin/bash"));
}

TEST(ListShells, ThisMachineListsBashAndShLast) {
  const Json shells = list_shells()["shells"];
  ASSERT_GE(shells.size(), 2u);
  EXPECT_EQ(shells.front()["id"], "bash");
  EXPECT_EQ(shells.back(), shell("sh", "shell-sh", "/bin/sh"));
}

// Sets SHELL for a scope, or unsets it for null, and restores it at the end. The old value is
// copied before the change because setenv may invalidate the pointer getenv returned.
class ShellVariable {
 public:
  explicit ShellVariable(const char* value) {
    if (const char* old = std::getenv("SHELL")) saved_ = old;
    if (value)
      ::setenv("SHELL", value, 1);
    else
      ::unsetenv("SHELL");
  }
  ~ShellVariable() {
    if (saved_.empty())
      ::unsetenv("SHELL");
    else
      ::setenv("SHELL", saved_.c_str(), 1);
  }

 private:
  std::string saved_;
};

TEST(DefaultShell, ShellVariableThenThePasswordDatabase) {
  {
    ShellVariable v("/bin/sh");
    EXPECT_EQ(default_shell(), "/bin/sh");
  }
  std::string from_passwd;
  {
    ShellVariable v(nullptr);
    from_passwd = default_shell();
    EXPECT_FALSE(from_passwd.empty());
    EXPECT_EQ(from_passwd.front(), '/');
  }
  // In order: a relative path, a missing file, a file that is not executable, a directory and an
  // empty value. All must give the same shell as an unset variable.
  for (const char* unusable : {"sh", "/nonexistent/sh", "/etc/passwd", "/bin", ""}) {
    ShellVariable v(unusable);
    EXPECT_EQ(default_shell(), from_passwd) << unusable;
  }
}

TEST(TerminalSetup, TheTerminalBuildRegistersAnEmptyState) {
  test::FakePrograms fakes(true);
  auto app = std::make_shared<test::FakeApp>();
  shell::SetupValues values;
  values.display_name = "Tirvak";
  values.start_url = "https://app.velto.localhost/app/terminal?standalone=1";
  values.config.product_name = "Velto-terminal";
  values.config.identifier = "io.velto.desktop.terminal";
  ASSERT_TRUE(shell::app_setup(app, values).ok());
  auto state = app->states().get<TerminalState>();
  ASSERT_TRUE(state);
  auto table = state->table.lock();
  ASSERT_TRUE(table);
  EXPECT_TRUE((*table)->sessions.empty());
  EXPECT_EQ((*table)->next_id, 0u);
}

}  // namespace
}  // namespace velto::terminal
