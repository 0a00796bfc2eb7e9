// In the messenger build every file-manager command whose arguments decode answers the gate's
// text, and touches nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "context/panel.hpp"
#include "main/dispatcher.hpp"
#include "support/host_double.hpp"
#include "support/temp_dir.hpp"

namespace velto::shell {
namespace {

TEST(FileManagerGate, RefusesEveryCommandOutsideTheFileManagerBuild) {
  // An ASSERT, so a build whose main URL does name the file manager stops here and runs none of
  // the calls below.
  ASSERT_FALSE(build::main_url_names("/app/file-manager"));
  test::TempDir dir;
  // Nothing is ever created at this path, so the directory starts empty and the last check on it
  // means something.
  const std::string p = (dir / "x").string();
  auto app = std::make_shared<test::FakeApp>();
  auto main = app->add_window("main", "https://panel/app/messenger");
  // Each entry carries the keys its command decodes. With one missing, the answer would be the
  // decoding error shown at the end of this test, and the gate would not be reached.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"fm_roots", Json::object()},
      {"fm_list", {{"path", p}}},
      {"fm_search", {{"root", p}, {"query", "x"}}},
      {"fm_props", {{"path", p}}},
      {"fm_preview", {{"path", p}}},
      {"fm_open", {{"path", p}}},
      {"fm_new_file", {{"path", p}}},
      {"fm_mkdir", {{"path", p}}},
      {"fm_rename", {{"path", p}, {"name", "y"}}},
      {"fm_move", {{"sources", {p}}, {"dest", dir.path().string()}}},
      {"fm_copy", {{"sources", {p}}, {"dest", dir.path().string()}}},
      {"fm_trash", {{"paths", {p}}}},
  };
  for (const auto& [command, args] : calls)
    EXPECT_EQ(test::call(command_dispatcher, command, args, main),
              test::error_answer("file commands are only available in the File Manager app"))
        << command;
  // A file or folder made at p by one of the calls would show up here, even if that call had
  // answered the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // The arguments are read before the gate.
  EXPECT_EQ(test::call(command_dispatcher, "fm_list", Json::object(), main),
            test::error_answer("invalid args `path` for command `fm_list`: command fm_list "
                               "missing required key path"));
}

}  // namespace
}  // namespace velto::shell
