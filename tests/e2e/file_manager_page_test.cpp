// The file-manager build on its own page: listing, preview, open, rename, copy, move and Trash
// through the page's own actions, on real files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "support/desktop_session.hpp"
#include "support/page_steps.hpp"
#include "support/report_channel.hpp"
#include "support/shell_process.hpp"
#include "support/temp_dir.hpp"

namespace velto::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileManagerPage, ListsPreviewsRenamesCopiesMovesAndTrashes) {
  VELTO_REQUIRE_DESKTOP_SESSION();
#ifndef VELTO_FILE_MANAGER_SHELL
  GTEST_SKIP() << "built without the file-manager shell";
#else
  TempDir files;
  files.write("notes.txt", "hello from the page");
  fs::create_directory(files / "sub");

  ReportChannel out;
  PageSteps steps(out);
  ShellOptions options;
  options.program = VELTO_FILE_MANAGER_SHELL;
  options.args = {
      out.page("/app/file-manager?steps=" + steps.token() + "&path=" + files.path().string())};
  ShellProcess shell(options);
  const auto step = [&](const Json& s) { return steps(s, shell); };

  const Json ready = find_report(out.wait(1, 30s), "fm-ready");
  ASSERT_TRUE(ready.is_object()) << shell.stderr_text();
  EXPECT_EQ(ready["names"], Json::parse(R"(["sub", "notes.txt"])")) << ready;
  EXPECT_EQ(ready["roots"]["sep"], "/");
  EXPECT_EQ(ready["roots"]["places"][0]["path"], shell.home().string());

  const std::string notes = (files / "notes.txt").string();
  Json r = step({{"do", "preview"}, {"path", notes}});
  EXPECT_EQ(r["value"],
            (Json{{"kind", "text"}, {"text", "hello from the page"}, {"truncated", false}}));

  // Opened through the real xdg-open, by the test desktop's default program for text files.
  TempDir tools;
  const fs::path marker = tools / "opened";
  const fs::path program =
      tools.write("mark", "#!/bin/sh\nprintf '%s\\n' \"$@\" >" + marker.string() + "\n");
  fs::permissions(program, fs::perms::owner_all);
  write_file(shell.data_home() / "applications" / "velto-test-mark.desktop",
             "[Desktop Entry]\nType=Application\nName=Mark\nExec=" + program.string() +
                 " %f\nMimeType=text/plain;\n");
  write_file(shell.config_home() / "mimeapps.list",
             "[Default Applications]\ntext/plain=velto-test-mark.desktop\n");
  r = step({{"do", "open"}, {"path", notes}});
  EXPECT_EQ(r["value"], nullptr) << r;
  for (int i = 0; i < 200 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fs::exists(marker) ? read_file(marker) : "", notes + "\n") << shell.stderr_text();

  r = step({{"do", "rename"}, {"path", notes}, {"name", "renamed.txt"}});
  EXPECT_EQ(r["names"], Json::parse(R"(["sub", "renamed.txt"])")) << r;
  const std::string renamed = (files / "renamed.txt").string();

  step({{"do", "copy"}, {"paths", {renamed}}});
  r = step({{"do", "paste"}, {"dest", (files / "sub").string()}});
  EXPECT_EQ(r["value"], (Json{{"done", 1}})) << r;
  EXPECT_EQ(read_file(files / "sub" / "renamed.txt"), "hello from the page");

  // Moved beside its copy: the next free name.
  step({{"do", "cut"}, {"paths", {renamed}}});
  r = step({{"do", "paste"}, {"dest", (files / "sub").string()}});
  EXPECT_EQ(r["value"], (Json{{"done", 1}})) << r;
  EXPECT_FALSE(fs::exists(files / "renamed.txt"));
  EXPECT_EQ(read_file(files / "sub" / "renamed (2).txt"), "hello from the page");

  r = step({{"do", "go"}, {"path", (files / "sub").string()}});
  EXPECT_EQ(r["names"], Json::parse(R"(["renamed (2).txt", "renamed.txt"])")) << r;

  r = step({{"do", "trash"}, {"paths", {(files / "sub" / "renamed.txt").string()}}});
  EXPECT_EQ(r["value"], (Json{{"done", 1}})) << r;
  EXPECT_EQ(r["names"], Json::parse(R"(["renamed (2).txt"])"));
  const auto trash = shell.data_home() / "Trash";
  EXPECT_EQ(read_file(trash / "files" / "renamed.txt"), "hello from the page");
  const std::string info = read_file(trash / "info" / "renamed.txt.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + (files / "sub" / "renamed.txt").string() + "\n"),
            std::string::npos)
      << info;

  r = step(
      {{"do", "rename"}, {"path", (files / "sub" / "renamed (2).txt").string()}, {"name", "a:b"}});
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"], "invalid name");
  EXPECT_EQ(r["status"], "invalid name");
#endif
}

}  // namespace
}  // namespace velto::test
